#pragma once

#include <QScrollArea>

namespace zd {

// Scrolls an article vertically, at most 740 wide and centred in the column.
class HelpContentContainer : public QScrollArea {
public:
    static constexpr int maximumContentWidth = 740;

    explicit HelpContentContainer(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

}  // namespace zd
