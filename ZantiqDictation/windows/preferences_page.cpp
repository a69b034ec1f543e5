#include "windows/preferences_page.h"

#include "windows/view_style.h"

namespace zd {

PreferencesPage::PreferencesPage(const QString& title, const QString& description, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ViewStyle::controlBackground());
    setPalette(p);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* headerBox = new QWidget;
    header_ = new QVBoxLayout(headerBox);
    header_->setContentsMargins(20, 20, 20, 16);
    header_->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = ViewStyle::label(title, ViewStyle::TextStyle::title2, false, QFont::DemiBold);
    title_->setObjectName("pageTitle");
    texts->addWidget(title_);
    auto* subtitle = ViewStyle::wrappingLabel(description, ViewStyle::TextStyle::subheadline, true);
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
    body_->setContentsMargins(20, 0, 20, 20);
    body_->setSpacing(20);
    body_->setAlignment(Qt::AlignTop);
    scroll->setWidget(column);
    root->addWidget(scroll, 1);
}

}  // namespace zd
