#pragma once

#include <QLabel>

namespace zd {

// A one-line label that shortens its text with "…" only when the width it has at the moment of
// drawing is too small for it; `text()` stays the whole text.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override {
        const QSize hint = QLabel::minimumSizeHint();
        return {0, hint.height()};
    }
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zd
