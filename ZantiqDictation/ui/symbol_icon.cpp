#include "ui/symbol_icon.h"

#include <QIcon>
#include <QMap>
#include <QPainter>
#include <QPainterPath>

namespace zd {

namespace {
// Theme names of the symbols the windows use.
QString themeName(const QString& symbol) {
    static const QMap<QString, QString> names = {
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"gearshape", "preferences-system-symbolic"},
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"arrow.down.circle.fill", "folder-download-symbolic"},
        {"arrow.clockwise.circle.fill", "view-refresh-symbolic"},
        {"applelogo", "computer-apple-symbolic"},
    };
    return names.value(symbol);
}

void drawFallback(QPainter& p, const QString& name, const QColor& color, int size) {
    QRectF r(size * 0.08, size * 0.08, size * 0.84, size * 0.84);
    QPen pen(color, qMax(1.5, size / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == "checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        QPainterPath tick;
        tick.moveTo(size * 0.30, size * 0.52);
        tick.lineTo(size * 0.44, size * 0.66);
        tick.lineTo(size * 0.71, size * 0.36);
        p.setPen(QPen(Qt::white, qMax(2.0, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else if (name == "circle") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    } else {
        // A ring with the symbol's first letter: recognisable enough where the theme has nothing.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
        QFont f;
        f.setPixelSize(qMax(6, size / 2));
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, name.left(1).toUpper());
    }
}
}  // namespace

QPixmap SymbolIcon::pixmap(const QString& name, const QColor& color, int size) {
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const QString theme = themeName(name);
    QIcon icon = theme.isEmpty() || name == "checkmark.circle.fill" ? QIcon() : QIcon::fromTheme(theme);
    if (!icon.isNull()) {
        // Tint the theme's symbol with the colour asked for.
        QPixmap base = icon.pixmap(size, size);
        p.drawPixmap(0, 0, base);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), color);
    } else {
        drawFallback(p, name, color, size);
    }
    return out;
}

}  // namespace zd
