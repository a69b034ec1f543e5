#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <string>

namespace zd {

// Type sizes, colours, texts and symbols shared by the preferences, help and feedback windows.
struct ViewStyle {
    enum class TextStyle { largeTitle, title2, title3, headline, body, subheadline, callout, caption };

    // A text of the user interface, looked up in the application's translations.
    static QString localized(const char* key) { return QCoreApplication::translate("ZantiqDictation", key); }
    static QString verbatim(const std::string& text) { return QString::fromStdString(text); }

    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
    static QFont systemFont(int pointSize, QFont::Weight weight = QFont::Normal);
    static QColor secondaryText();
    static QColor separator();
    static QColor controlBackground();
    static QColor red();
    static QColor orange();

    // A label in one of the text styles; `secondary` greys it.
    static QLabel* label(const QString& text, TextStyle style, bool secondary = false, QFont::Weight weight = QFont::Normal);
    // A wrapping label that grows in height instead of cutting its text.
    static QLabel* wrappingLabel(const QString& text, TextStyle style, bool secondary = false);
    static void setTextColor(QWidget* widget, const QColor& color);

    // The icon for a system symbol name ("gear", "globe"...) in one colour (default: the button
    // text's). A symbol label keeps its name in the property "symbol".
    static QIcon symbol(const QString& name, const QColor& color = QColor());
    static QLabel* symbolLabel(const QString& name, int pointSize, const QColor& color = QColor());
};

}  // namespace zd
