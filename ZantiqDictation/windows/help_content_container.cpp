#include "windows/help_content_container.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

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
    content_->setMaximumWidth(maximumContentWidth);
    row->addWidget(content_, 1, Qt::AlignHCenter | Qt::AlignTop);
    column->addLayout(row);
    column->addStretch();
    setWidget(page);
}

}  // namespace zd
