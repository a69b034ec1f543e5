#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace zd {

// The frame every preferences tab shares: a title over a wrapping description, then a scrolling
// column of cards on the control background.
class PreferencesPage : public QWidget {
public:
    PreferencesPage(const QString& title, const QString& description, QWidget* parent = nullptr);

    // The header's column (title and description), for a tab that adds a row under them.
    QVBoxLayout* header() const { return header_; }
    // The scrolling column; cards go here.
    QVBoxLayout* body() const { return body_; }
    QLabel* titleLabel() const { return title_; }

private:
    QVBoxLayout* header_;
    QVBoxLayout* body_;
    QLabel* title_;
};

}  // namespace zd
