#pragma once
// The centred message a page shows when it has nothing to list: a round badge
// with an icon, a short title and a dimmed text whose lines are balanced (two
// lines of about equal length rather than a long and a short one). The mouse
// passes through it.

#include <QWidget>

#include "app/window/Label.h"
#include "app/window/TextBlock.h"

namespace lumra {

class EmptyState : public QWidget {
public:
    EmptyState(const std::string& icon, const QString& title, const QString& text, int width);

    QString text() const { return body_->text(); }
    void setText(const QString& text);
    // The width the text wraps at after balancing.
    double wrapWidth() const { return body_->wrapWidth(); }
    int widest() const { return widest_; }
    // Adds it to the page, centred in the page less 20 on the right and 64 at the bottom.
    void place(QWidget* page);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void recentre();
    QImage icon_;
    Label* title_;
    TextBlock* body_;
    int widest_;
    QWidget* page_ = nullptr;
};

}  // namespace lumra
