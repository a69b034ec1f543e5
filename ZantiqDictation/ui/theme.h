#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSize>
#include <QString>

class QAbstractButton;
class QWidget;

class QDialog;

namespace zd {

// The text styles the windows name, from the largest to the smallest.
enum class TextStyle { largeTitle, title1, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The one place the windows take their colours, fonts and sizes from.
//
// Colours are roles: the application's named colours (accent, dark navy, ...) and the system
// colours the windows name (secondary text, separator, error red, warning orange, ...). Each has a
// light and a dark form; the form follows the palette it is asked for, so a dark desktop gets
// readable text on its own background.
//
// Type is one scale derived from the desktop's font: a layout's "13 points" (the body size) is the
// desktop's font size, and every other size keeps its ratio to it. Lengths given in points (paddings,
// frames, symbol sides) scale the same way through `px`, so a larger desktop font makes the
// windows larger instead of cutting their texts. Main thread only.
class Theme {
public:
    enum class Role {
        accent,                  // "AccentColor"
        accentSecondary,         // "AccentColorSecondary"
        darkNavy,                // "DarkNavy": headings of the wizard
        primaryLightBackground,  // "PrimaryLightBackground": window background
        primaryText,
        secondaryText,
        separator,
        controlBackground,
        onAccent,     // text and symbols drawn on an accent fill
        error,        // the system red of failure texts
        destructive,  // actions that remove or end something
        warning,      // the system orange
        gray,         // the system gray (idle segments, outlines)
    };
    static constexpr Role allRoles[] = {Role::accent,      Role::accentSecondary,   Role::darkNavy,
                                        Role::primaryLightBackground, Role::primaryText, Role::secondaryText,
                                        Role::separator,   Role::controlBackground, Role::onAccent,
                                        Role::error,       Role::destructive,       Role::warning,
                                        Role::gray};
    static const char* roleName(Role role);

    // The role's colour for `palette` (default: the application's), at `alpha` (0..1).
    static QColor color(Role role, double alpha = 1.0);
    static QColor color(Role role, const QPalette& palette, double alpha = 1.0);
    // A named colour of the application's resources ("AccentColor", ...), for `palette`'s scheme;
    // invalid for a name the resources do not have.
    static QColor named(const QString& name, const QPalette& palette);
    static bool isDark(const QPalette& palette);

    // "rgba(r, g, b, a)" of a role, for style sheets.
    static QString css(Role role, double alpha = 1.0);

    // The font of a text style, and the system font at a size given in points (both on the scale).
    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
    static QFont systemFont(double points, QFont::Weight weight = QFont::Normal);
    // Points of a layout as device-independent pixels of this desktop.
    static int px(double points);
    // A window's size given in points: as large as given, and larger in proportion when the
    // desktop's font is larger than the one the windows were laid out with, so the content fits.
    static QSize windowSize(QSize points);
    // The largest window that fits the primary screen's free area with the window manager's frame
    // around it.
    static QSize largestWindow();
    static constexpr QSize kFrameRoom{16, 48};
    static double scale();

    // Text and window colours of a widget.
    static void setTextColor(QWidget* widget, Role role);
    static void setTextColor(QWidget* widget, const QColor& color);
    static void setBackground(QWidget* widget, Role role);

    // Button styles of the windows, paddings in points: the filled, tinted main action
    // ("bordered prominent"; with `Role::destructive` the red one); the outlined secondary action
    // in the tint ("bordered"); a borderless link in the tint.
    // `leadingRoom` widens the left padding (room for a spinner placed inside the button).
    static void styleProminent(QAbstractButton* button, Role tint = Role::accent, double vertical = 5,
                               double horizontal = 16, double leadingRoom = 0);
    static void styleBordered(QAbstractButton* button, Role tint = Role::accentSecondary, double vertical = 5,
                              double horizontal = 14);
    static void styleLink(QAbstractButton* button, Role tint = Role::accent);
    // A stock dialog (a message box, a progress dialog) in the windows' look: their background,
    // `mainButton` filled with the accent and the other buttons outlined, and wide enough that
    // the window manager shows its whole title. Call once its buttons are in place.
    static void styleDialog(QDialog* dialog, QAbstractButton* mainButton = nullptr);

    // Forgets the computed scale (a test that changes the application font).
    static void reset();
};

}  // namespace zd
