/*
 * Shows the Sound page: a microphone card with a device menu and a system-default switch, and a
 * recording-options card with mute and boost switches. Each control writes its value into the view
 * model as soon as the user changes it. Every change to the view model calls refresh, which
 * rebuilds the menu and sets all the controls with their signals blocked, so a refresh never
 * writes back. Showing the page asks the view model to ensure an internal microphone when needed.
 */
#include "windows/sound_preferences_view.h"

#include <QHBoxLayout>
#include <QShowEvent>

#include "viewmodels/sound_preferences_view_model.h"
#include "ui/switch_control.h"
#include "windows/settings_card.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

namespace {

// The fixed label width lines up the controls of rows that share a width, such as 300 for the
// switch rows, and the stretch pushes the control to the right edge.
void addRow(SettingsCard* card, const char* text, int width, QWidget* control) {
    auto* row = new QHBoxLayout;
    auto* label = ViewStyle::label(ViewStyle::localized(text), TS::subheadline);
    label->setFixedWidth(Theme::px(width));
    label->setWordWrap(true);  // a longer text wraps in its frame instead of being cut
    row->addWidget(label);
    row->addStretch();
    control->setAccessibleName(ViewStyle::localized(text));
    row->addWidget(control);
    card->content()->addLayout(row);
}

}  // namespace

SoundPreferencesView::SoundPreferencesView(std::shared_ptr<SoundPreferencesViewModel> viewModel, QWidget* parent)
    : PreferencesPage(ViewStyle::localized("Sound"),
                      ViewStyle::localized("Configure microphone settings and recording options for optimal dictation "
                                           "performance."),
                      parent),
      viewModel_(std::move(viewModel)) {
    auto* microphoneCard = new SettingsCard;
    microphoneCard->content()->addWidget(ViewStyle::label(ViewStyle::localized("Microphone"), TS::headline));
    microphones_ = new QComboBox;
    microphones_->setObjectName("microphoneMenu");
    microphones_->setMaximumWidth(Theme::px(300));
    microphones_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addRow(microphoneCard, "Select Microphone", 160, microphones_);
    useDefault_ = new SwitchControl;
    useDefault_->setObjectName("useDefaultMic");
    addRow(microphoneCard, "Use System Default Microphone", 300, useDefault_);
    body()->addWidget(microphoneCard);

    auto* optionsCard = new SettingsCard;
    optionsCard->content()->addWidget(ViewStyle::label(ViewStyle::localized("Recording Options"), TS::headline));
    mute_ = new SwitchControl;
    mute_->setObjectName("muteOutputDuringRecording");
    addRow(optionsCard, "Mute Audio During Recording", 300, mute_);
    boost_ = new SwitchControl;
    boost_->setObjectName("boostMicDuringRecording");
    addRow(optionsCard, "Automatically Boost Microphone Volume", 300, boost_);
    body()->addWidget(optionsCard);

    // Only a row the user picks is stored; the menu's fallback value never is.
    connect(microphones_, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = microphones_->itemData(index);
        if (tag.isValid()) viewModel_->selectedMicrophoneID = tag.toString().toStdString();
    });
    // Toggling does not disable the menu here. The view model change triggers refresh, which
    // enables or disables the menu from the stored value.
    connect(useDefault_, &QCheckBox::toggled, this, [this](bool on) { viewModel_->useDefaultMic = on; });
    connect(mute_, &QCheckBox::toggled, this, [this](bool on) { viewModel_->muteOutputDuringRecording = on; });
    connect(boost_, &QCheckBox::toggled, this, [this](bool on) { viewModel_->boostMicDuringRecording = on; });

    observer_ = ModelObserver(*viewModel_, [this] { refresh(); });
    refresh();
}

// Picks the menu row in this order: the stored ID if a listed device has it, else the first
// internal microphone, else the first device, else none. For example, a stored ID for an unplugged
// device shows the internal microphone instead.
std::optional<std::string> SoundPreferencesView::shownMicrophoneID() const {
    const auto devices = viewModel_->availableMicrophones.get();
    if (auto stored = viewModel_->selectedMicrophoneID.get()) {
        for (const auto& d : devices)
            if (d.id() == *stored) return d.id();
    }
    for (const auto& d : devices)
        if (d.isInternalMicrophone()) return d.id();
    if (!devices.empty()) return devices.front().id();
    return std::nullopt;
}

void SoundPreferencesView::showEvent(QShowEvent* event) {
    PreferencesPage::showEvent(event);
    // Only for shows the program causes, not for window-system shows such as restoring a minimised
    // window.
    if (!event->spontaneous()) viewModel_->ensureInternalMicIfNeeded();
}

void SoundPreferencesView::refresh() {
    // Blocked so that clearing and refilling the menu and setting the switches emit no signals
    // that would write back into the view model.
    const QSignalBlocker b1(microphones_), b2(useDefault_), b3(mute_), b4(boost_);
    microphones_->clear();
    for (const auto& device : viewModel_->availableMicrophones.get()) {
        QString text = QString::fromStdString(device.name());
        if (device.isInternalMicrophone()) text += " (Recommended)";
        microphones_->addItem(text, QString::fromStdString(device.id()));
    }
    const auto shown = shownMicrophoneID();
    // With no ID, and likewise when findData does not find the ID, the index is -1, which leaves
    // the menu showing no row.
    microphones_->setCurrentIndex(shown ? microphones_->findData(QString::fromStdString(*shown)) : -1);
    // At most 300 points wide, unless a device's name needs more with the desktop's font.
    microphones_->setMaximumWidth(std::max(Theme::px(300), microphones_->sizeHint().width()));
    microphones_->setEnabled(!viewModel_->useDefaultMic.get());
    useDefault_->setChecked(viewModel_->useDefaultMic.get());
    mute_->setChecked(viewModel_->muteOutputDuringRecording.get());
    boost_->setChecked(viewModel_->boostMicDuringRecording.get());
}

}  // namespace zd
