#pragma once

#include <QWidget>

namespace zd {

// A placeholder for a row of two buttons, the second a destructive one.
class ActionButtonsSkeletonView : public QWidget {
public:
    explicit ActionButtonsSkeletonView(QWidget* parent = nullptr);
};

}  // namespace zd
