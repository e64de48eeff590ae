#include "platform/desktop/HotKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/desktop/KeySpace.h"
#include "platform/desktop/X11Loop.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

namespace {

constexpr long rootEvents = KeyPressMask | KeyReleaseMask | PropertyChangeMask | FocusChangeMask;
constexpr long targetEvents = FocusChangeMask | StructureNotifyMask;

// The window the keyboard focus is on; the root when it is none or follows the pointer.
Window focusWindow(Display* d) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return DefaultRootWindow(d);
    return focus;
}

}  // namespace

HotKeys::HotKeys() : self_(std::make_shared<HotKeys*>(this)) {
    loop_ = std::make_unique<X11Loop>("hot-keys", [this](Display* d, XEvent& e) { handle(d, &e); });
    loop_->run([this](Display* d) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        XSelectInput(d, DefaultRootWindow(d), rootEvents);
        target_ = DefaultRootWindow(d);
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
        loop_->call([this, grabs](Display* d) {
            X11Loop::resetError(d);
            for (auto& [id, g] : grabs) grabOn(d, target_, g, false);
            if (target_ != DefaultRootWindow(d)) XSelectInput(d, Window(target_), NoEventMask);
            XSync(d, False);
            X11Loop::resetError(d);
        });
    }
    loop_.reset();
}

bool HotKeys::ok() const { return loop_ && loop_->ok(); }

void HotKeys::grabOn(void* display, unsigned long window, const Grab& g, bool take) {
    auto* d = static_cast<Display*>(display);
    auto masks = keyspace::readModifierMasks(d);
    for (unsigned v : keyspace::lockVariants(masks.numLock)) {
        if (take) XGrabKey(d, int(g.keycode), g.mask | v, Window(window), False, GrabModeAsync, GrabModeAsync);
        else XUngrabKey(d, int(g.keycode), g.mask | v, Window(window));
    }
}

void HotKeys::follow(void* display) {
    auto* d = static_cast<Display*>(display);
    const Window root = DefaultRootWindow(d);
    Window want = focusWindow(d);
    if (want == target_) return;
    std::map<int, Grab> grabs;
    {
        std::lock_guard guard(lock_);
        grabs = grabs_;
    }
    // The new window first: while both hold a grab the outer one answers,
    // and no press falls between them.
    X11Loop::resetError(d);
    if (want != root) XSelectInput(d, want, targetEvents);
    for (auto& [id, g] : grabs) grabOn(d, want, g, true);
    XSync(d, False);
    if (X11Loop::takeError(d) && want != root) {
        // Gone meanwhile, or the key taken there by its own app: the root holds them.
        for (auto& [id, g] : grabs) grabOn(d, want, g, false);
        XSelectInput(d, want, NoEventMask);
        XSync(d, False);
        X11Loop::resetError(d);
        want = root;
        if (want == target_) return;
        for (auto& [id, g] : grabs) grabOn(d, want, g, true);
        XSync(d, False);
        X11Loop::resetError(d);
    }
    for (auto& [id, g] : grabs) grabOn(d, target_, g, false);
    if (target_ != root) XSelectInput(d, Window(target_), NoEventMask);
    XSync(d, False);
    X11Loop::resetError(d);
    target_ = want;
}

int HotKeys::add(int id, std::uint32_t keyCode, std::uint32_t carbon) {
    if (!ok()) return -1;
    remove(id);
    auto xcode = keyspace::toX(keyCode);
    if (!xcode) return -1;
    int status = -1;
    bool ran = loop_->call([&](Display* d) {
        auto masks = keyspace::readModifierMasks(d);
        auto mask = keyspace::maskFromCarbon(carbon, masks);
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        if (!mask || int(*xcode) < min || int(*xcode) > max) return;
        const Window root = DefaultRootWindow(d);
        const Grab grab{*xcode, *mask};
        follow(d);
        // On the root first: a client holding the shortcut there (the window
        // manager's own keys) would take every press from the focus window's grab.
        X11Loop::resetError(d);
        grabOn(d, root, grab, true);
        XSync(d, False);
        status = X11Loop::takeError(d);
        if (!status && target_ != root) {
            grabOn(d, root, grab, false);
            grabOn(d, target_, grab, true);
            XSync(d, False);
            status = X11Loop::takeError(d);
            if (status) grabOn(d, target_, grab, false);
        }
        if (status) {
            grabOn(d, root, grab, false);
            XSync(d, False);
            X11Loop::resetError(d);
            return;
        }
        {
            std::lock_guard guard(lock_);
            grabs_[id] = grab;
        }
    });
    if (!ran) return -1;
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
        grabOn(d, target_, grab, false);
        XSync(d, False);
        X11Loop::resetError(d);
        down_.erase(id);
    });
}

void HotKeys::handle(void* display, void* raw) {
    auto* d = static_cast<Display*>(display);
    auto& e = *static_cast<XEvent*>(raw);
    switch (e.type) {
        case FocusIn:
        case FocusOut:
            // Our own grab's moves leave the focus where it was.
            if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) return;
            return follow(d);
        case DestroyNotify:
        case UnmapNotify:
            if (e.xany.window == Window(target_)) follow(d);
            return;
        case PropertyNotify: {
            static thread_local Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
            if (e.xproperty.atom == active) follow(d);
            return;
        }
        case KeyPress:
        case KeyRelease: break;
        default: return;
    }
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
