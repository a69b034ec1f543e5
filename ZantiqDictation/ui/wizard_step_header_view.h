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
    // New texts for a header whose content depends on what the step finds (a header made without
    // a subtitle row keeps having none).
    void setTexts(const QString& title, const QString& subtitle);
    int paddingBottom() const;

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
};

}  // namespace zd
