#pragma once

#include <QColor>
#include <QString>

namespace zd {

// The application's named colours in the form of the desktop's scheme (see Theme).
class NamedColors {
public:
    static QColor named(const QString& name);
    static QColor accentColor() { return named("AccentColor"); }
    static QColor accentColorSecondary() { return named("AccentColorSecondary"); }
    static QColor darkNavy() { return named("DarkNavy"); }
    static QColor primaryLightBackground() { return named("PrimaryLightBackground"); }
};

}  // namespace zd
