#pragma once

#include <QBoxLayout>
#include <QWidget>

namespace zd {

// Puts `widget` in the middle of `column`, both ways, with spacers rather than an alignment: an
// aligned widget gets only its size hint, while this way wrapping texts inside it get the height
// their width needs.
inline void addCentered(QVBoxLayout* column, QWidget* widget) {
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, 100);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

}  // namespace zd
