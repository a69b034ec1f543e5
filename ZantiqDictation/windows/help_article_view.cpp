/*
 * Builds a help article as one column: a header with the title and a wrapping summary, then the
 * caller's steps widget, then a tips callout. The column is handed to a HelpContentContainer,
 * which scrolls it and keeps it centred at a capped width. The view keeps pointers to the steps
 * and tips so callers can reach them after construction.
 */
#include "windows/help_article_view.h"

#include <QStyle>
#include <QVBoxLayout>

#include "windows/help_callout_view.h"
#include "windows/help_content_container.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

HelpArticleView::HelpArticleView(const QString& title, const QString& summary, QWidget* steps, const QStringList& tips,
                                 QWidget* parent)
    : QWidget(parent), steps_(steps) {
    auto* article = new QWidget;
    auto* column = new QVBoxLayout(article);
    // The side margins follow the style's layout margin, while top and bottom stay a fixed 12.
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    column->setContentsMargins(side, 12, side, 12);
    column->setSpacing(Theme::px(12));
    auto* header = new QVBoxLayout;
    header->setSpacing(Theme::px(4));
    header->setContentsMargins(0, 0, 0, Theme::px(4));
    auto* titleLabel = ViewStyle::label(title, TS::largeTitle, false, QFont::Bold);
    titleLabel->setObjectName("articleTitle");
    header->addWidget(titleLabel);
    auto* summaryLabel = ViewStyle::wrappingLabel(summary, TS::body, true);
    summaryLabel->setObjectName("articleSummary");
    header->addWidget(summaryLabel);
    column->addLayout(header);
    // Adding steps_ to this layout reparents it into the article, and that is how ownership of the
    // caller's widget passes to this view.
    column->addWidget(steps_);
    tips_ = new HelpCalloutView(CalloutType::tip, tips);
    column->addWidget(tips_);

    // Only the scroll container sits in this widget's own margin-free layout; the article lives
    // inside the container.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(new HelpContentContainer(article));
}

}  // namespace zd
