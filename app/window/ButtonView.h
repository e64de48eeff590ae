#pragma once
// The app's pressable, keyboard-focusable plain view: its action runs on Return,
// Space or keypad Enter while it has focus (Tab gives it focus, a click never
// does) and on an accessibility press. Subclasses add the click they need.

#include <QWidget>
#include <functional>

#include "app/window/Pressable.h"

namespace lumra {

class ButtonView : public QWidget, public Pressable {
public:
    ButtonView(const QString& label, std::function<void()> action, QWidget* parent = nullptr);

    void press();
    double focusRadius() const { return focusRadius_; }
    void setFocusRadius(double radius) { focusRadius_ = radius; }
    virtual QRect focusRect() const { return rect(); }

    QString accessibleLabel() const override { return label_; }
    bool accessibilityPress() override {
        press();
        return true;
    }

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    // Subclasses call it last in their paint.
    void paintFocusRing(class QPainter& p) const;

private:
    QString label_;
    std::function<void()> action_;
    double focusRadius_ = 8;
};

// An entry of the sidebar: an icon and a title, showing selection and hover.
// Acts on a release inside it; dragging off cancels.
class SidebarRow : public ButtonView {
public:
    SidebarRow(const QString& title, const std::string& icon, std::function<void()> action,
               const QColor& selectedFill = QColor());

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    const QString& title() const { return title_; }
    // The row's present fill: the selected fill, the hover well or none.
    QColor currentFill() const;
    QColor currentTextColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString title_;
    QImage icon_;
    QColor selectedFill_;
    bool selected_ = false;
    bool hovered_ = false;
};

// A small chevron-and-title row that leads back to a page: in the sidebar
// (semibold white title, spoken "Back") or in a pane (medium dimmed title,
// spoken "Back to <title>").
class BackRow : public ButtonView {
public:
    static constexpr int chevronInset = 3;
    BackRow(const QString& title, bool inPane, std::function<void()> action);

    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override;
    QRect focusRect() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRect slotRect() const;
    QString title_;
    bool inPane_;
    QImage chevron_;
    bool hovered_ = false;
};

}  // namespace lumra
