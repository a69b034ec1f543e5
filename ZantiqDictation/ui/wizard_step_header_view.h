#pragma once

#include <QFont>
#include <QWidget>
#include <optional>

class QLabel;

namespace zd {

// A step's title (bold) over an optional subtitle, both centred and wrapping, in the dark navy
// colour, with a fixed space below.
class WizardStepHeaderView : public QWidget {
public:
    WizardStepHeaderView(const QString& title, const std::optional<QString>& subtitle, const QFont& titleFont,
                         const QFont& subtitleFont, double spacing, double paddingBottom, QWidget* parent = nullptr);

    QString title() const;
    // Empty when the header has no subtitle row.
    std::optional<QString> subtitle() const;
    int paddingBottom() const;

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
};

}  // namespace zd
