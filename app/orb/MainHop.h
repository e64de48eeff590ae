#pragma once
// The engine's work runs on the main queue; a toolkit or GLib event handler
// is on the main thread but not inside a main-queue task, so a choice made
// there hops to the queue first, and is dropped once its owner is gone.

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace lumra {

inline void onMainQueue(std::weak_ptr<bool> alive, std::function<void()> work) {
    if (!work) return;
    if (Queue::onMain()) {
        work();
        return;
    }
    Queue::main().async([alive = std::move(alive), work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

}  // namespace lumra
