#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "ui/symbol_icon.h"
#include "ui/theme.h"
#include "ui/wrapping_label.h"

class QStackedLayout;

namespace zd {

// What the permission steps share: their frame, and the explanation text and the prominent button
// they show while access is missing.
class PermissionStepLayout {
public:
    // A centred column, 600 wide, with the step's header over a stack of two pages: the success
    // state once access is granted, and the page asking for it, which the step fills.
    struct Frame {
        QStackedLayout* stack;
        QWidget* grantedPage;
        QWidget* actionPage;
        QVBoxLayout* action;
    };
    static Frame frame(QWidget* step, const QString& title, const QString& subtitle, const QString& grantedTitle,
                       const QString& grantedText);

    static QLabel* explanation(const QString& text, QWidget* parent) {
        auto* label = new WrappingLabel(parent);
        label->setObjectName("permissionExplanation");
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFont(Theme::font(TextStyle::callout));
        label->setAlignment(Qt::AlignHCenter);
        label->setFixedWidth(Theme::px(400));  // wraps at 400, centred
        Theme::setTextColor(label, Theme::Role::secondaryText);
        return label;
    }
    // A large, accent-filled button with a symbol before its title.
    static QPushButton* prominentButton(const QString& text, const QString& symbol, QWidget* parent) {
        auto* button = new QPushButton(text, parent);
        setSymbol(button, symbol);
        Theme::styleProminent(button, Theme::Role::accent, 7, 18);
        return button;
    }
    static void setSymbol(QPushButton* button, const QString& symbol) {
        const int side = Theme::px(16);
        button->setIconSize(QSize(side, side));
        button->setIcon(SymbolIcon::icon(symbol, Theme::color(Theme::Role::onAccent)));
    }
};

}  // namespace zd
