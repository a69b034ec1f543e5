#pragma once

#include <QLabel>

namespace zd {

// A word-wrapped label narrower than the column it sits in (a fixed or maximum width, aligned in
// a wider layout) that asks for the height its text needs at its own width. A layout asks a label
// for its height at the width the layout offers, which for such a label is not the width it
// wraps at: a text that fits the column on one line and takes two at the label's width would be
// cut after its first line. Main thread, like any widget.
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
};

}  // namespace zd
