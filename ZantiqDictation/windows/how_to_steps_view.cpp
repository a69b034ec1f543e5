/*
 * Builds five numbered InstructionStepView rows from a caller-supplied table of steps. The steps
 * at indices 1 and 3 get a composite title, with a HotkeyBadgeView placed between "Press" and an
 * ending. Every badge made is collected in badges_ so callers can reach them.
 */
#include "windows/how_to_steps_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "engine/hotkey_service.h"
#include "ui/hotkey_badge_view.h"
#include "ui/instruction_step_view.h"
#include "windows/view_style.h"

namespace zd {

namespace {

QWidget* pressTitle(const char* ending, const std::shared_ptr<HotkeyService>& hotkeyService,
                   QList<HotkeyBadgeView*>& badges) {
    auto* title = new QWidget;
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::px(4));
    row->addWidget(new QLabel(ViewStyle::localized("Press")));
    auto* badge = new HotkeyBadgeView(QString(), std::nullopt, hotkeyService);
    // The badge is recorded before it is placed in the row, so badges_ lists the badges in step
    // order.
    badges.append(badge);
    row->addWidget(badge);
    row->addWidget(new QLabel(ViewStyle::localized(ending)));
    row->addStretch();
    return title;
}

}  // namespace

HowToStepsView::HowToStepsView(const std::array<Step, 5>& steps, std::shared_ptr<HotkeyService> hotkeyService,
                               QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::px(2));
    for (int i = 0; i < 5; ++i) {
        const Step& step = steps[static_cast<std::size_t>(i)];
        // Indices 1 and 3 are the second and fourth steps; their table title is not read.
        const bool pressStep = i == 1 || i == 3;
        QWidget* title = pressStep ? pressTitle(i == 1 ? "to Start" : "Again to Stop", hotkeyService, badges_)
                                   : new QLabel(QString::fromUtf8(step.title));
        // The number shown is i + 1. The last argument is false only for the two press steps.
        column->addWidget(new InstructionStepView(QString::number(i + 1), title, QString::fromUtf8(step.description),
                                                  QString::fromUtf8(step.systemImage), !pressStep));
    }
}

}  // namespace zd
