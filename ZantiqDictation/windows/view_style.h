#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <string>

#include "ui/theme.h"

namespace zd {

// Texts, labels and symbols of the preferences, help and feedback windows; their fonts and colours
// come from the theme.
struct ViewStyle {
    using TextStyle = zd::TextStyle;

    // A text of the user interface, looked up in the application's translations.
    static QString localized(const char* key) { return QCoreApplication::translate("ZantiqDictation", key); }
    static QString verbatim(const std::string& text) { return QString::fromStdString(text); }

    // A label in one of the text styles; `secondary` greys it.
    static QLabel* label(const QString& text, TextStyle style, bool secondary = false, QFont::Weight weight = QFont::Normal);
    // A wrapping label that grows in height instead of cutting its text.
    static QLabel* wrappingLabel(const QString& text, TextStyle style, bool secondary = false);

    // The icon for a system symbol name ("gear", "globe"...) in one colour (default: the button
    // text's). A symbol label keeps its name in the property "symbol"; `points` is the system font
    // size the symbol is drawn at.
    static QIcon symbol(const QString& name, const QColor& color = QColor());
    static QLabel* symbolLabel(const QString& name, double points, const QColor& color = QColor());
};

}  // namespace zd
