#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace zd {

// The explanation text and the prominent button that the permission steps show while access is
// missing.
class PermissionStepLayout {
public:
    static QLabel* explanation(const QString& text, QWidget* parent) {
        auto* label = new QLabel(parent);
        label->setObjectName("permissionExplanation");
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFont(Theme::font(TextStyle::callout));
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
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
