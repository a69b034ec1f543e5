#pragma once

#include "ui/skeleton_view.h"

namespace zd {

// A placeholder for one line of text of the given font size (1.2 line heights, radius 4).
class TextSkeletonView : public SkeletonView {
public:
    TextSkeletonView(double width, double fontSize, QWidget* parent = nullptr)
        : SkeletonView(width, fontSize * 1.2, 4, parent) {}
};

}  // namespace zd
