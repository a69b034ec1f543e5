#include "windows/view_style.h"

#include <QApplication>
#include <QPalette>

#include "ui/symbol_icon.h"
#include "ui/text_style.h"

namespace zd {

QFont ViewStyle::font(TextStyle style, QFont::Weight weight) {
    using S = zd::TextStyle;
    static const S::Style styles[] = {S::largeTitle, S::title2,      S::title3,  S::headline,
                                      S::body,       S::subheadline, S::callout, S::caption};
    QFont f = S::font(styles[static_cast<int>(style)]);
    if (weight != QFont::Normal) f.setWeight(weight);
    return f;
}

QFont ViewStyle::systemFont(int pointSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    f.setWeight(weight);
    return f;
}

QColor ViewStyle::secondaryText() { return QApplication::palette().color(QPalette::PlaceholderText); }
QColor ViewStyle::separator() { return QApplication::palette().color(QPalette::Mid); }
QColor ViewStyle::controlBackground() { return QApplication::palette().color(QPalette::Base); }
QColor ViewStyle::red() { return QColor(0xFF, 0x3B, 0x30); }
QColor ViewStyle::orange() { return QColor(0xFF, 0x95, 0x00); }

void ViewStyle::setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

QLabel* ViewStyle::label(const QString& text, TextStyle style, bool secondary, QFont::Weight weight) {
    auto* l = new QLabel(text);
    l->setFont(font(style, weight));
    l->setTextFormat(Qt::PlainText);
    if (secondary) setTextColor(l, secondaryText());
    return l;
}

QLabel* ViewStyle::wrappingLabel(const QString& text, TextStyle style, bool secondary) {
    auto* l = label(text, style, secondary);
    l->setWordWrap(true);
    return l;
}

QIcon ViewStyle::symbol(const QString& name, const QColor& color) {
    return SymbolIcon::icon(name, color.isValid() ? color : QApplication::palette().color(QPalette::ButtonText));
}

QLabel* ViewStyle::symbolLabel(const QString& name, int pointSize, const QColor& color) {
    auto* l = new QLabel;
    l->setProperty("symbol", name);
    const int px = pointSize * 4 / 3;
    l->setPixmap(SymbolIcon::pixmap(name, color.isValid() ? color : QApplication::palette().color(QPalette::WindowText), px));
    l->setFixedSize(px, px);
    return l;
}

}  // namespace zd
