#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace zd {

// A symbol by name drawn in one colour: the desktop's icon theme where it has a match, else a
// simple drawing of our own, so a symbol never goes missing.
class SymbolIcon {
public:
    static QPixmap pixmap(const QString& name, const QColor& color, int size);
};

}  // namespace zd
