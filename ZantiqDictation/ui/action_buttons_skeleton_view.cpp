#include "ui/action_buttons_skeleton_view.h"

#include <QFrame>
#include <QHBoxLayout>

#include "ui/skeleton_view.h"
#include "ui/text_skeleton_view.h"

namespace zd {

namespace {
QFrame* buttonPlaceholder(double labelWidth, const QString& style, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("buttonPlaceholder");
    frame->setStyleSheet("#buttonPlaceholder {" + style + " border-radius: 6px; }");
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(new SkeletonView(12, 12, 2, frame));
    row->addWidget(new TextSkeletonView(labelWidth, 13, frame));
    return frame;
}
}  // namespace

ActionButtonsSkeletonView::ActionButtonsSkeletonView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 20);
    row->setSpacing(16);
    row->addWidget(buttonPlaceholder(50, "border: 1px solid palette(mid);", this));
    row->addStretch(1);
    row->addWidget(buttonPlaceholder(100, "border: none; background: rgba(255, 59, 48, 0.1);", this));
}

}  // namespace zd
