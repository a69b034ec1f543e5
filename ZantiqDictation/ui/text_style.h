#pragma once

#include <QFont>

namespace zd {

// The text styles the windows name (large title, title 2, ...), as fonts of this desktop: the
// application font at fixed sizes, so every window draws a style the same way. Sizes are in
// pixels, the unit the layouts' figures are given in.
class TextStyle {
public:
    enum Style { largeTitle, title2, title3, headline, body, callout, subheadline, caption };

    static QFont font(Style style) {
        QFont f;
        switch (style) {
            case largeTitle: f.setPixelSize(26); break;
            case title2: f.setPixelSize(17); break;
            case title3: f.setPixelSize(15); break;
            case headline: f.setPixelSize(13); f.setWeight(QFont::DemiBold); break;
            case body: f.setPixelSize(13); break;
            case callout: f.setPixelSize(12); break;
            case subheadline: f.setPixelSize(11); break;
            case caption: f.setPixelSize(10); break;
        }
        return f;
    }
    static QFont system(double size, QFont::Weight weight = QFont::Normal) {
        QFont f;
        f.setPixelSize(static_cast<int>(size + 0.5));
        f.setWeight(weight);
        return f;
    }
};

}  // namespace zd
