#pragma once
// The orb's clickable body: turns the mouse into a press, a click, a drag of
// the whole orb, a secondary click and hover changes. It decides nothing about
// captures. Positions are the pointer's global position at each event.

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace lumra {

class SphereShell : public QWidget {
public:
    explicit SphereShell(QWidget* parent = nullptr);

    std::function<void()> onDown;
    std::function<void()> onUp;
    std::function<void()> onDragBegan;
    std::function<void(QPointF)> onDrag;
    std::function<void()> onDragEnded;
    std::function<void()> onHover;
    std::function<void()> onSecondary;

    bool acceptsSpeakClicks = true;
    bool allowsMove = true;
    bool hovered = false;

    // The gesture steps, public so tests can drive them with exact points.
    void beginPress(QPointF screen);
    void considerDrag(QPointF screen);
    void finishUp();
    // A press from assistive technology: refused while clicks are off or a
    // pointer press is under way.
    bool accessibilityPress();
    bool pressing() const { return downScreen_.has_value(); }
    void setHovered(bool inside);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::optional<QPointF> downScreen_;
    bool dragging_ = false;
    bool moveArmed_ = false;
    bool moved_ = false;
    bool pressCounts_ = false;
    bool secondaryPress_ = false;
};

// The orb panel's content: never takes a click itself, only its children do.
class SphereContent : public QWidget {
public:
    explicit SphereContent(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

}  // namespace lumra
