#include "platform/dispatch/Notifications.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace lumra {

struct Notifications::Impl {
    std::mutex mutex;
    unsigned long nextId = 1;
    std::map<unsigned long, std::pair<std::string, std::shared_ptr<Handler>>> observers;
};

Notifications::Notifications() : impl_(std::make_shared<Impl>()) {}

Notifications& Notifications::shared() {
    static auto* n = new Notifications;
    return *n;
}

Notifications::Observation Notifications::observe(const std::string& name, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    unsigned long id = impl_->nextId++;
    impl_->observers[id] = {name, std::make_shared<Handler>(std::move(handler))};
    return Observation(id);
}

void Notifications::remove(unsigned long id) {
    std::shared_ptr<Handler> dropped;  // destroyed outside the lock
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->observers.find(id);
    if (it == impl_->observers.end()) return;
    dropped = std::move(it->second.second);
    impl_->observers.erase(it);
}

void Notifications::post(const std::string& name, std::any payload) {
    auto impl = impl_;
    Queue::main().async([impl, note = Notification{name, std::move(payload)}] {
        std::vector<std::pair<unsigned long, std::shared_ptr<Handler>>> targets;
        {
            std::lock_guard lock(impl->mutex);
            for (auto& [id, entry] : impl->observers)
                if (entry.first == note.name) targets.emplace_back(id, entry.second);
        }
        for (auto& [id, handler] : targets) {
            {
                std::lock_guard lock(impl->mutex);
                if (!impl->observers.count(id)) continue;  // removed by an earlier observer
            }
            (*handler)(note);
        }
    });
}

Notifications::Observation::Observation(Observation&& other) noexcept : id_(other.id_) { other.id_ = 0; }

Notifications::Observation& Notifications::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

Notifications::Observation::~Observation() { reset(); }

void Notifications::Observation::reset() {
    if (id_ != 0) Notifications::shared().remove(id_);
    id_ = 0;
}

}  // namespace lumra
