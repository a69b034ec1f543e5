#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <cmath>

#include "look/look_font.h"
#include "support/qt_app.h"
#include "ui/switch_control.h"
#include "ui/theme.h"

namespace zd {
namespace {

using Role = Theme::Role;

QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x2E));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x22));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    return p;
}

// WCAG relative luminance and contrast ratio of a colour drawn over an opaque background.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
QColor over(const QColor& c, const QColor& background) {
    const double a = c.alphaF();
    return QColor::fromRgbF(static_cast<float>(c.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(c.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(c.blueF() * a + background.blueF() * (1 - a)));
}
double contrast(const QColor& text, const QColor& background) {
    const double a = luminance(over(text, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

void clickAt(QWidget* w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        const std::string mismatch = test::lookFontMismatch();
        ASSERT_TRUE(mismatch.empty()) << mismatch;
    }
};

TEST_F(ThemeTest, EveryNamedColourResolvesInTheLightAndTheDarkScheme) {
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        const char* scheme = Theme::isDark(palette) ? "dark" : "light";
        for (Role role : Theme::allRoles) {
            EXPECT_TRUE(Theme::color(role, palette).isValid()) << Theme::roleName(role) << " in the " << scheme << " scheme";
        }
        for (const char* name : {"AccentColor", "AccentColorSecondary", "DarkNavy", "PrimaryLightBackground"})
            EXPECT_TRUE(Theme::named(name, palette).isValid()) << name << " in the " << scheme << " scheme";
        EXPECT_FALSE(Theme::named("NoSuchColour", palette).isValid());
    }
    EXPECT_TRUE(Theme::isDark(darkPalette()));
    EXPECT_FALSE(Theme::isDark(lightPalette()));
    // The named colours have a form of their own for the dark scheme.
    EXPECT_NE(Theme::named("DarkNavy", lightPalette()), Theme::named("DarkNavy", darkPalette()));
    EXPECT_NE(Theme::named("PrimaryLightBackground", lightPalette()),
              Theme::named("PrimaryLightBackground", darkPalette()));
    // On a dark desktop the windows' background is the desktop's own, not a navy of their own
    // beside its grey.
    EXPECT_EQ(Theme::named("PrimaryLightBackground", darkPalette()), darkPalette().color(QPalette::Window));
}

TEST_F(ThemeTest, TextsStayReadableOnTheWindowBackgroundsOfBothSchemes) {
    struct Case {
        Role text;
        double minimum;  // body text 4.5, headings, tints and large symbols 3
    };
    const Case cases[] = {{Role::primaryText, 4.5}, {Role::secondaryText, 3}, {Role::darkNavy, 4.5},
                          {Role::accent, 3},        {Role::accentSecondary, 3}, {Role::error, 3}};
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        const char* scheme = Theme::isDark(palette) ? "dark" : "light";
        for (Role background : {Role::primaryLightBackground, Role::controlBackground}) {
            const QColor back = Theme::color(background, palette);
            for (const Case& c : cases) {
                EXPECT_GE(contrast(Theme::color(c.text, palette), back), c.minimum)
                    << Theme::roleName(c.text) << " on " << Theme::roleName(background) << " in the " << scheme
                    << " scheme";
            }
        }
        // White on the accent fill of the prominent buttons.
        EXPECT_GE(contrast(Theme::color(Role::onAccent, palette), Theme::color(Role::accent, palette)), 3) << scheme;
    }
}

// A disabled main action must look disabled in both schemes: its label fades into its fill, while
// the enabled one stands out (in a dark scheme white on grey read as enabled).
TEST_F(ThemeTest, ADisabledProminentButtonLooksDisabledInBothSchemes) {
    const QPalette saved = QApplication::palette();
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        const char* scheme = Theme::isDark(palette) ? "dark" : "light";
        QApplication::setPalette(palette);
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setAutoFillBackground(true);
        auto* button = new QPushButton("Next", &window);
        Theme::styleProminent(button);
        button->resize(button->sizeHint());
        window.resize(button->size());
        window.show();
        // The label's strongest contrast against the fill at the button's left edge.
        auto labelContrast = [&] {
            const QImage image = window.grab().toImage();
            const QColor fill = image.pixelColor(Theme::px(4), image.height() / 2);
            double strongest = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
                    strongest = std::max(strongest, contrast(image.pixelColor(x, y), fill));
            return strongest;
        };
        EXPECT_GE(labelContrast(), 3.0) << "enabled, " << scheme;
        button->setEnabled(false);
        EXPECT_LT(labelContrast(), 2.5) << "disabled, " << scheme;
    }
    QApplication::setPalette(saved);
}

TEST_F(ThemeTest, OneTypeScaleFollowsTheDesktopFont) {
    const QFont saved = QApplication::font();
    for (double points : {9.0, 10.0, 13.5}) {
        QFont desktop = saved;
        desktop.setPointSizeF(points);
        QApplication::setFont(desktop);
        Theme::reset();
        // The body style is the desktop's font; every other style keeps its ratio to it.
        EXPECT_DOUBLE_EQ(Theme::font(TextStyle::body).pointSizeF(), points);
        EXPECT_DOUBLE_EQ(Theme::font(TextStyle::largeTitle).pointSizeF(), points * 2);
        EXPECT_DOUBLE_EQ(Theme::systemFont(14).pointSizeF(), points * 14 / 13);
        EXPECT_EQ(Theme::font(TextStyle::headline).weight(), QFont::DemiBold);
        // Lengths of the layouts grow with the font: at 13 pixels of body text a point is a pixel.
        const double bodyPixels = points * QApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
        EXPECT_EQ(Theme::px(600), static_cast<int>(std::lround(600 * std::clamp(bodyPixels / 13, 0.75, 2.5))));
        EXPECT_EQ(Theme::px(0), 0);
        EXPECT_GE(Theme::px(0.5), 1);
    }
    QApplication::setFont(saved);
    Theme::reset();
}

TEST_F(ThemeTest, TheSwitchIsACheckBoxDrawnAsASwitch) {
    SwitchControl toggle;
    int toggled = 0;
    QObject::connect(&toggle, &QCheckBox::toggled, [&] { ++toggled; });
    toggle.resize(toggle.sizeHint());
    EXPECT_EQ(toggle.sizeHint(), QSize(Theme::px(38), Theme::px(22)));
    EXPECT_TRUE(toggle.text().isEmpty());
    // Anywhere on the track switches it, not only on a check mark's box.
    clickAt(&toggle, QPoint(toggle.width() - 2, toggle.height() / 2));
    EXPECT_TRUE(toggle.isChecked());
    clickAt(&toggle, QPoint(2, toggle.height() / 2));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggled, 2);
    toggle.setChecked(true);  // set by the program: no click needed
    EXPECT_EQ(toggled, 3);
}

}  // namespace
}  // namespace zd
