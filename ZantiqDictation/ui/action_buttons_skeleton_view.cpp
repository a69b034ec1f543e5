/*
 * Builds a loading placeholder for a row of two buttons, each a bordered or tinted frame holding
 * an icon-sized and a label-sized skeleton bar.
 */
#include "ui/action_buttons_skeleton_view.h"

#include <QFrame>
#include <QHBoxLayout>

#include "ui/skeleton_view.h"
#include "ui/theme.h"
#include "ui/text_skeleton_view.h"

namespace zd {

namespace {
QFrame* buttonPlaceholder(double labelWidth, const QString& style, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("buttonPlaceholder");
    // The id selector styles only this frame and not the skeleton views inside it.
    frame->setStyleSheet(QString("#buttonPlaceholder { %1 border-radius: %2px; }").arg(style).arg(Theme::px(6)));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(Theme::px(12), Theme::px(6), Theme::px(12), Theme::px(6));
    row->setSpacing(Theme::px(6));
    // A 12 by 12 bar with corner radius 2 stands in for the icon.
    row->addWidget(new SkeletonView(12, 12, 2, frame));
    row->addWidget(new TextSkeletonView(labelWidth, 13, frame));
    return frame;
}
}  // namespace

ActionButtonsSkeletonView::ActionButtonsSkeletonView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Theme::px(20), 0, Theme::px(20), Theme::px(20));
    row->setSpacing(Theme::px(16));
    using R = Theme::Role;
    row->addWidget(buttonPlaceholder(50, QString("border: 1px solid %1;").arg(Theme::css(R::separator)), this));
    // The stretch pushes the tinted placeholder to the right edge and leaves the bordered one on
    // the left.
    row->addStretch(1);
    row->addWidget(buttonPlaceholder(100, QString("border: none; background: %1;").arg(Theme::css(R::destructive, 0.1)), this));
}

}  // namespace zd
