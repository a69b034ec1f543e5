#pragma once

#include <QStackedLayout>

namespace zd {

// A stack of pages that takes the size of the page it shows, not of its largest page: a short page
// is not spread out over the height a taller hidden one would need.
class FittingStackedLayout : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;

    QSize sizeHint() const override {
        const QWidget* page = currentWidget();
        return page ? page->sizeHint().expandedTo(page->minimumSize()) : QSize();
    }
    QSize minimumSize() const override {
        const QWidget* page = currentWidget();
        return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QSize();
    }
    bool hasHeightForWidth() const override {
        const QWidget* page = currentWidget();
        return page && page->hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        const QWidget* page = currentWidget();
        return page ? page->heightForWidth(width) : -1;
    }
};

}  // namespace zd
