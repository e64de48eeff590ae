#include "app/capture/FinishGate.h"

#include "platform/dispatch/Queue.h"

namespace lumra {

FinishGate& FinishGate::shared() {
    static auto* gate = new FinishGate;
    return *gate;
}

void FinishGate::enter(const std::string& key, std::function<void()> run) {
    {
        std::lock_guard lock(mutex_);
        auto& line = lines_[key];
        line.push_back(std::move(run));
        if (line.size() > 1) return;
    }
    next(key);
}

void FinishGate::leave(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto& line = lines_[key];
        if (!line.empty()) line.pop_front();
        if (line.empty()) {
            lines_.erase(key);
            return;
        }
    }
    next(key);
}

void FinishGate::next(const std::string& key) {
    std::function<void()> run;
    {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(key);
        if (it == lines_.end() || it->second.empty()) return;
        run = it->second.front();
    }
    Queue::global(QoS::userInitiated).async(run);
}

}  // namespace lumra
