#pragma once

#include <QFont>

namespace zd {

// The text styles the windows name (large title, title 2, ...), as fonts of this desktop: the
// application font at fixed sizes, so every window draws a style the same way.
class TextStyle {
public:
    enum Style { largeTitle, title2, title3, headline, body, callout, subheadline, caption };

    static QFont font(Style style) {
        QFont f;
        switch (style) {
            case largeTitle: f.setPointSizeF(24); break;
            case title2: f.setPointSizeF(17); break;
            case title3: f.setPointSizeF(14); break;
            case headline: f.setPointSizeF(12); f.setWeight(QFont::DemiBold); break;
            case body: f.setPointSizeF(12); break;
            case callout: f.setPointSizeF(11); break;
            case subheadline: f.setPointSizeF(10.5); break;
            case caption: f.setPointSizeF(9.5); break;
        }
        return f;
    }
    static QFont system(double size, QFont::Weight weight = QFont::Normal) {
        QFont f;
        f.setPointSizeF(size);
        f.setWeight(weight);
        return f;
    }
};

}  // namespace zd
