/*
 * Builds the frame shared by the preferences pages: a fixed header holding the title over a
 * wrapping description, and below it a scroll area whose inner column is exposed as body().
 * Subclasses fill header() and body() once this constructor has run.
 */
#include "windows/preferences_page.h"

#include "windows/view_style.h"

namespace zd {

PreferencesPage::PreferencesPage(const QString& title, const QString& description, QWidget* parent) : QWidget(parent) {
    // Without auto fill, the palette's Window colour would not be painted behind the page.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::color(Theme::Role::controlBackground));
    setPalette(p);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* headerBox = new QWidget;
    header_ = new QVBoxLayout(headerBox);
    header_->setContentsMargins(Theme::px(20), Theme::px(20), Theme::px(20), Theme::px(16));
    header_->setSpacing(Theme::px(16));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Theme::px(4));
    title_ = ViewStyle::label(title, TextStyle::title2, false, QFont::DemiBold);
    title_->setObjectName("pageTitle");
    texts->addWidget(title_);
    auto* subtitle = ViewStyle::wrappingLabel(description, TextStyle::subheadline, true);
    subtitle->setObjectName("pageDescription");
    texts->addWidget(subtitle);
    header_->addLayout(texts);
    root->addWidget(headerBox);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* column = new QWidget;
    body_ = new QVBoxLayout(column);
    body_->setContentsMargins(Theme::px(20), 0, Theme::px(20), Theme::px(20));
    body_->setSpacing(Theme::px(20));
    // Top alignment keeps a short column of cards at the top instead of spreading them over the
    // scroll area's height.
    body_->setAlignment(Qt::AlignTop);
    scroll->setWidget(column);
    // Stretch factor 1 gives the scroll area all the height the header does not take.
    root->addWidget(scroll, 1);
}

}  // namespace zd
