/*
 * Looks up a named colour in the current palette through Theme, with black for invalid results.
 */
#include "shell/named_colors.h"

#include <QApplication>

#include "ui/theme.h"

namespace zd {

QColor NamedColors::named(const QString& name) {
    const QColor c = Theme::named(name, QApplication::palette());
    return c.isValid() ? c : QColor(Qt::black);
}

}  // namespace zd
