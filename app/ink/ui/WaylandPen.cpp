#include "app/ink/ui/WaylandPen.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include "app/ink/InkPen.h"
#include "app/ink/ui/OverlayWindow.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

WaylandPen& WaylandPen::shared() {
    static auto* pen = new WaylandPen(InkPen::shared());
    return *pen;
}

WaylandPen::WaylandPen(InkPen& pen) : now([] { return Clock::now(); }), pen_(pen) {}

WaylandPen::~WaylandPen() { *alive_ = false; }

void WaylandPen::toPen(std::function<void(InkPen&)> step) {
    // The pointer's events and the screens' changes come from the toolkit's
    // loop, not a main-queue task, and the pen tells the engine of ink
    // activity: the step hops to the main queue, in order with the others.
    if (Queue::onMain()) {
        step(pen_);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    Queue::main().async([this, alive, step = std::move(step)] {
        if (auto a = alive.lock(); a && *a) step(pen_);
    });
}

void WaylandPen::setOverlays(const std::vector<std::shared_ptr<OverlayWindow>>& overlays) {
    // The screens changed under a held pen: the stroke ends with its overlay.
    if (drawing_) {
        drawing_ = false;
        toPen([](InkPen& p) { p.penEnd(); });
    }
    overlays_.clear();
    for (auto& o : overlays) {
        o->installEventFilter(this);
        o->setTakesPointer(held_);
        overlays_.push_back(o);
    }
}

void WaylandPen::start() {
    if (held_) return;
    // The release's command overtook its press's (each runs in a process of
    // its own): a quick tap, held for no time, so the clicks are not kept.
    if (stopAlone_ && now() - *stopAlone_ < overtaken) {
        stopAlone_.reset();
        Log::write("pen: a release came before its press");
        return;
    }
    held_ = true;
    Log::write("pen: held");
    for (auto& w : overlays_)
        if (auto o = w.lock()) o->setTakesPointer(true);
}

void WaylandPen::stop() {
    if (!held_) {
        stopAlone_ = now();
        return;
    }
    held_ = false;
    if (drawing_) {
        drawing_ = false;
        toPen([](InkPen& p) { p.penEnd(); });
    }
    for (auto& w : overlays_)
        if (auto o = w.lock()) o->setTakesPointer(false);
    Log::write("pen: let go");
}

bool WaylandPen::isCommand(const std::string& name) {
    return name == "pen-start" || name == "pen-stop" || name == "pen-undo" || name == "pen-clear";
}

std::string WaylandPen::command(const std::string& name) {
    if (!isCommand(name)) return "error: unknown command";
    if (overlays_.empty()) return "error: on this desktop the pen is the draw key, held while drawing";
    bool layered = false;
    for (auto& w : overlays_)
        if (auto o = w.lock(); o && o->layered()) layered = true;
    // Without a layer shell (GNOME) no overlay can take the pointer over other apps.
    if (!layered) return "error: this desktop lets no app draw over the others";
    Log::write("pen: lumra " + name);
    // The capture engine is told of ink activity on its main queue.
    Queue::main().async([this, name] {
        if (name == "pen-start")
            start();
        else if (name == "pen-stop")
            stop();
        else if (name == "pen-undo")
            pen_.penUndo();
        else
            pen_.penClear();
    });
    return "ok";
}

void WaylandPen::point(OverlayWindow* overlay, double x, double y) {
    if (!held_) return;
    // Where the pointer is on the overlay's screen, in the screens' space.
    const QPoint origin = overlay->geometry().topLeft();
    x += origin.x();
    y += origin.y();
    if (!drawing_) {
        drawing_ = true;
        Log::write("pen: stroke");
        toPen([x, y](InkPen& p) { p.penBegin(x, y); });
    } else {
        toPen([x, y](InkPen& p) { p.penMove(x, y); });
    }
}

bool WaylandPen::eventFilter(QObject* watched, QEvent* event) {
    auto* overlay = dynamic_cast<OverlayWindow*>(watched);
    if (!overlay) return false;
    switch (event->type()) {
        case QEvent::Enter: {
            auto* e = static_cast<QEnterEvent*>(event);
            point(overlay, e->position().x(), e->position().y());
            return held_;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            point(overlay, e->position().x(), e->position().y());
            return held_;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // A held pen draws with motion alone; its buttons reach no one.
            return held_;
        default: return false;
    }
}

}  // namespace lumra
