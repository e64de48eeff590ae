#pragma once
// The drawn on/off switch of the settings, dictionary and shaping pages. It flips
// on the mouse-down itself (also in an inactive window), from the keyboard when
// focused by Tab, and through accessibility; a disabled switch does none of it.

#include <QWidget>
#include <functional>

namespace lumra {

class FirstMouseSwitch : public QWidget {
public:
    enum class State { off, on, mixed };

    explicit FirstMouseSwitch(QWidget* parent = nullptr);

    State state() const { return state_; }
    // Redraws; tells accessibility when the value changed.
    void setState(State state);
    // Run after every flip by the user, with the switch. Without one nothing is sent.
    std::function<void(FirstMouseSwitch&)> action;

    // The accessibility press: flips an enabled switch and answers true; a
    // disabled switch does nothing and answers false.
    bool accessibilityPress();
    // 1 when on, 0 otherwise (mixed included).
    int accessibilityValue() const { return state_ == State::on ? 1 : 0; }

    QSize sizeHint() const override { return {34, 20}; }
    QSize minimumSizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;

private:
    bool flip();
    State state_ = State::off;
};

}  // namespace lumra
