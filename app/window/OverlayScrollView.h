#pragma once
// The vertical scroll view of the scrolling pages and the scrolling group card:
// borderless and transparent, with a thin painted scroller that floats over the
// content and hides when there is nothing to scroll. A gutter on the right keeps
// the content clear of the scroller, which then runs inside the gutter.

#include <QScrollArea>
#include <QScrollBar>

namespace lumra {

// The knob shows while the list moves or the pointer is over it, and fades out
// once both have rested for `holdSeconds` (over `fadeSeconds`), as overlay
// scrollers do; a scroll or the pointer brings it back at once.
class OverlayScroller : public QScrollBar {
public:
    static constexpr double holdSeconds = 1.0, fadeSeconds = 0.3;

    explicit OverlayScroller(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {10, 40}; }
    // 0 (gone) to 1 (fully shown), from the clock.
    double knobAlpha() const;
    // Shows the knob again and restarts its rest.
    void wake();

    // Stands in for a hidden scroll bar: takes its range, page and value,
    // moves it back, and shows only while there is something to scroll.
    void follow(QScrollBar* bar);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool hovered_ = false;
    double activeAt_ = 0;  // when the knob last moved or the pointer left it
    class QTimer* fade_ = nullptr;
};

class OverlayScrollView : public QScrollArea {
public:
    explicit OverlayScrollView(int gutter, QWidget* parent = nullptr);

    // Makes `view` the document: pinned to the top and leading edge and as wide
    // as the visible area less the gutter; its height is its own.
    void hold(QWidget* view);
    int gutter() const { return gutter_; }
    OverlayScroller* scroller() const { return scroller_; }
    // Always the overlay style, whatever is asked.
    static constexpr bool overlayStyle() { return true; }
    // Without rubber-band elasticity; Qt scroll areas have none, kept for parity.
    void setVerticalElasticity(bool) {}

protected:
    void resizeEvent(QResizeEvent*) override;
    bool viewportEvent(QEvent*) override;

private:
    void placeScroller();
    int gutter_;
    OverlayScroller* scroller_;
};

}  // namespace lumra
