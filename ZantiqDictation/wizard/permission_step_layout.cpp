/*
 * Builds the frame every permission step shares: a box whose column centres, between two equal
 * stretches, a header over a stack of two pages. The caller gets back the stack, both pages and
 * the empty action layout, and fills that layout with its own controls.
 */
#include "wizard/permission_step_layout.h"

#include "ui/fitting_stacked_layout.h"
#include "ui/success_state_view.h"
#include "ui/wizard_step_header_view.h"
#include "wizard/wizard_step_content.h"

namespace zd {

PermissionStepLayout::Frame PermissionStepLayout::frame(QWidget* step, const QString& title, const QString& subtitle,
                                                        const QString& grantedTitle, const QString& grantedText) {
    auto* box = addStepBox(step, 300);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(new WizardStepHeaderView(title, subtitle, Theme::font(TextStyle::largeTitle),
                                               Theme::font(TextStyle::title3), 20, 12, box));
    Frame frame{};
    frame.stack = new FittingStackedLayout;
    frame.grantedPage = new SuccessStateView(grantedTitle, grantedText, "checkmark.circle.fill",
                                             Theme::color(Theme::Role::accent), 60, box);
    // The granted page is the first widget in an empty stack, so it is the current page until the
    // step switches the stack.
    frame.stack->addWidget(frame.grantedPage);
    frame.actionPage = new QWidget(box);
    frame.action = new QVBoxLayout(frame.actionPage);
    frame.action->setSpacing(Theme::px(20));
    frame.stack->addWidget(frame.actionPage);
    column->addLayout(frame.stack);
    column->addStretch(1);
    return frame;
}

}  // namespace zd
