#pragma once
// The root view of a page: calls the page back after every layout pass, so a
// page can fit sizes that depend on its own size.

#include <QWidget>
#include <functional>

namespace lumra {

class PageView : public QWidget {
public:
    explicit PageView(QWidget* parent = nullptr) : QWidget(parent) {}
    std::function<void()> onLayout;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (onLayout) onLayout();
    }
};

}  // namespace lumra
