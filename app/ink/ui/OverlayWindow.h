#pragma once
// One screen's ink window: transparent, click-through, above every other
// window, on every desktop and never focused. It is mapped only while it
// holds ink, so an idle screen carries no extra window at all.

#include <QWidget>

#include "app/ink/InkPen.h"
#include "app/ink/ui/DrawView.h"

class QScreen;

namespace lumra {

class OverlayWindow : public QWidget, public PenSurface {
public:
    // `shaped`: nothing composites translucent windows, so the window is cut
    // to the ink's shape instead.
    OverlayWindow(QScreen* screen, bool shaped);

    DrawView* view() const { return view_; }

    bool containsRoot(double x, double y) const override;
    void orderFront() override;
    void beginStroke(double x, double y, double at) override { view_->beginStroke({x, y}, at); }
    void extendStroke(double x, double y) override { view_->extendStroke({x, y}); }
    void endStroke(double at) override { view_->endStroke(at); }
    bool undo() override { return view_->undo(); }
    void clear() override { view_->clear(); }
    bool hasInk() const override { return view_->hasInk(); }
    void resetFadeClock() override { view_->resetFadeClock(); }
    std::uint32_t windowID() const override { return id_; }

    // On a Wayland session the overlay is a layer of the compositor over its
    // whole screen, shown all along with an empty input region: it takes the
    // pointer only while the pen is held. Its ink can be hidden for a moment
    // (while the screen is copied).
    bool layered() const { return layered_; }
    void setTakesPointer(bool take);
    void setVeiled(bool veiled);

private:
    void follow();

    DrawView* view_;
    bool shaped_;
    bool layered_ = false;
    std::uint32_t id_ = 0;
};

}  // namespace lumra
