// The toplevels of every client, as a task bar sees them; the activated one
// is the app in front. The list has no process ids: the app's id and title
// name it, and the accessibility layer gives the process.

#include <map>
#include <mutex>

#include <wayland-client.h>

#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include <wayland-protocols/wlr-foreign-toplevel-management-unstable-v1-client.h>

namespace lumra::wayland {

namespace {

class ForeignToplevels : public Toplevels {
public:
    ForeignToplevels(std::shared_ptr<Connection> c, zwlr_foreign_toplevel_manager_v1* m)
        : conn_(std::move(c)), manager_(m) {
        zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &managerListener, this);
    }
    ~ForeignToplevels() override {
        conn_->call([this] {
            for (auto& [h, s] : handles_) zwlr_foreign_toplevel_handle_v1_destroy(h);
            handles_.clear();
            zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        });
    }

    std::optional<Toplevel> active() override {
        std::lock_guard l(m_);
        return active_;
    }

private:
    struct State {
        Toplevel now, pending;
        bool activated = false, pendingActivated = false;
    };

    void publish() {
        std::optional<Toplevel> found;
        for (auto& [h, s] : handles_)
            if (s.activated) found = s.now;
        std::lock_guard l(m_);
        active_ = found;
    }

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
        auto* self = static_cast<ForeignToplevels*>(data);
        self->handles_[h] = {};
        zwlr_foreign_toplevel_handle_v1_add_listener(h, &handleListener, self);
    }
    static void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
    static State* of(void* data, zwlr_foreign_toplevel_handle_v1* h) {
        auto& all = static_cast<ForeignToplevels*>(data)->handles_;
        auto it = all.find(h);
        return it == all.end() ? nullptr : &it->second;
    }
    static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
        if (auto* s = of(data, h)) s->pending.title = title;
    }
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* id) {
        if (auto* s = of(data, h)) s->pending.appId = id;
    }
    static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
        auto* s = of(data, h);
        if (!s) return;
        s->pendingActivated = false;
        const auto* v = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            if (v[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) s->pendingActivated = true;
    }
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1* h) {
        auto* s = of(data, h);
        if (!s) return;
        s->now = s->pending;
        s->activated = s->pendingActivated;
        static_cast<ForeignToplevels*>(data)->publish();
    }
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
        auto* self = static_cast<ForeignToplevels*>(data);
        self->handles_.erase(h);
        zwlr_foreign_toplevel_handle_v1_destroy(h);
        self->publish();
    }
    static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener = {onToplevel, onFinished};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener = {
        onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

    std::shared_ptr<Connection> conn_;
    zwlr_foreign_toplevel_manager_v1* manager_;
    std::map<zwlr_foreign_toplevel_handle_v1*, State> handles_;  // the connection's thread
    std::mutex m_;
    std::optional<Toplevel> active_;
};

}  // namespace

std::shared_ptr<Toplevels> foreignToplevels(const std::shared_ptr<Connection>& c) {
    if (!c || !c->offers(zwlr_foreign_toplevel_manager_v1_interface.name)) return nullptr;
    std::shared_ptr<ForeignToplevels> out;
    c->call([&] {
        auto* m = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            c->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
        if (!m) return;
        out = Connection::owned(new ForeignToplevels(c, m), c);
        c->roundtrip();
    });
    return out;
}

}  // namespace lumra::wayland
