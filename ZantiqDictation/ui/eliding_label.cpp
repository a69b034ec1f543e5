/*
 * Draws a label's text cut short with an ellipsis at the right to fit the current content width.
 */
#include "ui/eliding_label.h"

#include <QPainter>
#include <QStyle>

namespace zd {

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(contentsRect().width(), 1));
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Uses the label's own alignment, palette and enabled state.
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

}  // namespace zd
