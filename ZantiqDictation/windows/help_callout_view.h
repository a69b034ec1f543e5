#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace zd {

// The kinds of boxes in a help article; each has its colour, symbol and label.
enum class CalloutType { info, tip, warning };

// A tinted box with a coloured bar on its left, a header (symbol and label) and bulleted lines.
class HelpCalloutView : public QWidget {
public:
    HelpCalloutView(CalloutType type, QStringList content, QWidget* parent = nullptr);

    static QColor color(CalloutType type);
    static QString symbolName(CalloutType type);
    static QString label(CalloutType type);

    CalloutType type() const { return type_; }
    const QStringList& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CalloutType type_;
    QStringList content_;
};

}  // namespace zd
