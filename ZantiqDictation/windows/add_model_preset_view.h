#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "runtime/cancellable.h"
#include "windows/binding.h"
#include "windows/model_observer.h"
#include "windows/preferences_page.h"

namespace zd {

class AddModelPresetViewModel;
class SettingsCard;

// The page that adds a language: pick one of the service's languages, then "Add Language" finds,
// downloads, verifies and stores its speech model, showing each stage; a failure shows an error
// card and keeps the page open, success closes it. Each page has a flow of its own.
class AddModelPresetView : public PreferencesPage {
public:
    AddModelPresetView(Binding<bool> isAddingPreset, std::shared_ptr<AddModelPresetViewModel> viewModel,
                                QWidget* parent = nullptr);
    ~AddModelPresetView() override;

    // The text the error card shows for a failure of the flow (shared with the wizard's language step).
    static std::string displayMessage(const std::string& message);
    // The picker's row for one language: its name shown, its code as the tag.
    static void addLanguageRow(QComboBox* picker, const Language& language);

    // Languages the picker leaves out (already added with their model on disk); none by default.
    void setAlreadyAdded(std::function<bool(const std::string& languageId)> alreadyAdded);

    void cancel();
    void addLanguage();
    // Asks the service for the language list again after it could not be had.
    void retryLanguages();

    const std::shared_ptr<AddModelPresetViewModel>& viewModel() const { return viewModel_; }
    const std::string& errorMessage() const { return errorMessage_; }
    QComboBox* languagePicker() const { return picker_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* backLink() const { return back_; }
    QWidget* modelCard() const;
    QWidget* downloadCard() const;
    QWidget* errorCard() const;
    QLabel* downloadTitle() const { return downloadTitle_; }
    QLabel* downloadCaption() const { return downloadCaption_; }
    QLabel* errorText() const { return errorText_; }
    QProgressBar* progressBar() const { return progress_; }
    // In the error card while the language list failed to load.
    QPushButton* retryButton() const { return retry_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::function<bool(const std::string&)> alreadyAdded_;
    // The back link, the four cards and the buttons, each made by its own part of the constructor.
    QLayout* createBackLink(const QColor& accent);
    QWidget* createLanguageCard();
    QWidget* createModelCard(const QColor& accent);
    QWidget* createDownloadCard(const QColor& accent);
    QWidget* createErrorCard();
    QLayout* createButtons();
    void connectControls();
    void observeViewModel();
    void refresh();
    void fetchLanguages();
    bool languagesFailed() const;

    Binding<bool> isAddingPreset_;
    std::shared_ptr<AddModelPresetViewModel> viewModel_;
    std::string errorMessage_;
    std::vector<std::pair<std::string, std::string>> shownRows_;
    bool languagesRequested_ = false;
    QPushButton* back_;
    QComboBox* picker_;
    QWidget* loadingRow_;
    SettingsCard* modelCard_;
    SettingsCard* downloadCard_;
    SettingsCard* errorCard_;
    QLabel* downloadSymbol_;
    QLabel* downloadTitle_;
    QLabel* downloadCaption_;
    QProgressBar* progress_;
    QLabel* errorText_;
    QPushButton* cancel_;
    QPushButton* add_;
    QPushButton* retry_;
    QWidget* storingSpinner_ = nullptr;
    Cancellable errorSubscription_;
    ModelObserver observer_;
};

}  // namespace zd
