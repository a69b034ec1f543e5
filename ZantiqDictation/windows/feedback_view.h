#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <functional>
#include <memory>

#include "windows/model_observer.h"

namespace zd {

class FeedbackViewModel;

// The feedback form: a kind (issue or suggestion) and a message, sent to the service; after a
// successful send a thank-you panel with "Close" takes its place.
class FeedbackView : public QWidget {
public:
    // `viewModel` null: a new form.
    explicit FeedbackView(std::shared_ptr<FeedbackViewModel> viewModel, QWidget* parent = nullptr);

    // What "Close" does; by default it closes the window that holds the form.
    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

    void submit();

    const std::shared_ptr<FeedbackViewModel>& viewModel() const { return viewModel_; }
    QComboBox* typeMenu() const { return type_; }
    QPlainTextEdit* messageEditor() const { return message_; }
    QLabel* errorText() const { return error_; }
    QPushButton* submitButton() const { return submit_; }
    QLabel* caption() const { return caption_; }
    QPushButton* closeButton() const { return close_; }
    bool showsSuccess() const;

protected:
    // Return: "Close" on the thank-you panel, else "Submit Feedback" when it is enabled.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The two faces and the form's parts, each made by its own part of the constructor.
    QWidget* createForm();
    QLayout* createTypeRow();
    QLayout* createMessageField();
    QLayout* createSubmitArea();
    QWidget* createSuccessPanel();
    void connectControls();
    void refresh();

    std::shared_ptr<FeedbackViewModel> viewModel_;
    std::function<void()> dismiss_;
    QStackedWidget* faces_;
    QWidget* form_;
    QScrollArea* scroll_;
    QWidget* success_;
    QComboBox* type_;
    QPlainTextEdit* message_;
    QLabel* error_;
    QPushButton* submit_;
    QLabel* caption_;
    QPushButton* close_;
    ModelObserver observer_;
};

}  // namespace zd
