#pragma once

#include <QColor>
#include <QIconEngine>
#include <QImage>
#include <QString>

namespace zd {

// How one symbol is drawn: an SVG glyph of the bundled icon set, optionally with a second glyph
// centred on it (punched out of the first, or drawn over it).
struct SymbolGlyph {
    QString file;       // resource path of the SVG
    QString innerFile;  // empty when the symbol is one glyph
    double innerScale = 0;
    bool cutInner = false;
};

// Draws a symbol in one colour per icon mode, rendered from its SVG at the pixel size asked for,
// so it is sharp at every device pixel ratio: `color` when normal or active, the same colour at
// 40 % when disabled, `selectedColor` when selected (an invalid colour: `color` again, for views
// whose selection does not cover the icon). Main thread only.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(SymbolGlyph glyph, QColor color, QColor selectedColor);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

    QColor colorFor(QIcon::Mode mode) const;

    // The glyph in `color` on transparent pixels, centred in a square of the smaller side of `pixels`.
    static QImage render(const SymbolGlyph& glyph, const QSize& pixels, const QColor& color);

private:
    SymbolGlyph glyph_;
    QColor color_;
    QColor selectedColor_;
};

}  // namespace zd
