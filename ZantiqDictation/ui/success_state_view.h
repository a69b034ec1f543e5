#pragma once

#include <QColor>
#include <QWidget>

namespace zd {

class WizardStepHeaderView;

// A large coloured symbol over a header with title and subtitle: "this is done".
class SuccessStateView : public QWidget {
public:
    SuccessStateView(const QString& title, const QString& subtitle, const QString& iconName, const QColor& iconColor,
                     double iconSize, QWidget* parent = nullptr);

    WizardStepHeaderView* header() const { return header_; }

private:
    WizardStepHeaderView* header_;
};

}  // namespace zd
