#include "shell/named_colors.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace zd {

QColor NamedColors::named(const QString& name) {
    static const QHash<QString, QColor> table = [] {
        QHash<QString, QColor> colors;
        QFile file(":/colors/NamedColors.json");
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it) colors.insert(it.key(), QColor(it.value().toString()));
        }
        return colors;
    }();
    return table.value(name, QColor(Qt::black));
}

}  // namespace zd
