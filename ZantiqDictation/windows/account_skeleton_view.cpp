/*
 * Builds a placeholder shaped like the account name card: one card holding a 150-wide text bar for
 * the heading and two rows like the name rows. Each row has a short label bar in a fixed 100-px
 * frame, then a 250 × 22 rounded bar for the field, then a stretch.
 */
#include "windows/account_skeleton_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/skeleton_view.h"
#include "ui/text_skeleton_view.h"
#include "windows/settings_card.h"

namespace zd {

AccountSkeletonView::AccountSkeletonView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(Theme::px(20), 0, Theme::px(20), Theme::px(20));
    outer->setSpacing(Theme::px(20));
    auto* card = new SettingsCard;
    card->content()->addWidget(new TextSkeletonView(150, 17));
    // One row per name field, with slightly different label-bar widths.
    for (double width : {80.0, 75.0}) {
        auto* row = new QHBoxLayout;
        auto* label = new TextSkeletonView(width, 14);
        // The 100-px frame matches nameRow's fixed label width, so the field bars sit where the
        // real fields will appear. The inner stretch keeps the label bar at the left of its frame.
        auto* labelFrame = new QWidget;
        labelFrame->setFixedWidth(Theme::px(100));
        auto* frameLayout = new QHBoxLayout(labelFrame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(label);
        frameLayout->addStretch();
        row->addWidget(labelFrame);
        row->addWidget(new SkeletonView(250, 22, 6));
        row->addStretch();
        card->content()->addLayout(row);
    }
    outer->addWidget(card);
}

}  // namespace zd
