#include "windows/help_content_container.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace zd {

HelpContentContainer::HelpContentContainer(QWidget* content, QWidget* parent) : QScrollArea(parent), content_(content) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    content_->setMaximumWidth(Theme::px(maximumContentWidth));
    // Centred by spacers, not by an alignment, so its wrapping texts get the height they need.
    row->addStretch(1);
    row->addWidget(content_, 100);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch();
    setWidget(page);
}

}  // namespace zd
