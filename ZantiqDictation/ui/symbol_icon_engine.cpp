/*
 * Renders a SymbolGlyph as a one-colour image. The outer SVG is drawn first, then an optional
 * inner SVG is drawn on top or punched out, and the colour replaces everything last. SVG renderers
 * are cached per file for the program's lifetime. pixmap results go into QPixmapCache, keyed by
 * every input that changes the picture. paint renders afresh at the painter's device pixel ratio.
 * colorFor picks the colour for each icon mode.
 */
#include "ui/symbol_icon_engine.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <memory>

namespace zd {

namespace {
// Invalid renderers stay in the hash too. A bad file is parsed once and answers nullptr from then
// on.
QSvgRenderer* renderer(const QString& file) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& r = renderers[file];
    if (!r) r = std::make_shared<QSvgRenderer>(file);
    return r->isValid() ? r.get() : nullptr;
}
}  // namespace

SymbolIconEngine::SymbolIconEngine(SymbolGlyph glyph, QColor color, QColor selectedColor)
    : glyph_(std::move(glyph)), color_(color), selectedColor_(selectedColor) {}

QColor SymbolIconEngine::colorFor(QIcon::Mode mode) const {
    switch (mode) {
        case QIcon::Disabled: {
            QColor c = color_;
            // For example, an opaque colour (alpha 1.0) becomes 0.4.
            c.setAlphaF(c.alphaF() * 0.4f);
            return c;
        }
        case QIcon::Selected:
            return selectedColor_.isValid() ? selectedColor_ : color_;
        case QIcon::Normal:
        case QIcon::Active:
            break;
    }
    return color_;
}

QImage SymbolIconEngine::render(const SymbolGlyph& glyph, const QSize& pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer* outer = renderer(glyph.file);
    if (!outer || pixels.isEmpty()) return image;
    // The square is centred in the image: 40x24 pixels gives a side of 24 at x 8, y 0.
    const double side = std::min(pixels.width(), pixels.height());
    const QRectF box((pixels.width() - side) / 2, (pixels.height() - side) / 2, side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shapes are drawn for their coverage only; the colour comes last, over all of them.
    outer->render(&p, box);
    if (QSvgRenderer* inner = glyph.innerFile.isEmpty() ? nullptr : renderer(glyph.innerFile)) {
        // The inner glyph shares the outer's centre. With `innerScale` 0.5 and side 24 it fills
        // 12x12, from 6 to 18 on both axes.
        const double innerSide = side * glyph.innerScale;
        const QRectF innerBox(box.center().x() - innerSide / 2, box.center().y() - innerSide / 2, innerSide,
                              innerSide);
        // DestinationOut erases the outer coverage wherever the inner glyph draws, leaving a hole
        // instead of an overlay.
        if (glyph.cutInner) p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        inner->render(&p, innerBox);
    }
    // SourceIn keeps each pixel's coverage and replaces its colour, so the fill tints only the
    // drawn shapes and holes stay transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
    // Without a device, the ratio is taken as 1.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // Rendering in device pixels and then setting the ratio makes drawImage map the image back
    // onto `rect` without scaling blur.
    QImage image = render(glyph_, (QSizeF(rect.size()) * dpr).toSize(), colorFor(mode));
    image.setDevicePixelRatio(dpr);
    painter->drawImage(rect, image);
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) {
    const QColor color = colorFor(mode);
    // The key holds every input that changes the picture, colour alpha included. Engines with the
    // same glyph, colour and size share one cache entry, and the icon state is not part of the
    // key.
    const QString cacheKey = QString("zd-symbol:%1:%2:%3:%4:%5:%6x%7")
                                 .arg(glyph_.file, glyph_.innerFile)
                                 .arg(glyph_.innerScale)
                                 .arg(glyph_.cutInner)
                                 .arg(color.name(QColor::HexArgb))
                                 .arg(size.width())
                                 .arg(size.height());
    QPixmap out;
    if (QPixmapCache::find(cacheKey, &out)) return out;
    out = QPixmap::fromImage(render(glyph_, size, color));
    QPixmapCache::insert(cacheKey, out);
    return out;
}

// SVG draws at any size, so the requested size is returned unchanged.
QSize SymbolIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) { return size; }

// The clone carries the glyph and both colours, so copies of the icon draw identically.
QIconEngine* SymbolIconEngine::clone() const { return new SymbolIconEngine(glyph_, color_, selectedColor_); }

QString SymbolIconEngine::key() const { return QStringLiteral("zd-symbol"); }

}  // namespace zd
