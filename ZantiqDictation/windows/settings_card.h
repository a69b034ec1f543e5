#pragma once

#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

namespace zd {

// A card of the settings pages: its content padded by 16 on a filled rounded rectangle (radius 8)
// outlined by a thin line.
class SettingsCard : public QWidget {
public:
    // Invalid colours take the control background and the separator colour.
    explicit SettingsCard(QColor fill = QColor(), QColor line = QColor(), int spacing = 16, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return layout_; }
    void setColors(QColor fill, QColor line);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    QColor fill_;
    QColor line_;
};

}  // namespace zd
