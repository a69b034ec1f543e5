#include "wizard/setup_hotkey_selection_view.h"

#include <algorithm>

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "platform/desktop_session.h"
#include "runtime/task_queue.h"
#include "ui/hotkey_badge_view.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "wizard/fn_key_setting_sheet_view.h"
#include "wizard/session_hotkey_note.h"

namespace zd {

namespace {
// The card's picture: the cap of the key to press, labelled as a PC keyboard labels it.
QLabel* keyCap(const QString& name, QWidget* parent) {
    auto* cap = new QLabel(name, parent);
    cap->setObjectName("keyCap");
    cap->setFixedSize(Theme::px(40), Theme::px(40));
    cap->setAlignment(Qt::AlignCenter);
    cap->setFont(Theme::font(TextStyle::footnote, QFont::DemiBold));
    cap->setStyleSheet(QString("QLabel { background: %1; color: %2; border: %3px solid %4; border-radius: %5px; "
                               "border-bottom-width: %6px; padding: 0px; }")
                           .arg(Theme::css(Theme::Role::accent, 0.1), Theme::css(Theme::Role::accent))
                           .arg(std::max(1, Theme::px(1)))
                           .arg(Theme::css(Theme::Role::accent, 0.45))
                           .arg(Theme::px(7))
                           .arg(std::max(2, Theme::px(3))));
    return cap;
}

// A button does not size itself by its layout: the card's height follows the height its content
// needs at the width it is given (a larger font wraps its description onto more lines). What the
// layout says it needs can be measured before the card is on its screen (another resolution, other
// font metrics); the description's own height at its final width settles it: a description given
// less than it needs makes the card that much taller.
class CardHeightFollowsWidth : public QObject {
public:
    CardHeightFollowsWidth(QWidget* card, QLabel* description) : QObject(card), card_(card), description_(description) {
        card->installEventFilter(this);
        description->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize && event->type() != QEvent::LayoutRequest && event->type() != QEvent::Show)
            return false;
        if (watched == card_) {
            if (QLayout* layout = card_->layout(); layout && layout->hasHeightForWidth()) {
                const int height = layout->heightForWidth(card_->width());
                if (height > card_->minimumHeight()) card_->setMinimumHeight(height);
            }
        }
        if (description_->isVisible() && description_->width() > 0) {
            const int missing = description_->heightForWidth(description_->width()) - description_->height();
            if (missing > 0) card_->setMinimumHeight(std::max(card_->minimumHeight(), card_->height()) + missing);
        }
        return false;
    }

private:
    QWidget* card_;
    QLabel* description_;
};

QPushButton* optionCard(const QString& keyName, const QString& badge, const QString& keyWord,
                        const QString& description, QLabel** mark, QWidget* parent) {
    auto* card = new QPushButton(parent);
    card->setAccessibleName(QString("%1 %2 %3").arg(QObject::tr("Use the"), badge, keyWord));  // as its title reads
    card->setFlat(true);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(QString("QPushButton { background: %1; border-radius: %2px; border: none; text-align: left; }")
                            .arg(Theme::css(Theme::Role::primaryLightBackground))
                            .arg(Theme::px(12)));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(Theme::px(16), Theme::px(16), Theme::px(16), Theme::px(16));
    row->setSpacing(Theme::px(16));
    row->addWidget(keyCap(keyName, card));
    auto* column = new QVBoxLayout;
    column->setSpacing(Theme::px(4));
    auto* title = new QHBoxLayout;
    title->setSpacing(Theme::px(4));
    auto* use = new QLabel(QObject::tr("Use the"), card);
    use->setFont(Theme::font(TextStyle::headline));
    Theme::setTextColor(use, Theme::Role::primaryText);
    auto* key = new QLabel(keyWord, card);
    key->setFont(Theme::font(TextStyle::headline));
    Theme::setTextColor(key, Theme::Role::primaryText);
    title->addWidget(use);
    title->addWidget(new HotkeyBadgeView({}, badge, nullptr, card));
    title->addWidget(key);
    title->addStretch(1);
    column->addLayout(title);
    auto* text = new QLabel(description, card);
    text->setFont(Theme::font(TextStyle::subheadline));
    text->setWordWrap(true);
    Theme::setTextColor(text, Theme::Role::secondaryText);
    column->addWidget(text);
    row->addLayout(column, 1);
    *mark = new QLabel(card);
    (*mark)->setFixedSize(Theme::px(24), Theme::px(24));
    row->addWidget(*mark);
    for (QLabel* l : card->findChildren<QLabel*>()) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (!dynamic_cast<HotkeyBadgeView*>(l) && l->styleSheet().isEmpty()) l->setStyleSheet("background: transparent;");
    }
    // A button does not size itself by its layout: the card takes the height its content needs.
    // 600 points less the cards' 32-point margins on each side.
    card->setMinimumHeight(row->hasHeightForWidth() ? row->heightForWidth(Theme::px(536)) : row->sizeHint().height());
    new CardHeightFollowsWidth(card, text);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(Theme::color(Theme::Role::darkNavy, 0.1));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    card->setGraphicsEffect(shadow);
    return card;
}
}  // namespace

SetupHotkeySelectionView::SetupHotkeySelectionView(SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), services_(std::move(services)), fnUsageValue_(services_.fnKeyUsageSetting()) {
    auto* box = addStepBox(this, 400);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(Theme::px(24));
    column->addSpacing(Theme::px(32));
    column->addWidget(new WizardStepHeaderView(
        "Select Your Recording Hotkey",
        QString("Pick how you want to toggle recording. Press once to start, press again to stop."),
        Theme::font(TextStyle::largeTitle), Theme::font(TextStyle::title3), 20, 12, box));
    auto* cards = new QVBoxLayout;
    cards->setSpacing(Theme::px(16));
    cards->setContentsMargins(Theme::px(32), 0, Theme::px(32), 0);
    // The fn choice is the right Ctrl key tapped alone; Option is Alt.
    fnCard_ = optionCard(tr("Ctrl"), QString::fromStdString(HotkeyService::getHotkeyRepresentation(fnKeyPreset())), tr("Key"),
                         fnCardDescription(services_.session), &fnMark_,
                         box);
    fnCard_->setObjectName("fnCard");
    optionSpaceCard_ = optionCard(tr("Alt"), QString::fromStdString(HotkeyService::getHotkeyRepresentation(optionSpacePreset())),
                                  tr("Keys"),
                                  tr("An alternative combination when you want to use the %1 key for something else.")
                                      .arg(QString::fromStdString(HotkeyService::getHotkeyRepresentation(fnKeyPreset()))),
                                  &optionSpaceMark_, box);
    optionSpaceCard_->setObjectName("optionSpaceCard");
    const auto note = [box] {
        auto* label = new QLabel(box);
        label->setWordWrap(true);
        label->setFont(Theme::font(TextStyle::subheadline));
        label->hide();
        return label;
    };
    fnNote_ = note();
    fnNote_->setObjectName("fnNote");
    optionSpaceNote_ = note();
    optionSpaceNote_->setObjectName("optionSpaceNote");
    cards->addWidget(fnCard_);
    cards->addWidget(fnNote_);
    cards->addWidget(optionSpaceCard_);
    cards->addWidget(optionSpaceNote_);
    column->addLayout(cards);
    sessionNote_ = new SessionHotkeyNote(services_.session, services_.clipboard, box);
    sessionNote_->setContentsMargins(Theme::px(32), 0, Theme::px(32), 0);
    column->addWidget(sessionNote_);
    column->addStretch(1);
    connect(fnCard_, &QPushButton::clicked, this, [this] { selectPreset(fnKeyPreset()); });
    connect(optionSpaceCard_, &QPushButton::clicked, this, [this] { selectPreset(optionSpacePreset()); });
    render();
    // The application grabs the recording hotkey once it is stored; the outcome comes later.
    QPointer<SetupHotkeySelectionView> self(this);
    grabObserver_ = services_.bus->observe(
        HotKeyManager::hotKeyGrabDidChange, TaskQueue::mainLoop(), [self](const HotKeyManager::GrabChange&) {
            if (self) self->updateAvailability();
        });
}

QString SetupHotkeySelectionView::fnCardDescription(const DesktopSession& session) {
    // Right Ctrl tapped alone works in every window where the program hears the keyboard itself
    // (X11) or sway binds it: over sway's IPC the program adds the binding, without it the line
    // the note gives does. Other Wayland desktops cannot make a modifier on its own a shortcut:
    // there the key is heard only while an X11 program's window has the keyboard.
    const bool sway = session.family == DesktopSession::Family::sway;
    if (!session.isWayland() || (sway && session.hotkeyKeys == DesktopSession::HotkeyKeys::swayBindings))
        return tr("Our recommended option for quick toggling. Easiest way to use Zantiq Dictation.");
    if (sway)
        return tr("Tap it on its own to start and stop. In sway it works in every window once a line of sway's "
                  "configuration binds it; choosing it shows the line.");
    return tr("Tap it on its own to start and stop. On this desktop it works only while the window of an X11 "
              "program has the keyboard.");
}

SetupHotkeySelectionView::~SetupHotkeySelectionView() { services_.bus->remove(grabObserver_); }

QString SetupHotkeySelectionView::takenByDesktopText(const HotkeyPreset& preset) {
    return QString::fromStdString("Your desktop already uses " + HotkeyService::getHotkeyRepresentation(preset) +
                                  " for itself (often for its window menu), so pressing it would also open the "
                                  "desktop's own action. Free it in your desktop's keyboard shortcut settings, or use " +
                                  HotkeyService::getHotkeyRepresentation(fnKeyPreset()) + ".");
}

void SetupHotkeySelectionView::updateAvailability() {
    for (const auto& [note, preset] : {std::pair{fnNote_, fnKeyPreset()}, std::pair{optionSpaceNote_, optionSpacePreset()}}) {
        const bool taken = services_.hotkeyTakenByDesktop(preset);
        note->setText(taken ? takenByDesktopText(preset) : QString());
        note->setVisible(taken);
    }
}

void SetupHotkeySelectionView::appear() {
    updateAvailability();
    restoreSavedPreset();
    if (!selectedPreset_) wizardControls().disableNext();
}

void SetupHotkeySelectionView::disappear() {
    // The sheet leaves the screen with the step that presents it.
    if (sheet_) sheet_->deleteLater();
}

void SetupHotkeySelectionView::restoreSavedPreset() {
    if (auto preset = services_.hotkeyService->getRecordingHotkeyPreset()) {
        selectedPreset_ = *preset;
        render();
        const HotkeyPreset chosen = *preset;
        wizardControls().enableNext(nextAction(chosen));
    }
}

void SetupHotkeySelectionView::selectPreset(const HotkeyPreset& preset) {
    selectedPreset_ = preset;
    render();
    services_.hotkeyService->setRecordingHotkeyPreset(preset);
    wizardControls().enableNext(nextAction(preset));
    updateAvailability();
}

std::function<void()> SetupHotkeySelectionView::nextAction(const HotkeyPreset& preset) {
    // The wizard keeps the action after this step has left the screen.
    QPointer<SetupHotkeySelectionView> self(this);
    return [self, preset] {
        if (self) self->handleNext(preset);
    };
}

void SetupHotkeySelectionView::handleNext(const HotkeyPreset& preset) {
    fnUsageValue_ = services_.fnKeyUsageSetting();
    if (preset == fnKeyPreset() && fnUsageValue_ != 0) {
        presentSheet();
        return;
    }
    goToNextWizardStep(wizardControls());
}

void SetupHotkeySelectionView::presentSheet() {
    if (sheet_) return;
    const auto controls = wizardControls();
    sheet_ = new FnKeySettingSheetView(services_.fnKeyUsageSetting(), [] {}, [controls] { controls.goToNextStep(); },
                                       services_, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

void SetupHotkeySelectionView::render() {
    sessionNote_->setPreset(selectedPreset_);
    auto markFor = [this](const HotkeyPreset& preset) {
        const bool selected = selectedPreset_ && *selectedPreset_ == preset;
        return SymbolIcon::pixmap(selected ? "checkmark.circle.fill" : "circle", Theme::color(Theme::Role::accent),
                                  Theme::px(24));
    };
    fnMark_->setPixmap(markFor(fnKeyPreset()));
    optionSpaceMark_->setPixmap(markFor(optionSpacePreset()));
    fnMark_->setProperty("selected", selectedPreset_ && *selectedPreset_ == fnKeyPreset());
    optionSpaceMark_->setProperty("selected", selectedPreset_ && *selectedPreset_ == optionSpacePreset());
}

}  // namespace zd

namespace zd {
FnKeySettingSheetView* SetupHotkeySelectionView::fnKeySettingSheet() const { return sheet_.data(); }
}  // namespace zd
