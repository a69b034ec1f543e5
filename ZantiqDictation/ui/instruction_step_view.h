#pragma once

#include <QWidget>

class QLabel;

namespace zd {

// One row of a how-to list: a symbol in a coloured disc, a title (any widget: plain text or a row
// with a hotkey badge in it; a plain text wraps) and a wrapping description.
class InstructionStepView : public QWidget {
public:
    // Takes ownership of `title`. The row shows neither the number nor the badge flag: a badge
    // that a step needs is part of its title.
    InstructionStepView(const QString& number, QWidget* title, const QString& description,
                        const QString& systemImage, bool showHotkeyBadge, QWidget* parent = nullptr);

    QString number() const { return number_; }
    QWidget* titleView() const { return title_; }
    QString description() const;
    QString systemImage() const { return systemImage_; }
    bool showHotkeyBadge() const { return showHotkeyBadge_; }

private:
    QString number_;
    QWidget* title_;
    QLabel* description_;
    QString systemImage_;
    bool showHotkeyBadge_;
};

}  // namespace zd
