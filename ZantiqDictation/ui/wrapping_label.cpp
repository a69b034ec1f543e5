/*
 * Word wraps from construction and sizes its height to its own capped width.
 */
#include "ui/wrapping_label.h"

#include <algorithm>

namespace zd {

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

// Clamping to maximumWidth makes the height match the width the text really wraps at.
int WrappingLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

}  // namespace zd
