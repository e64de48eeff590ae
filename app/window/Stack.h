#pragma once
// A stack of views: a widget whose box layout arranges its views in one
// direction, the shape every page builder fills.

#include <QBoxLayout>
#include <QWidget>
#include <vector>

namespace lumra {

class Stack : public QWidget {
public:
    explicit Stack(Qt::Orientation orientation = Qt::Vertical, int spacing = 0, QWidget* parent = nullptr);
    QBoxLayout* box() const { return box_; }
    void setOrientation(Qt::Orientation orientation);
    void setSpacing(int spacing) { box_->setSpacing(spacing); }
    // Appends a view; in a vertical stack it spans the stack's width.
    void append(QWidget* view, Qt::Alignment alignment = {});
    void appendStretch() { box_->addStretch(1); }
    // Removes every arranged view from the stack and deletes it.
    void clear();
    std::vector<QWidget*> arranged() const;

private:
    QBoxLayout* box_;
};

}  // namespace lumra
