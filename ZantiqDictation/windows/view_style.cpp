/*
 * Helpers that build the labels and icons used by the preferences, help and feedback windows.
 * Fonts come from Theme::font, greyed text from the theme's secondary text role, and symbol
 * pictures from SymbolIcon.
 */
#include "windows/view_style.h"

#include <QApplication>
#include <QPalette>

#include "ui/symbol_icon.h"

namespace zd {

QLabel* ViewStyle::label(const QString& text, TextStyle style, bool secondary, QFont::Weight weight) {
    auto* l = new QLabel(text);
    l->setFont(Theme::font(style, weight));
    // Plain text keeps a string that holds angle brackets or markup from being read as rich text.
    l->setTextFormat(Qt::PlainText);
    if (secondary) Theme::setTextColor(l, Theme::Role::secondaryText);
    return l;
}

QLabel* ViewStyle::wrappingLabel(const QString& text, TextStyle style, bool secondary) {
    auto* l = label(text, style, secondary);
    l->setWordWrap(true);
    return l;
}

QIcon ViewStyle::symbol(const QString& name, const QColor& color) {
    // An invalid (default) colour falls back to the application palette's button text colour.
    return SymbolIcon::icon(name, color.isValid() ? color : QApplication::palette().color(QPalette::ButtonText));
}

QLabel* ViewStyle::symbolLabel(const QString& name, double points, const QColor& color) {
    auto* l = new QLabel;
    l->setProperty("symbol", name);
    // The symbol is drawn 20% larger than the font size, then made a square label of that side;
    // for 10 points the side is Theme::px(12).
    const int side = Theme::px(points * 1.2);
    l->setPixmap(SymbolIcon::pixmap(name, color.isValid() ? color : Theme::color(Theme::Role::primaryText), side));
    l->setFixedSize(side, side);
    return l;
}

}  // namespace zd
