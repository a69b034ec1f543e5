/*
 * Draws a tinted callout box for help articles. Three static lookups map a CalloutType to its
 * tint, symbol name and header text. The constructor uses them to lay out a header row and one
 * bulleted, word-wrapped line per content string. paintEvent draws the rounded background, the
 * outline and the left bar in the same tint. Layout and painting share the bar width: the row's
 * left margin reserves exactly the Theme::px(3) that paintEvent fills.
 */
#include "windows/help_callout_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "windows/view_style.h"

namespace zd {

QColor HelpCalloutView::color(CalloutType type) {
    switch (type) {
        case CalloutType::info: return Theme::color(Theme::Role::accentSecondary);
        case CalloutType::tip: return Theme::color(Theme::Role::accent);
        case CalloutType::warning: return Theme::color(Theme::Role::warning);
    }
    // A value outside the three enumerators falls back to the accent tint, the one tip uses.
    return Theme::color(Theme::Role::accent);
}

QString HelpCalloutView::symbolName(CalloutType type) {
    switch (type) {
        case CalloutType::info: return "info.circle";
        case CalloutType::tip: return "sparkles";
        case CalloutType::warning: return "exclamationmark.triangle";
    }
    // A value outside the enumerators falls back to the info symbol.
    return "info.circle";
}

QString HelpCalloutView::label(CalloutType type) {
    switch (type) {
        case CalloutType::info: return "Info";
        case CalloutType::tip: return "Tips";
        case CalloutType::warning: return "Warning";
    }
    // A value outside the enumerators falls back to the "Info" header.
    return "Info";
}

HelpCalloutView::HelpCalloutView(CalloutType type, QStringList content, QWidget* parent)
    : QWidget(parent), type_(type), content_(std::move(content)) {
    const QColor tint = color(type_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Theme::px(3), 0, 0, 0);  // room for the bar, painted below
    row->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(Theme::px(16), Theme::px(16), Theme::px(16), Theme::px(16));
    column->setSpacing(Theme::px(8));
    auto* header = new QHBoxLayout;
    header->setSpacing(Theme::px(6));
    header->addWidget(ViewStyle::symbolLabel(symbolName(type_), 14, tint));
    auto* title = new QLabel(label(type_));
    title->setObjectName("calloutLabel");
    title->setFont(Theme::systemFont(14, QFont::DemiBold));
    Theme::setTextColor(title, tint);
    header->addWidget(title);
    header->addStretch();
    column->addLayout(header);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(Theme::px(6));
    // An empty content list leaves a box with its header only.
    for (const QString& line : content_) {
        auto* lineRow = new QHBoxLayout;
        lineRow->setSpacing(Theme::px(6));
        auto* bullet = new QLabel(ViewStyle::localized("•"));
        bullet->setFont(Theme::systemFont(14));
        Theme::setTextColor(bullet, Theme::color(Theme::Role::secondaryText));
        // Top alignment keeps the bullet level with the first line when the text beside it wraps.
        lineRow->addWidget(bullet, 0, Qt::AlignTop);
        auto* text = new QLabel(line);
        text->setObjectName("calloutLine");
        // Plain text makes a tip line containing markup-like characters show literally instead of
        // being parsed as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(Theme::systemFont(14));
        Theme::setTextColor(text, Theme::color(Theme::Role::secondaryText));
        lineRow->addWidget(text, 1, Qt::AlignTop);
        lines->addLayout(lineRow);
    }
    column->addLayout(lines);
    row->addLayout(column, 1);
}

void HelpCalloutView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = color(type_);
    QPainterPath box;
    // The quarter-pixel inset keeps the 0.5-wide outline, which is stroked on the path's edge,
    // inside the widget so it is not cut off.
    box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), Theme::px(8), Theme::px(8));
    QColor fill = tint;
    // The fill is the tint at 10% alpha and the outline the tint at 20%, so the box reads as a
    // faint wash of the type's colour.
    fill.setAlphaF(0.1);
    painter.fillPath(box, fill);
    QColor line = tint;
    line.setAlphaF(0.2);
    painter.setPen(QPen(line, 0.5));
    painter.drawPath(box);
    // The clip is saved and restored so that only the bar is clipped to the rounded path; this
    // lets the bar's left corners follow the box's rounding.
    painter.save();
    painter.setClipPath(box);
    painter.fillRect(QRect(0, 0, Theme::px(3), height()), tint);
    painter.restore();
}

}  // namespace zd
