#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSet>

#include "ui/symbol_icon.h"
#include "windows/help_callout_view.h"
#include "windows/help_page.h"
#include "windows_fixture.h"
#include "support/each_row.h"

namespace zd {
namespace {

struct Coverage {
    int opaque = 0;      // pixels with any coverage
    int offColour = 0;   // well-covered pixels whose colour is not the tint
};

// Counts the covered pixels of `image` and those whose (unpremultiplied) colour is not `tint`.
Coverage coverage(const QImage& image, const QColor& tint) {
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            if (px.alpha() < 16) continue;
            ++c.opaque;
            // Faint edge pixels carry too little colour to compare once premultiplied.
            if (px.alpha() >= 96 && (std::abs(px.red() - tint.red()) > 8 || std::abs(px.green() - tint.green()) > 8 ||
                std::abs(px.blue() - tint.blue()) > 8))
                ++c.offColour;
        }
    }
    return c;
}

TEST(SymbolIcon, EverySymbolOfTheTableIsABundledGlyphDrawnInItsTintAtBothPixelRatios) {
    test::qtApp();
    const QStringList names = SymbolIcon::names();
    ASSERT_GE(names.size(), 30) << "the symbol table is missing from the resources";
    const QColor red(220, 30, 40), blue(20, 60, 230);
    QSet<QByteArray> drawings;
    for (const QString& name : names) test::row(name.toStdString(), [&] {
        const auto glyph = SymbolIcon::glyph(name);
        ASSERT_TRUE(glyph);
        EXPECT_TRUE(QFile::exists(glyph->file)) << glyph->file.toStdString();
        if (!glyph->innerFile.isEmpty()) {
            EXPECT_TRUE(QFile::exists(glyph->innerFile));
        }
        for (const qreal dpr : {1.0, 2.0}) {
            const QPixmap pixmap = SymbolIcon::pixmap(name, red, 24, dpr);
            EXPECT_EQ(pixmap.size(), QSize(24, 24) * dpr);
            EXPECT_EQ(pixmap.devicePixelRatio(), dpr);
            const QImage image = pixmap.toImage();
            const Coverage inRed = coverage(image, red);
            // A real glyph covers a fair part of its square, and only in the tint.
            EXPECT_GT(inRed.opaque, image.width() * image.height() / 20);
            EXPECT_EQ(inRed.offColour, 0);
            const Coverage inBlue = coverage(SymbolIcon::pixmap(name, blue, 24, dpr).toImage(), blue);
            EXPECT_EQ(inBlue.opaque, inRed.opaque);
            EXPECT_EQ(inBlue.offColour, 0);
        }
        // No two symbols draw alike: nothing falls back to a shared stand-in.
        const QImage image = SymbolIcon::pixmap(name, Qt::black, 32, 1.0).toImage();
        drawings.insert(QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
            QCryptographicHash::Sha256));
    });
    EXPECT_EQ(drawings.size(), names.size());
}

TEST(SymbolIcon, TheWindowsSymbolNamesAreInTheTable) {
    test::qtApp();
    for (const auto page : HelpPage::allCases())
        EXPECT_TRUE(SymbolIcon::glyph(QString::fromUtf8(HelpPage(page).icon()))) << HelpPage(page).icon();
    for (const auto type : {CalloutType::info, CalloutType::tip, CalloutType::warning})
        EXPECT_TRUE(SymbolIcon::glyph(HelpCalloutView::symbolName(type))) << HelpCalloutView::symbolName(type).toStdString();
}

TEST(SymbolIcon, TheIconIsTintedPerModeAndRenderedAtThePixelRatio) {
    test::qtApp();
    const QColor accent(59, 111, 245), white(Qt::white);
    const QIcon icon = SymbolIcon::icon("gear", accent, white);
    ASSERT_FALSE(icon.isNull());

    const QImage normal = icon.pixmap(QSize(20, 20), 1.0, QIcon::Normal).toImage();
    EXPECT_EQ(coverage(normal, accent).offColour, 0);
    EXPECT_EQ(coverage(icon.pixmap(QSize(20, 20), 1.0, QIcon::Selected).toImage(), white).offColour, 0);
    EXPECT_GT(coverage(icon.pixmap(QSize(20, 20), 1.0, QIcon::Selected).toImage(), white).opaque, 0);

    // Disabled: the same shape, faded.
    const QImage disabled = icon.pixmap(QSize(20, 20), 1.0, QIcon::Disabled).toImage();
    int normalAlpha = 0, disabledAlpha = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            normalAlpha = std::max(normalAlpha, normal.pixelColor(x, y).alpha());
            disabledAlpha = std::max(disabledAlpha, disabled.pixelColor(x, y).alpha());
        }
    EXPECT_GE(normalAlpha, 240);
    EXPECT_LT(disabledAlpha, normalAlpha / 2);
    EXPECT_GT(disabledAlpha, 0);

    // At a pixel ratio of 2 the glyph is drawn with twice the pixels, not enlarged from 20 x 20:
    // an enlarged picture has its pixels in identical 2 x 2 blocks.
    const QImage sharp = icon.pixmap(QSize(20, 20), 2.0).toImage();
    ASSERT_EQ(sharp.size(), QSize(40, 40));
    const QImage enlarged = normal.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .convertToFormat(sharp.format());
    EXPECT_NE(sharp, enlarged);
}

TEST(SymbolIcon, ACutGlyphLeavesItsInnerShapeTransparent) {
    test::qtApp();
    const QImage image = SymbolIcon::pixmap("arrow.clockwise.circle.fill", Qt::black, 48, 1.0).toImage();
    int holes = 0;
    for (int y = 14; y < 34; ++y)
        for (int x = 14; x < 34; ++x)
            if (image.pixelColor(x, y).alpha() == 0) ++holes;
    EXPECT_GT(holes, 20);                            // the arrow is punched out of the disc
    EXPECT_EQ(image.pixelColor(24, 6).alpha(), 255);  // and the disc is still there around it
}

TEST(SymbolIcon, AnUnknownNameDrawsNothing) {
    test::qtApp();
    EXPECT_TRUE(SymbolIcon::icon("no.such.symbol", Qt::black).isNull());
    const QImage image = SymbolIcon::pixmap("no.such.symbol", Qt::black, 16, 1.0).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(coverage(image, Qt::black).opaque, 0);
}

TEST(ProviderMarks, TheGoogleMarkHasItsFourColours) {
    test::qtApp();
    const QImage image = QIcon(":/images/GoogleIcon.svg").pixmap(QSize(48, 48), 1.0).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    for (const QColor brand : {QColor("#4285F4"), QColor("#34A853"), QColor("#FBBC05"), QColor("#EA4335")}) {
        const Coverage c = coverage(image, brand);
        EXPECT_GT(c.opaque - c.offColour, 40) << brand.name().toStdString();
    }
}

}  // namespace
}  // namespace zd
