#include "app/ink/InkPen.h"

#include <algorithm>

#include "app/ink/AnnotationLog.h"
#include "app/ink/InkStore.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

InkPen& InkPen::shared() {
    static InkPen pen(InkStore::shared(), AnnotationLog::shared());
    return pen;
}

InkPen::InkPen(std::shared_ptr<InkStore> store, AnnotationLog& log) : store_(std::move(store)), log_(log) {}

void InkPen::setSurfaces(std::vector<std::shared_ptr<PenSurface>> surfaces) {
    surfaces_ = std::move(surfaces);
    penView_.reset();
    penViews_.clear();
}

std::vector<std::uint32_t> InkPen::windowIDs() const {
    std::vector<std::uint32_t> ids;
    for (auto& s : surfaces_) ids.push_back(s->windowID());
    return ids;
}

void InkPen::penBegin(double x, double y, std::optional<double> at) {
    if (engine_.inkActivity) engine_.inkActivity();
    if (surfaces_.empty()) return;
    auto view = surfaces_.front();
    for (auto& s : surfaces_)
        if (s->containsRoot(x, y)) {
            view = s;
            break;
        }
    penView_ = view;
    penTakeDir_ = engine_.takeDir ? engine_.takeDir() : std::nullopt;
    penViews_.erase(std::remove_if(penViews_.begin(), penViews_.end(),
                                   [&](const std::weak_ptr<PenSurface>& w) {
                                       auto v = w.lock();
                                       return !v || v == view;
                                   }),
                    penViews_.end());
    penViews_.push_back(view);
    view->orderFront();
    view->beginStroke(x, y, at.value_or(AnnotationLog::now()));
}

void InkPen::penMove(double x, double y) {
    if (auto view = penView_.lock()) view->extendStroke(x, y);
}

void InkPen::penEnd(std::optional<double> at) {
    if (engine_.inkActivity) engine_.inkActivity();
    if (auto view = penView_.lock()) view->endStroke(at.value_or(AnnotationLog::now()));
    penView_.reset();
    commitStroke();
}

void InkPen::commitStroke() {
    auto last = log_.last();
    if (!last) return;
    if (lastCommitted_ && *lastCommitted_ == last->end) return;
    lastCommitted_ = last->end;
    auto dir = engine_.takeDir ? engine_.takeDir() : std::nullopt;
    if (!dir) dir = penTakeDir_;
    store_->strokeEnded(*last, dir);
    if (engine_.screenAccess && engine_.screenAccess()) stretchStrokes_ += 1;
}

void InkPen::penUndo() {
    if (!log_.last()) return;
    std::shared_ptr<PenSurface> view;
    for (auto it = penViews_.rbegin(); it != penViews_.rend(); ++it) {
        auto v = it->lock();
        if (v && v->hasInk()) {
            view = v;
            break;
        }
    }
    if (!view && !penViews_.empty()) view = penViews_.back().lock();
    // A faded stroke is gone from every view, yet its record is still the
    // log's newest: take it back here so the next undo reaches the one before.
    if (!view || !view->undo()) log_.undoLast();
    store_->undoLast();
    stretchStrokes_ = std::max(0, stretchStrokes_ - 1);
    Log::write("pen: undo");
}

void InkPen::penClear() {
    clearAll();
    if (log_.isRecording()) log_.begin();
    if (engine_.continuesTake && engine_.continuesTake()) {
        for (int i = 0; i < stretchStrokes_; ++i) store_->undoLast();
    } else {
        store_->clearAll();
    }
    stretchStrokes_ = 0;
    Log::write("pen: clear");
}

void InkPen::clearAll() {
    for (auto& s : surfaces_) s->clear();
}

void InkPen::fadeSettingChanged() {
    for (auto& s : surfaces_) s->resetFadeClock();
}

void InkPen::captureStarting() {
    bool continues = engine_.continuesTake && engine_.continuesTake();
    std::weak_ptr<bool> alive = alive_;
    Queue::main().async([this, alive, continues] {
        if (alive.expired()) return;
        stretchStrokes_ = 0;
        log_.begin();
        if (!continues) store_->begin();
    });
}

void InkPen::captureLeft() {
    std::weak_ptr<bool> alive = alive_;
    Queue::main().async([this, alive] {
        if (alive.expired() || capturing()) return;
        Log::timed("ink stop", [&] {
            if (auto view = penView_.lock()) {
                view->endStroke(AnnotationLog::now());
                penView_.reset();
                commitStroke();
            }
            penViews_.clear();
            if (log_.isRecording()) log_.end();
        });
        store_->whenIdle([this, alive] {
            if (alive.expired() || capturing()) return;
            Log::timed("ink clear", [&] { clearAll(); });
        });
    });
}

}  // namespace lumra
