/*
 * Reads the symbol table from resources once, into a name list and a name-to-glyph hash. Lookups,
 * icons, pixmaps and inline images are all served from it. Each icon wraps a SymbolIconEngine
 * built from the glyph. pixmap goes through icon, so an unknown name there gives a warning and a
 * transparent picture.
 */
#include "ui/symbol_icon.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QtDebug>

namespace zd {

namespace {
struct Table {
    QStringList names;
    QHash<QString, SymbolGlyph> glyphs;
};

QString glyphPath(const QString& glyph) { return ":/symbols/" + glyph + ".svg"; }

// Rows split on whitespace into either a name and glyph, or a name, glyph, inner glyph, inner
// scale and the word "cut". Rows with another field count are skipped. An unreadable file leaves
// the table empty, so every lookup fails.
Table load() {
    Table table;
    QFile file(":/symbols/Symbols.tsv");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("The symbol table is not in the program's resources");
        return table;
    }
    static const QRegularExpression blanks("\\s+");
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList fields = line.split(blanks);
        if (fields.size() != 2 && fields.size() != 5) continue;  // the build refuses such rows
        SymbolGlyph glyph{glyphPath(fields[1]), {}, 0, false};
        if (fields.size() == 5) {
            glyph.innerFile = glyphPath(fields[2]);
            glyph.innerScale = fields[3].toDouble();
            glyph.cutInner = fields[4] == "cut";
        }
        // A repeated name is listed twice in `names`, while the hash keeps the later row's glyph.
        table.names << fields[0];
        table.glyphs.insert(fields[0], glyph);
    }
    return table;
}

const Table& table() {
    // A function-local static: loaded on the first call, then shared by all later ones.
    static const Table t = load();
    return t;
}
}  // namespace

QStringList SymbolIcon::names() { return table().names; }

std::optional<SymbolGlyph> SymbolIcon::glyph(const QString& name) {
    const auto it = table().glyphs.constFind(name);
    if (it == table().glyphs.constEnd()) return std::nullopt;
    return *it;
}

QIcon SymbolIcon::icon(const QString& name, const QColor& color, const QColor& selectedColor) {
    auto g = glyph(name);
    if (!g) {
        qWarning("No symbol named \"%s\"", qPrintable(name));
        return QIcon();
    }
    return QIcon(new SymbolIconEngine(*g, color, selectedColor));
}

QPixmap SymbolIcon::pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio,
                           QIcon::Mode mode) {
    // A ratio of zero or below falls back to the application's.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : qApp->devicePixelRatio();
    const QIcon symbol = icon(name, color);
    if (symbol.isNull()) {
        // For example, size 16 at ratio 2 gives 32x32 device pixels that still measure 16 logical
        // pixels.
        QPixmap empty((QSizeF(size, size) * dpr).toSize());
        empty.setDevicePixelRatio(dpr);
        empty.fill(Qt::transparent);
        return empty;
    }
    return symbol.pixmap(QSize(size, size), dpr, mode);
}

QString SymbolIcon::html(const QString& name, const QColor& color, int size) {
    // Checked first, so an unknown name returns an empty string instead of an image of a blank
    // square.
    if (!glyph(name)) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Drawn at the application's ratio, while the tag's width and height are logical, so a 2x
    // picture shows at `size` with full sharpness.
    pixmap(name, color, size).save(&buffer, "PNG");
    return QString("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" style=\"vertical-align: middle\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(size);
}

}  // namespace zd
