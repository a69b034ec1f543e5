#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/symbol_icon_engine.h"

namespace zd {

// The windows' symbols ("gear", "checkmark.circle.fill"...), drawn from the icon set bundled as
// the resource ":/symbols/" through one table (resources/Symbols.tsv) and one icon engine
// (SymbolIconEngine), tinted with the colour the caller gives. Main thread only.
class SymbolIcon {
public:
    // Every symbol name of the table, in the table's order.
    static QStringList names();
    // How `name` is drawn; nothing for a name the table does not have.
    static std::optional<SymbolGlyph> glyph(const QString& name);

    // The symbol as an icon: `color` when normal or active, faded when disabled, `selectedColor`
    // (default: `color`) when selected; sharp at any device pixel ratio.
    // A name the table does not have gives a null icon.
    static QIcon icon(const QString& name, const QColor& color, const QColor& selectedColor = QColor());

    // One picture of the symbol, `size` x `size` logical pixels at `devicePixelRatio` (0: the
    // application's); transparent for a name the table does not have.
    static QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 0,
                          QIcon::Mode mode = QIcon::Normal);

    // The symbol as an inline image of rich text, `size` logical pixels square, drawn for the
    // application's pixel ratio; empty for a name the table does not have.
    static QString html(const QString& name, const QColor& color, int size);
};

}  // namespace zd
