#include "app/window/Stack.h"

namespace lumra {

Stack::Stack(Qt::Orientation orientation, int spacing, QWidget* parent)
    : QWidget(parent),
      box_(new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(spacing);
}

void Stack::setOrientation(Qt::Orientation orientation) {
    box_->setDirection(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void Stack::append(QWidget* view, Qt::Alignment alignment) { box_->addWidget(view, 0, alignment); }

void Stack::clear() {
    while (QLayoutItem* item = box_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
            w->setParent(nullptr);
        }
        delete item;
    }
}

std::vector<QWidget*> Stack::arranged() const {
    std::vector<QWidget*> views;
    for (int i = 0; i < box_->count(); ++i)
        if (QWidget* w = box_->itemAt(i)->widget()) views.push_back(w);
    return views;
}

}  // namespace lumra
