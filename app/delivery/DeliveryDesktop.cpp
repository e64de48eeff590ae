#include "app/delivery/DeliveryDesktop.h"

#include <unistd.h>

#include <vector>

namespace lumra {

DeliveryDesktop& DeliveryDesktop::shared() {
    static auto* d = new DeliveryDesktop();
    return *d;
}

std::int32_t DeliveryDesktop::frontmostPid() const {
    if (!frontmost) return -1;
    auto f = frontmost();
    return f && f->pid > 0 ? f->pid : -1;
}

Activations& Activations::shared() {
    static auto* a = new Activations();
    return *a;
}

int Activations::observe(Handler handler) {
    std::lock_guard<std::mutex> l(m_);
    const int token = ++next_;
    handlers_[token] = std::make_shared<Handler>(std::move(handler));
    return token;
}

void Activations::remove(int token) {
    std::lock_guard<std::mutex> l(m_);
    handlers_.erase(token);
}

void Activations::post(std::int32_t pid) {
    std::vector<std::shared_ptr<Handler>> now;
    {
        std::lock_guard<std::mutex> l(m_);
        for (auto& [t, h] : handlers_) now.push_back(h);
    }
    for (auto& h : now) (*h)(pid);
}

}  // namespace lumra
