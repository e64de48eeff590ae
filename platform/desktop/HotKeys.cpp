#include "platform/desktop/HotKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/desktop/KeySpace.h"
#include "platform/desktop/X11Loop.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

HotKeys::HotKeys() : self_(std::make_shared<HotKeys*>(this)) {
    loop_ = std::make_unique<X11Loop>("hot-keys", [this](Display* d, XEvent& e) { handle(d, &e); });
    loop_->run([](Display* d) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        XSelectInput(d, DefaultRootWindow(d), KeyPressMask | KeyReleaseMask);
    });
}

HotKeys::~HotKeys() {
    *self_ = nullptr;
    if (loop_ && loop_->ok()) {
        std::map<int, Grab> grabs;
        {
            std::lock_guard guard(lock_);
            grabs.swap(grabs_);
        }
        loop_->call([grabs](Display* d) {
            auto masks = keyspace::readModifierMasks(d);
            for (auto& [id, g] : grabs)
                for (unsigned v : keyspace::lockVariants(masks.numLock)) XUngrabKey(d, g.keycode, g.mask | v, DefaultRootWindow(d));
            XSync(d, False);
        });
    }
    loop_.reset();
}

bool HotKeys::ok() const { return loop_ && loop_->ok(); }

int HotKeys::add(int id, std::uint32_t keyCode, std::uint32_t carbon) {
    if (!ok()) return -1;
    remove(id);
    auto xcode = keyspace::toX(keyCode);
    if (!xcode) return -1;
    int status = -1;
    Grab grab;
    bool ran = loop_->call([&](Display* d) {
        auto masks = keyspace::readModifierMasks(d);
        auto mask = keyspace::maskFromCarbon(carbon, masks);
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        if (!mask || int(*xcode) < min || int(*xcode) > max) return;
        Window root = DefaultRootWindow(d);
        X11Loop::resetError(d);
        for (unsigned v : keyspace::lockVariants(masks.numLock)) XGrabKey(d, int(*xcode), *mask | v, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        status = X11Loop::takeError(d);
        if (status) {
            for (unsigned v : keyspace::lockVariants(masks.numLock)) XUngrabKey(d, int(*xcode), *mask | v, root);
            XSync(d, False);
            X11Loop::resetError(d);
            return;
        }
        grab = {*xcode, *mask};
    });
    if (!ran) return -1;
    if (status == 0) {
        std::lock_guard guard(lock_);
        grabs_[id] = grab;
    }
    return status;
}

void HotKeys::remove(int id) {
    Grab grab;
    {
        std::lock_guard guard(lock_);
        auto it = grabs_.find(id);
        if (it == grabs_.end()) return;
        grab = it->second;
        grabs_.erase(it);
    }
    loop_->call([grab, this, id](Display* d) {
        auto masks = keyspace::readModifierMasks(d);
        for (unsigned v : keyspace::lockVariants(masks.numLock)) XUngrabKey(d, int(grab.keycode), grab.mask | v, DefaultRootWindow(d));
        XSync(d, False);
        X11Loop::resetError(d);
        down_.erase(id);
    });
}

void HotKeys::handle(void* display, void* raw) {
    auto* d = static_cast<Display*>(display);
    auto& e = *static_cast<XEvent*>(raw);
    if (e.type != KeyPress && e.type != KeyRelease) return;
    auto masks = keyspace::readModifierMasks(d);
    unsigned state = e.xkey.state & ~(LockMask | masks.numLock);
    int id = -1;
    {
        std::lock_guard guard(lock_);
        for (auto& [gid, g] : grabs_)
            if (g.keycode == e.xkey.keycode && g.mask == (state & (ShiftMask | ControlMask | masks.alt | masks.super))) {
                id = gid;
                break;
            }
        // A release after a modifier was let go first still ends the press.
        if (id < 0 && e.type == KeyRelease)
            for (auto& [gid, g] : grabs_)
                if (g.keycode == e.xkey.keycode && down_[gid]) {
                    id = gid;
                    break;
                }
    }
    if (id < 0) return;
    bool pressed = e.type == KeyPress;
    down_[id] = pressed;
    double time = X11Loop::monotonic(e.xkey.time);
    std::weak_ptr<HotKeys*> self = self_;
    Queue::main().async([self, id, pressed, time] {
        auto s = self.lock();
        if (!s || !*s || !(*s)->onEvent) return;
        (*s)->onEvent(id, pressed, time);
    });
}

}  // namespace lumra
