#pragma once

#include <QWidget>

namespace zd {

// The name card's placeholder while the account loads.
class AccountSkeletonView : public QWidget {
public:
    explicit AccountSkeletonView(QWidget* parent = nullptr);
};

}  // namespace zd
