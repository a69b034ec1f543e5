#pragma once

#include <QStringList>
#include <QWidget>

namespace zd {

class HelpCalloutView;

// A help article: a title and a one-line summary, the matching how-to steps, and a box of tips,
// scrolling in a column at most 740 wide.
class HelpArticleView : public QWidget {
public:
    // Takes ownership of `steps`.
    HelpArticleView(const QString& title, const QString& summary, QWidget* steps, const QStringList& tips,
                    QWidget* parent = nullptr);

    QWidget* steps() const { return steps_; }
    HelpCalloutView* tips() const { return tips_; }

private:
    QWidget* steps_;
    HelpCalloutView* tips_;
};

}  // namespace zd
