#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

namespace zd {

namespace {

// The size of the body style in the layouts: the desktop's font stands for it.
constexpr double kBodyPoints = 13;

struct Pair {
    QColor light;
    QColor dark;
};

// The named colours of the resources, each in its light and dark form.
const QHash<QString, Pair>& namedTable() {
    static const QHash<QString, Pair> table = [] {
        QHash<QString, Pair> colors;
        QFile file(":/colors/NamedColors.json");
        if (!file.open(QIODevice::ReadOnly)) return colors;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QJsonObject forms = it.value().toObject();
            colors.insert(it.key(), Pair{QColor(forms.value("light").toString()), QColor(forms.value("dark").toString())});
        }
        return colors;
    }();
    return table;
}

// The system colours the layouts name, as the platform draws them in each scheme.
Pair systemPair(Theme::Role role) {
    switch (role) {
        case Theme::Role::error:
        case Theme::Role::destructive: return {QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x45, 0x3A)};
        case Theme::Role::warning: return {QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0x9F, 0x0A)};
        case Theme::Role::gray: return {QColor(0x8E, 0x8E, 0x93), QColor(0x98, 0x98, 0x9D)};
        case Theme::Role::onAccent: return {QColor(Qt::white), QColor(Qt::white)};
        default: return {};
    }
}

QColor withAlpha(QColor c, double alpha) {
    if (alpha < 1.0) c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

std::optional<double>& cachedScale() {
    static std::optional<double> scale;
    return scale;
}

// The desktop font's size in points (a font given in pixels is converted with the screen's DPI).
double desktopPoints() {
    const QFont base = QGuiApplication::font();
    if (base.pointSizeF() > 0) return base.pointSizeF();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return QFontInfo(base).pixelSize() * 72.0 / dpi;
}

}  // namespace

const char* Theme::roleName(Role role) {
    switch (role) {
        case Role::accent: return "AccentColor";
        case Role::accentSecondary: return "AccentColorSecondary";
        case Role::darkNavy: return "DarkNavy";
        case Role::primaryLightBackground: return "PrimaryLightBackground";
        case Role::primaryText: return "primary";
        case Role::secondaryText: return "secondary";
        case Role::separator: return "separator";
        case Role::controlBackground: return "controlBackground";
        case Role::onAccent: return "white";
        case Role::error: return "red";
        case Role::destructive: return "destructive";
        case Role::warning: return "orange";
        case Role::gray: return "gray";
    }
    return "";
}

bool Theme::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor Theme::named(const QString& name, const QPalette& palette) {
    const auto& table = namedTable();
    auto it = table.find(name);
    if (it == table.end()) return {};
    // A dark desktop's own window colour behind the windows: a background of our own would stand
    // out against its grey (the light one is near enough to any light desktop's).
    if (isDark(palette) && name == "PrimaryLightBackground") return palette.color(QPalette::Window);
    return isDark(palette) ? it->dark : it->light;
}

QColor Theme::color(Role role, double alpha) { return color(role, QApplication::palette(), alpha); }

QColor Theme::color(Role role, const QPalette& palette, double alpha) {
    QColor c;
    switch (role) {
        case Role::accent:
        case Role::accentSecondary:
        case Role::darkNavy:
        case Role::primaryLightBackground: c = named(roleName(role), palette); break;
        case Role::primaryText: c = palette.color(QPalette::WindowText); break;
        case Role::secondaryText: {
            // The window text, faded: readable on every background the windows use.
            c = palette.color(QPalette::WindowText);
            c.setAlphaF(0.62f);
            break;
        }
        case Role::separator: {
            c = palette.color(QPalette::WindowText);
            c.setAlphaF(0.18f);
            break;
        }
        case Role::controlBackground: c = palette.color(QPalette::Base); break;
        default: {
            const Pair pair = systemPair(role);
            c = isDark(palette) ? pair.dark : pair.light;
            break;
        }
    }
    return withAlpha(c, alpha);
}

QString Theme::css(Role role, double alpha) {
    const QColor c = color(role, alpha);
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

double Theme::scale() {
    auto& scale = cachedScale();
    if (!scale) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // A layout's point is a pixel at the body size of 13; the desktop's font sets the body size.
        const double bodyPixels = desktopPoints() * dpi / 72.0;
        scale = std::clamp(bodyPixels / kBodyPoints, 0.75, 2.5);
    }
    return *scale;
}

void Theme::reset() { cachedScale().reset(); }

QSize Theme::windowSize(QSize points) {
    // The windows' sizes were laid out on a desktop whose body text is 12 pixels (a 9-point font at
    // 96 dots per inch, Qt's default without a desktop theme): a larger font grows them as much.
    constexpr double kLaidOutScale = 12.0 / kBodyPoints;
    const double factor = std::max(1.0, scale() / kLaidOutScale);
    QSize size(static_cast<int>(std::lround(points.width() * factor)),
               static_cast<int>(std::lround(points.height() * factor)));
    // Never past the screen: the window's buttons stay on it and its content scrolls instead.
    return size.boundedTo(largestWindow());
}

QSize Theme::largestWindow() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Room is kept for the window manager's title bar and frame.
    const QRect available = screen->availableGeometry();
    return QSize(std::max(1, available.width() - kFrameRoom.width()), std::max(1, available.height() - kFrameRoom.height()));
}

int Theme::px(double points) {
    if (points == 0) return 0;
    const int value = static_cast<int>(std::lround(points * scale()));
    return points > 0 ? std::max(1, value) : value;
}

QFont Theme::systemFont(double points, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(points * desktopPoints() / kBodyPoints);
    f.setWeight(weight);
    return f;
}

QFont Theme::font(TextStyle style, QFont::Weight weight) {
    double points = kBodyPoints;
    QFont::Weight styleWeight = QFont::Normal;
    switch (style) {
        case TextStyle::largeTitle: points = 26; break;
        case TextStyle::title1: points = 22; break;
        case TextStyle::title2: points = 17; break;
        case TextStyle::title3: points = 15; break;
        case TextStyle::headline: points = 13; styleWeight = QFont::DemiBold; break;
        case TextStyle::body: points = 13; break;
        case TextStyle::callout: points = 12; break;
        case TextStyle::subheadline: points = 11; break;
        case TextStyle::footnote: points = 10; break;
        case TextStyle::caption: points = 10; break;
    }
    return systemFont(points, weight != QFont::Normal ? weight : styleWeight);
}

void Theme::setTextColor(QWidget* widget, Role role) { setTextColor(widget, color(role, widget->palette())); }

void Theme::setTextColor(QWidget* widget, const QColor& c) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    widget->setPalette(p);
}

void Theme::setBackground(QWidget* widget, Role role) {
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color(role, p));
    widget->setPalette(p);
}

void Theme::styleProminent(QAbstractButton* button, Role tint, double vertical, double horizontal, double leadingRoom) {
    const QColor fill = color(tint);
    button->setStyleSheet(QString("QAbstractButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                  " padding: %4px %5px %4px %10px; }"
                                  "QAbstractButton:hover { background: %6; }"
                                  "QAbstractButton:pressed { background: %7; }"
                                  "QAbstractButton:disabled { background: %8; color: %9; }")
                              .arg(css(tint), css(Role::onAccent))
                              .arg(px(6))
                              .arg(px(vertical))
                              .arg(px(horizontal))
                              // Disabled: the window's text faded on a faint grey, which reads as
                              // disabled on a light and on a dark background alike.
                              .arg(fill.lighter(108).name(), fill.darker(112).name(), css(Role::gray, 0.25),
                                   css(Role::primaryText, 0.32))
                              .arg(px(horizontal + leadingRoom)));
}

void Theme::styleDialog(QDialog* dialog, QAbstractButton* mainButton) {
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, color(Role::primaryLightBackground));
    palette.setColor(QPalette::WindowText, color(Role::primaryText));
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button == mainButton) styleProminent(button);
        else styleBordered(button);
    }
    // The title in the window manager's bold title font, with room for its buttons either side.
    QFont title = dialog->font();
    title.setBold(true);
    const int titleWidth = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) + px(160);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    else
        dialog->setMinimumWidth(std::max(dialog->minimumWidth(), titleWidth));
}

void Theme::styleBordered(QAbstractButton* button, Role tint, double vertical, double horizontal) {
    button->setStyleSheet(QString("QAbstractButton { background: %1; color: %2; border: 1px solid %3;"
                                  " border-radius: %4px; padding: %5px %6px; }"
                                  "QAbstractButton:hover { background: %7; }"
                                  "QAbstractButton:pressed { background: %8; }"
                                  "QAbstractButton:disabled { color: %9; border-color: %10; background: transparent; }")
                              .arg(css(tint, 0.08), css(tint), css(tint, 0.35))
                              .arg(px(6))
                              .arg(px(vertical))
                              .arg(px(horizontal))
                              .arg(css(tint, 0.14), css(tint, 0.22), css(Role::secondaryText), css(Role::separator)));
}

void Theme::styleLink(QAbstractButton* button, Role tint) {
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QAbstractButton { background: transparent; color: %1; border: none; padding: 2px 0px; }"
                                  "QAbstractButton:hover { color: %2; }"
                                  "QAbstractButton:disabled { color: %3; }")
                              .arg(css(tint), color(tint).darker(120).name(), css(Role::secondaryText)));
}

}  // namespace zd
