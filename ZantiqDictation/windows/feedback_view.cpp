/*
 * Builds the feedback window as a scrollable stack with two faces: a form (kind menu, message
 * editor, error line, Submit button with spinner, caption) and a thank-you panel. Edits to the
 * controls are written into the view model. The model's observer then calls refresh, which copies
 * the model back into the widgets with their signals blocked, picks the face, and decides whether
 * Submit is enabled. Return, the Submit button and Close all end in submit or dismiss_, and
 * dismiss_ closes the window unless it is replaced.
 */
#include "windows/feedback_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/button_spinner.h"
#include "ui/success_state_view.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "viewmodels/feedback_view_model.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

namespace {

// The icon is chosen by comparing the caller's text: "Feedback Type" gets the speech bubble, and
// any other text (here "Message") gets the note symbol.
QWidget* fieldLabel(const QString& text) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::px(8));
    row->addWidget(ViewStyle::symbolLabel(text == "Feedback Type" ? "bubble.left.fill" : "note.text", 13,
                                          Theme::color(Theme::Role::secondaryText)));
    row->addWidget(ViewStyle::label(text, TS::headline, true));
    row->addStretch();
    return box;
}

// Reads the bytes as UTF-8 and upper-cases only the first character, so "suggestion" becomes
// "Suggestion"; an empty input comes back empty.
QString capitalized(std::string_view raw) {
    QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

FeedbackView::FeedbackView(std::shared_ptr<FeedbackViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    // The default Close action closes the top-level window. setDismiss can replace it, and the
    // Close handler skips an empty function.
    dismiss_ = [this] { window()->close(); };
    // The view paints this background itself, because the scroll viewport and the stack are both
    // set not to fill theirs.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::color(Theme::Role::primaryLightBackground));
    setPalette(p);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget;
    // On a small screen (640x400, or a desktop scaled by 2) the window cannot grow to the form's
    // height: the form scrolls instead of laying its button and caption over the Message field.
    scroll_ = new QScrollArea;
    scroll_->setObjectName("feedbackScroll");
    // The stack is resized to the viewport, so scroll bars appear only when the viewport is
    // smaller than the form's minimum size.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(faces_);
    scroll_->viewport()->setAutoFillBackground(false);
    faces_->setAutoFillBackground(false);
    root->addWidget(scroll_);

    // The order matters: these builders set form_, type_, message_, submit_ and close_, which
    // connectControls and refresh both use. The form is page 0 and the success panel page 1.
    faces_->addWidget(createForm());
    faces_->addWidget(createSuccessPanel());
    connectControls();

    // refresh is called once here as well, so the widgets match the model's current state before
    // any change is reported.
    observer_ = ModelObserver(*viewModel_, [this] { refresh(); });
    refresh();
}

QWidget* FeedbackView::createForm() {
    form_ = new QWidget;
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(Theme::px(24), Theme::px(24), Theme::px(24), Theme::px(24));
    formColumn->setSpacing(Theme::px(24));
    formColumn->addWidget(new WizardStepHeaderView(ViewStyle::localized("Share Your Feedback"),
                                                   ViewStyle::localized("Help us improve Zantiq Dictation by sharing your thoughts"),
                                                   Theme::font(TextStyle::largeTitle), Theme::font(TextStyle::title3),
                                                   20, 12));
    auto* fields = new QWidget;
    fields->setFixedWidth(Theme::px(500));
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(Theme::px(20));
    fieldColumn->addLayout(createTypeRow());
    fieldColumn->addLayout(createMessageField());
    error_ = ViewStyle::wrappingLabel(QString(), TS::callout);
    error_->setObjectName("feedbackError");
    error_->setAlignment(Qt::AlignHCenter);
    Theme::setTextColor(error_, Theme::color(Theme::Role::error));
    fieldColumn->addWidget(error_);
    fieldColumn->addLayout(createSubmitArea());
    formColumn->addWidget(fields, 0, Qt::AlignHCenter);
    formColumn->addStretch();
    return form_;
}

QLayout* FeedbackView::createTypeRow() {
    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(0);
    auto* typeLabel = fieldLabel("Feedback Type");
    typeLabel->setFixedWidth(Theme::px(135));
    typeRow->addWidget(typeLabel);
    type_ = new QComboBox;
    type_->setObjectName("feedbackType");
    type_->setAccessibleName("Feedback Type");
    type_->setFixedWidth(Theme::px(200));
    // This first row's data is an invalid QVariant, meaning "no kind chosen": the activated
    // handler turns it into nullopt, and refresh goes back to row 0 when the model holds no kind.
    type_->addItem(ViewStyle::localized("Select feedback type"), QVariant());
    // Each row's data is the kind's integer value; refresh looks it up again with findData.
    for (auto kind : FeedbackType::allCases()) type_->addItem(capitalized(FeedbackType(kind).rawValue()), static_cast<int>(kind));
    typeRow->addWidget(type_);
    typeRow->addStretch();
    return typeRow;
}

QLayout* FeedbackView::createMessageField() {
    auto* messageBlock = new QVBoxLayout;
    messageBlock->setSpacing(Theme::px(8));
    messageBlock->addWidget(fieldLabel("Message"));
    message_ = new QPlainTextEdit;
    message_->setObjectName("feedbackMessage");
    message_->setAccessibleName("Message");
    // Qt shows the placeholder exactly while the editor holds no character at all.
    message_->setPlaceholderText(ViewStyle::localized("Type your feedback here..."));
    message_->setFont(Theme::systemFont(14));
    message_->setMinimumHeight(Theme::px(150));
    message_->document()->setDocumentMargin(16);
    // A border of its own: the style's sunken frame lost its top and right edges under the
    // editor's white viewport at 144 DPI.
    message_->setStyleSheet(QString("QPlainTextEdit#feedbackMessage { border: 1px solid %1; border-radius: %2px;"
                                    " background: palette(base); }")
                                .arg(Theme::css(Theme::Role::gray, 0.6))
                                .arg(Theme::px(4)));
    messageBlock->addWidget(message_);
    return messageBlock;
}

QLayout* FeedbackView::createSubmitArea() {
    auto* submitBlock = new QVBoxLayout;
    submitBlock->setContentsMargins(0, Theme::px(12), 0, 0);
    submitBlock->setSpacing(Theme::px(12));
    submit_ = new QPushButton;
    submit_->setObjectName("submitFeedback");
    // The accessible name stays while refresh clears the visible text during sending.
    submit_->setAccessibleName(ViewStyle::localized("Submit Feedback"));  // a spinner replaces its text while sending
    submit_->setFixedWidth(Theme::px(220));
    submit_->setDefault(true);
    Theme::styleProminent(submit_, Theme::Role::accent, 8, 0);
    submit_->setAutoDefault(true);
    // The spinner sits in a layout inside the button, centred over it. refresh finds it by the
    // name "submitSpinner" and shows it only while sending.
    auto* spinnerRow = new QHBoxLayout(submit_);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new ButtonSpinner(Theme::color(Theme::Role::onAccent), 16 * 0.8);
    spinner->setObjectName("submitSpinner");
    spinnerRow->addWidget(spinner, 0, Qt::AlignCenter);
    submitBlock->addWidget(submit_, 0, Qt::AlignHCenter);
    caption_ = ViewStyle::label(ViewStyle::localized("Your feedback helps us improve"), TS::caption, true);
    caption_->setAlignment(Qt::AlignHCenter);
    submitBlock->addWidget(caption_);
    return submitBlock;
}

// The thank-you panel.
QWidget* FeedbackView::createSuccessPanel() {
    success_ = new QWidget;
    auto* successColumn = new QVBoxLayout(success_);
    successColumn->setContentsMargins(0, Theme::px(32), 0, Theme::px(32));
    successColumn->setSpacing(Theme::px(24));
    successColumn->addStretch();
    successColumn->addWidget(new SuccessStateView(ViewStyle::localized("Thank You!"),
                                                  ViewStyle::localized("Your feedback has been submitted successfully."),
                                                  "checkmark.circle.fill", Theme::color(Theme::Role::accent), 60));
    close_ = new QPushButton(ViewStyle::localized("Close"));
    close_->setObjectName("close");
    // The large main action of this face, in the windows' own button style.
    Theme::styleProminent(close_, Theme::Role::accent, 7, 24);
    successColumn->addWidget(close_, 0, Qt::AlignHCenter);
    successColumn->addStretch();
    return success_;
}

void FeedbackView::connectControls() {
    // activated is emitted only when the user picks an item, so refresh setting the index never
    // writes back into the model.
    connect(type_, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = type_->itemData(index);
        viewModel_->feedbackType = tag.isValid() ? std::optional<FeedbackType>(static_cast<FeedbackType::Value>(tag.toInt()))
                                                 : std::nullopt;
    });
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = message_->toPlainText().toStdString();
        // Writing only when the text differs keeps a model-driven refresh, which finds editor and
        // model equal, from echoing the value back.
        if (text != viewModel_->message.get()) viewModel_->message = text;
    });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    connect(close_, &QPushButton::clicked, this, [this] {
        if (dismiss_) dismiss_();
    });
}

bool FeedbackView::showsSuccess() const { return faces_->currentWidget() == success_; }

// Escape with no modifiers closes the window. Return or keypad Enter presses Close on the
// thank-you face and calls submit otherwise. Every other key goes to QWidget.
void FeedbackView::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, as it does Help's.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        window()->close();
        return;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QWidget::keyPressEvent(event);
    if (showsSuccess()) close_->click();
    else submit();
}

void FeedbackView::submit() {
    // The same rule that disables the button guards Return and any other way in.
    if (!submit_->isEnabled()) return;
    viewModel_->submitFeedback();
}

void FeedbackView::refresh() {
    const auto& vm = *viewModel_;
    const bool success = vm.showSuccess.get();
    // The default button follows the face: Submit on the form, Close (also auto-default) on the
    // thank-you panel.
    faces_->setCurrentWidget(success ? success_ : form_);
    submit_->setDefault(!success);
    close_->setDefault(success);
    close_->setAutoDefault(success);

    const auto kind = vm.feedbackType.get();
    {
        // The blocker stops the index change from emitting signals while the model's value is
        // shown; with no kind set, row 0 is selected.
        const QSignalBlocker block(type_);
        type_->setCurrentIndex(kind ? type_->findData(static_cast<int>(*kind)) : 0);
    }
    const QString message = QString::fromStdString(vm.message.get());
    // The text is replaced only when it differs, because setPlainText resets the cursor and clears
    // undo history; doing it on every keystroke would throw the caret back to the start.
    if (message_->toPlainText() != message) {
        const QSignalBlocker block(message_);
        message_->setPlainText(message);
    }

    const auto error = vm.errorMessage.get();
    // The error line is hidden whenever the model holds no error.
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());

    const bool submitting = vm.isSubmitting.get();
    // While sending, the text and icon are removed so that only the spinner shows, and the caption
    // is hidden.
    submit_->setText(submitting ? QString() : ViewStyle::localized("Submit Feedback"));
    submit_->setIcon(submitting ? QIcon() : ViewStyle::symbol("paperplane.fill", Theme::color(Theme::Role::onAccent)));
    submit_->findChild<QWidget*>("submitSpinner")->setVisible(submitting);
    // For example, a message of only spaces trims to empty, so Submit stays disabled even with a
    // kind chosen.
    submit_->setEnabled(!message.trimmed().isEmpty() && !submitting && kind.has_value());
    caption_->setVisible(!submitting);
}

}  // namespace zd
