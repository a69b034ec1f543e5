#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "shell/named_colors.h"
#include "ui/symbol_icon.h"
#include "ui/text_style.h"

namespace zd {

// The explanation text and the prominent button that the permission steps show while access is
// missing.
class PermissionStepLayout {
public:
    static QLabel* explanation(const QString& text, QWidget* parent) {
        auto* label = new QLabel(parent);
        label->setObjectName("permissionExplanation");
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFont(TextStyle::font(TextStyle::callout));
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        label->setFixedWidth(400);  // wraps at 400, centred
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
        return label;
    }
    static QPushButton* prominentButton(const QString& text, const QString& symbol, QWidget* parent) {
        auto* button = new QPushButton(text, parent);
        button->setIcon(SymbolIcon::icon(symbol, Qt::white));
        button->setMinimumHeight(32);
        button->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px;"
                                      " padding: 6px 16px; }")
                                  .arg(NamedColors::accentColor().name()));
        return button;
    }
};

}  // namespace zd
