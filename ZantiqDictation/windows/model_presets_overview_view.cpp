/*
 * Shows the configured dictation languages inside a preferences page, either as a card of
 * selectable rows or as an empty state with an add button. The view keeps a local copy of the
 * sorted presets and the selected id, and every change redraws through rebuild, which discards the
 * content widget and builds a fresh one. While the page is shown it listens on the event bus for
 * changes to the preset list and the selection, and reloads; hiding or destroying the page removes
 * those listeners. Adding a language only sets the isAddingPreset binding. Removing one updates
 * the service, picks a replacement selection and deletes a model file no remaining preset uses.
 */
#include "windows/model_presets_overview_view.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QToolButton>

#include "engine/model_preset_service.h"
#include "ui/theme.h"
#include "windows/settings_card.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

ModelPresetsOverviewView::ModelPresetsOverviewView(Binding<bool> isAddingPreset,
                                                   std::shared_ptr<ModelPresetServiceProtocol> presetService,
                                                   std::shared_ptr<EventBus> bus, ModelFileLocation modelFileLocation,
                                                   QWidget* parent)
    : PreferencesPage(ViewStyle::localized("Languages"),
                      ViewStyle::localized("Select your preferred language for dictation. You can add multiple "
                                           "languages and switch between them."),
                      parent),
      isAddingPreset_(std::move(isAddingPreset)),
      presetService_(std::move(presetService)),
      bus_(std::move(bus)),
      modelFileLocation_(std::move(modelFileLocation)) {
    auto* add = new QPushButton(ViewStyle::symbol("plus", Theme::color(Theme::Role::onAccent)),
                                ViewStyle::localized("Add Language"));
    add->setObjectName("addLanguage");
    add->setFont(Theme::systemFont(13, QFont::Medium));
    add->setIconSize(QSize(Theme::px(12), Theme::px(12)));
    Theme::styleProminent(add, Theme::Role::accent, 6, 12);
    auto* row = new QHBoxLayout;
    row->addWidget(add);
    row->addStretch();
    header()->addLayout(row);
    // The button only sets the binding; acting on it is left to the binding's owner.
    connect(add, &QPushButton::clicked, this, [this] { isAddingPreset_.set(true); });
    // The first build uses whatever presets and selection the view holds before any load;
    // showEvent loads the service's list.
    rebuild();
}

// Removes the bus listeners so no later notification is routed to a destroyed view.
ModelPresetsOverviewView::~ModelPresetsOverviewView() { stopObserving(); }

void ModelPresetsOverviewView::showEvent(QShowEvent* event) {
    PreferencesPage::showEvent(event);
    // Only application-driven shows reload and re-subscribe; spontaneous ones keep the listeners
    // already in place.
    if (event->spontaneous()) return;
    loadModelPresets();
    // Old listeners are removed first, so showing the page twice never leaves two of each
    // registered.
    stopObserving();
    // The callbacks hold a QPointer, so one delivered after the view is deleted returns without
    // touching it.
    QPointer<ModelPresetsOverviewView> self(this);
    auto& bus = *bus_;
    presetsObserver_ = bus.observe(ModelPresetService::modelPresetsDidChange, TaskQueue::mainLoop(), [self] {
        if (self) self->loadModelPresets();
    });
    // A selection changed elsewhere refreshes only the id; the preset list is left as it is.
    selectionObserver_ = bus.observe(ModelPresetService::selectedPresetDidChange, TaskQueue::mainLoop(), [self] {
        if (!self) return;
        self->selectedPresetId_ = self->presetService_->getSelectedModelPresetId();
        self->rebuild();
    });
}

void ModelPresetsOverviewView::hideEvent(QHideEvent* event) {
    PreferencesPage::hideEvent(event);
    // This mirrors showEvent: only application-driven hides drop the listeners.
    if (!event->spontaneous()) stopObserving();
}

void ModelPresetsOverviewView::stopObserving() {
    auto& bus = *bus_;
    // Each observer is removed only when set and then reset, so a second call does nothing.
    if (presetsObserver_) bus.remove(presetsObserver_);
    if (selectionObserver_) bus.remove(selectionObserver_);
    presetsObserver_.reset();
    selectionObserver_.reset();
}

void ModelPresetsOverviewView::loadModelPresets() {
    modelPresets_ = presetService_->getSortedModelPresets();
    selectedPresetId_ = presetService_->getSelectedModelPresetId();
    rebuild();
}

void ModelPresetsOverviewView::selectModelPreset(const ModelPreset& preset) {
    // Choosing the preset already selected does nothing. Otherwise the view is redrawn first and
    // the service is told afterwards.
    if (selectedPresetId_ == preset.id()) return;
    selectedPresetId_ = preset.id();
    rebuild();
    presetService_->setSelectedModelPreset(preset);
}

void ModelPresetsOverviewView::removeModelPreset(const ModelPreset& preset) {
    // The work is done on a copy; modelPresets_ itself is not changed here and is refreshed only
    // by loadModelPresets.
    std::vector<ModelPreset> presets = modelPresets_;
    std::size_t i = 0;
    while (i < presets.size() && presets[i].id() != preset.id()) ++i;
    // An id that is not in the list changes nothing.
    if (i == presets.size()) return;
    const ModelPreset removed = presets[i];
    // The language used for dictation changes only when it is the one removed; its neighbour
    // takes its place (the one above, or the next when the first is removed).
    const bool wasSelected = selectedPresetId_ == removed.id();
    std::optional<ModelPreset> next;
    // For example, removing index 2 of [A, B, C, D] picks B. Removing index 0 picks B, the old
    // second entry. Removing the only preset picks none.
    if (i > 0) next = presets[i - 1];
    else if (presets.size() >= 2) next = presets[1];
    presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(i));
    presetService_->updateModelPresets(presets);
    // The file check runs against the list that no longer holds the removed preset, so that preset
    // does not count as a user of its own file.
    removeUnusedModelFile(removed, presets);
    if (!wasSelected) return;
    // With no replacement, the selection is cleared both here and in the service.
    selectedPresetId_ = next ? std::optional<std::string>(next->id()) : std::nullopt;
    rebuild();
    if (next) presetService_->setSelectedModelPreset(*next);
    else presetService_->clearSelectedModelPreset();
}

void ModelPresetsOverviewView::removeUnusedModelFile(const ModelPreset& removed, const std::vector<ModelPreset>& remaining) {
    const std::string& file = removed.model().file();
    // If any remaining preset uses the same file, the file is kept on disk.
    for (const ModelPreset& other : remaining)
        if (other.model().file() == file) return;
    auto path = modelFileLocation_(removed.model());
    // A model with no location has no file to delete.
    if (!path) return;
    // A file that cannot be removed stays where it is; a later add of the language reuses it.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

QList<QPushButton*> ModelPresetsOverviewView::rowButtons() const {
    QList<QPushButton*> rows;
    if (!content_) return rows;
    // Only the language-name buttons carry this object name, so the remove buttons are not
    // included.
    for (auto* b : content_->findChildren<QPushButton*>("presetRow")) rows.append(b);
    return rows;
}

void ModelPresetsOverviewView::rebuild() {
    // The old content is hidden now so it vanishes from the page, and deleted on a later loop turn
    // because rebuild can run from a click handler of one of its own buttons.
    if (content_) content_->deleteLater(), content_->hide();
    content_ = new QWidget;
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    body()->addWidget(content_);
    const QColor accent = Theme::color(Theme::Role::accent);

    // With no presets, the empty state takes the card's place and the function returns before any
    // rows are built.
    if (modelPresets_.empty()) {
        auto* empty = new QWidget;
        empty->setObjectName("emptyState");
        auto* col = new QVBoxLayout(empty);
        col->setContentsMargins(Theme::px(40), Theme::px(40), Theme::px(40), Theme::px(40));
        col->setSpacing(Theme::px(16));
        col->setAlignment(Qt::AlignHCenter);
        col->addWidget(ViewStyle::symbolLabel("globe", 48, Theme::color(Theme::Role::secondaryText)), 0, Qt::AlignHCenter);
        auto* title = ViewStyle::label(ViewStyle::localized("No Languages Added"), TS::headline);
        title->setAlignment(Qt::AlignHCenter);
        col->addWidget(title);
        auto* hint = ViewStyle::label(ViewStyle::localized("Add a language to start using dictation"), TS::subheadline, true);
        hint->setAlignment(Qt::AlignHCenter);
        col->addWidget(hint);
        auto* first = new QPushButton(ViewStyle::localized("Add Your First Language"));
        first->setObjectName("addFirstLanguage");
        Theme::styleProminent(first, Theme::Role::accent);
        connect(first, &QPushButton::clicked, this, [this] { isAddingPreset_.set(true); });
        col->addWidget(first, 0, Qt::AlignHCenter);
        contentLayout_->addWidget(empty);
        return;
    }

    auto* list = new SettingsCard(QColor(), QColor(), 1);
    list->content()->setContentsMargins(0, 0, 0, 0);
    const int count = static_cast<int>(modelPresets_.size());
    for (int i = 0; i < count; ++i) {
        // Taken by value, so the lambdas below capture a preset that stays valid after
        // modelPresets_ is replaced.
        const ModelPreset preset = modelPresets_[static_cast<std::size_t>(i)];
        const bool selected = selectedPresetId_ && *selectedPresetId_ == preset.id();
        auto* row = new QWidget;
        row->setObjectName("presetRowFrame");
        row->setProperty("selected", selected);
        // Only the first and last rows are rounded, so the list reads as one rounded block; a
        // single row is both first and last and gets 8.
        const int radius = (i == 0 || i == count - 1) ? 8 : 0;
        row->setProperty("cornerRadius", radius);
        // The id selector confines the rule to this frame, so the child buttons do not take on its
        // background or radius.
        row->setStyleSheet(QString("#presetRowFrame { background-color: %1; border-radius: %2px; }")
                               .arg(selected ? Theme::css(Theme::Role::accent, 0.1) : QString("transparent"))
                               .arg(Theme::px(radius)));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(Theme::px(16), Theme::px(12), Theme::px(16), Theme::px(12));
        layout->setSpacing(Theme::px(12));
        auto* name = new QPushButton(QString::fromStdString(preset.language().name()));
        name->setObjectName("presetRow");
        name->setFlat(true);
        name->setFont(Theme::systemFont(14, QFont::Medium));
        name->setStyleSheet("text-align: left; border: none; background: transparent;");
        name->setCursor(Qt::PointingHandCursor);
        name->setProperty("presetId", QString::fromStdString(preset.id()));
        connect(name, &QPushButton::clicked, this, [this, preset] { selectModelPreset(preset); });
        layout->addWidget(name, 1);
        auto* remove = new QToolButton;
        remove->setObjectName("removePreset");
        QColor removeTint = Theme::color(Theme::Role::secondaryText);
        // Unselected rows dim the remove icon to 60% of its alpha, and the opacity property
        // records the same factor.
        removeTint.setAlphaF(removeTint.alphaF() * (selected ? 1.0f : 0.6f));
        remove->setIcon(ViewStyle::symbol("minus.circle.fill", removeTint));
        remove->setIconSize(QSize(Theme::px(16), Theme::px(16)));
        remove->setText("-");
        remove->setAutoRaise(true);
        remove->setProperty("opacity", selected ? 1.0 : 0.6);
        connect(remove, &QToolButton::clicked, this, [this, preset] { removeModelPreset(preset); });
        layout->addWidget(remove);
        // Every row keeps the mark's place, so the remove buttons line up in one column.
        auto* check = ViewStyle::symbolLabel("checkmark.circle.fill", 16, accent);
        // The object name tells the visible mark apart from the hidden placeholder kept only for
        // spacing.
        check->setObjectName(selected ? "selectedMark" : "selectedMarkPlace");
        QSizePolicy keep = check->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        check->setSizePolicy(keep);
        check->setVisible(selected);
        layout->addWidget(check);
        list->content()->addWidget(row);
    }
    contentLayout_->addWidget(list);
}

}  // namespace zd
