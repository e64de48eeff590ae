#include "platform/desktop/GlobalInput.h"

#include <cstring>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/desktop/KeySpace.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/desktop/X11Loop.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

namespace {

std::uint64_t flagOfKey(Display* d, unsigned keycode) {
    return keyspace::modifierFlag(XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 0));
}


// The X modifier of an app flag.
unsigned maskOfFlag(std::uint64_t flag, const keyspace::ModifierMasks& m) {
    if (flag == keyspace::shiftFlag) return ShiftMask;
    if (flag == keyspace::controlFlag) return ControlMask;
    if (flag == keyspace::optionFlag) return m.alt;
    if (flag == keyspace::commandFlag) return m.super;
    return 0;
}

constexpr unsigned buttonEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

}  // namespace

void GlobalInput::readDevices(void* display) {
    auto* d = static_cast<Display*>(display);
    attached_.clear();
    xtestDevices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const auto& info = devices[i];
        if (info.use != XISlaveKeyboard && info.use != XISlavePointer) continue;
        attached_.insert(info.deviceid);
        if (info.name && std::strstr(info.name, "XTEST")) xtestDevices_.insert(info.deviceid);
    }
    XIFreeDeviceInfo(devices);
}

GlobalInput::GlobalInput() : self_(std::make_shared<GlobalInput*>(this)) {
    loop_ = std::make_unique<X11Loop>("input", [this](Display* d, XEvent& e) { handle(d, &e); });
    if (!loop_->ok()) return;
    loop_->run([this](Display* d) {
        int event, error;
        if (!XQueryExtension(d, "XInputExtension", &opcode_, &event, &error)) return;
        int major = 2, minor = 2;
        if (XIQueryVersion(d, &major, &minor) != Success) return;
        readDevices(d);
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        for (int k = min; k <= max; ++k)
            if (flagOfKey(d, unsigned(k)) == keyspace::fnFlag) hasFn_ = true;
        available_ = true;
    });
    // Waits for the set-up above.
    loop_->call([](Display*) {});
}

GlobalInput::~GlobalInput() {
    *self_ = nullptr;
    stop();
    loop_.reset();
}

bool GlobalInput::available() const { return available_.load(); }

bool GlobalInput::start(std::function<void(const Event&)> sink) {
    if (!available()) return false;
    {
        std::lock_guard guard(lock_);
        sink_ = std::move(sink);
    }
    bool ok = false;
    loop_->call([&](Display* d) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        // The devices themselves, not their master: while one of our own
        // grabs is active the server routes the master's raw events through
        // that grab (whose core events carry no raw ones), so the release of
        // a grabbed key or button would never arrive. Only the master is ever
        // grabbed, so its devices keep reporting.
        XIEventMask mask{XIAllDevices, sizeof bits, bits};
        XISetMask(bits, XI_HierarchyChanged);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        X11Loop::resetError(d);
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        XSync(d, False);
        ok = X11Loop::takeError(d) == 0;
        readDevices(d);  // from here on, changes arrive as hierarchy events
        pressed_.clear();
    });
    running_ = ok;
    return ok;
}

void GlobalInput::hold(const Holds& holds) {
    if (!available()) return;
    // Applied before the next event is read; the thread is never blocked, so
    // this waits only for the grab requests themselves.
    loop_->call([this, holds](Display* d) { apply(d, holds); });
}

void GlobalInput::apply(void* display, const Holds& want) {
    auto* d = static_cast<Display*>(display);
    if (want == held_ && !buttonGrabLifted_) return;
    Window root = DefaultRootWindow(d);
    auto masks = keyspace::readModifierMasks(d);
    auto locks = keyspace::lockVariants(masks.numLock);
    unsigned oldMask = maskOfFlag(held_.drawFlag, masks), newMask = maskOfFlag(want.drawFlag, masks);
    int esc = XKeysymToKeycode(d, XK_Escape);
    X11Loop::resetError(d);
    // Let go of what is no longer wanted, then take what is.
    if (held_.esc && esc)
        for (unsigned v : locks) XUngrabKey(d, esc, v, root);
    if (held_.penButton && oldMask && !buttonGrabLifted_)
        for (unsigned v : locks) XUngrabButton(d, Button1, oldMask | v, root);
    for (auto code : held_.penKeys)
        if (auto x = keyspace::toX(code); x && oldMask)
            for (unsigned v : locks) XUngrabKey(d, int(*x), oldMask | v, root);
    if (want.esc && esc)
        for (unsigned v : locks) XGrabKey(d, esc, v, root, False, GrabModeAsync, GrabModeAsync);
    if (want.penButton && newMask)
        for (unsigned v : locks)
            XGrabButton(d, Button1, newMask | v, root, False, buttonEvents, GrabModeAsync, GrabModeAsync, None, None);
    for (auto code : want.penKeys)
        if (auto x = keyspace::toX(code); x && newMask)
            for (unsigned v : locks) XGrabKey(d, int(*x), newMask | v, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    // A grab another client holds leaves that event with the app; nothing else changes.
    X11Loop::takeError(d);
    held_ = want;
    buttonGrabLifted_ = false;
}

void GlobalInput::handBack(bool press, double x, double y) {
    if (!available()) return;
    loop_->post([this, press, x, y](Display* d) {
        Window root = DefaultRootWindow(d);
        auto masks = keyspace::readModifierMasks(d);
        unsigned mask = maskOfFlag(held_.drawFlag, masks);
        if (press && held_.penButton && mask && !buttonGrabLifted_) {
            // Our own press must not start the grab again.
            for (unsigned v : keyspace::lockVariants(masks.numLock)) XUngrabButton(d, Button1, mask | v, root);
            buttonGrabLifted_ = true;
        }
        PostedEvents::shared().expect(press ? PostedEvents::Kind::buttonDown : PostedEvents::Kind::buttonUp, 1);
        if (press) XTestFakeMotionEvent(d, -1, int(x), int(y), CurrentTime);
        XTestFakeButtonEvent(d, Button1, press ? True : False, CurrentTime);
        XSync(d, False);
        if (!press && buttonGrabLifted_) apply(d, held_);
    });
}

void GlobalInput::stop() {
    if (!running_.exchange(false)) return;
    loop_->call([this](Display* d) {
        apply(d, Holds{});
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllDevices, sizeof bits, bits};
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        XSync(d, False);
    });
    std::lock_guard guard(lock_);
    sink_ = nullptr;
}

std::optional<std::pair<double, double>> GlobalInput::pointer() const {
    std::lock_guard guard(lock_);
    return pointer_;
}

void GlobalInput::emit(const Event& event) {
    std::weak_ptr<GlobalInput*> self = self_;
    Queue::main().async([self, event] {
        auto s = self.lock();
        if (!s || !*s) return;
        std::function<void(const Event&)> sink;
        {
            std::lock_guard guard((*s)->lock_);
            sink = (*s)->sink_;
        }
        if (sink) sink(event);
    });
}

void GlobalInput::handle(void* display, void* raw) {
    auto* d = static_cast<Display*>(display);
    auto& xe = *static_cast<XEvent*>(raw);
    if (xe.type == MappingNotify) {
        XRefreshKeyboardMapping(&xe.xmapping);
        return;
    }
    // While the pen's button grab is active the pointer's moves come to us as
    // core events (synthetic pointers send no raw moves); raw moves are then
    // left out so no move is seen twice.
    if (running_ && (xe.type == ButtonPress || xe.type == ButtonRelease) && xe.xbutton.button == Button1) {
        grabbedDrag_ = xe.type == ButtonPress;
        return;
    }
    if (running_ && xe.type == MotionNotify && grabbedDrag_ && leftDown_) {
        Event e;
        e.type = Event::Type::leftMouseDragged;
        e.time = X11Loop::monotonic(xe.xmotion.time);
        e.flags = flags_;
        e.x = xe.xmotion.x_root;
        e.y = xe.xmotion.y_root;
        {
            std::lock_guard guard(lock_);
            pointer_ = std::make_pair(e.x, e.y);
        }
        emit(e);
        return;
    }
    if (!running_ || xe.xcookie.type != GenericEvent || xe.xcookie.extension != opcode_) return;
    if (!XGetEventData(d, &xe.xcookie)) return;
    int type = xe.xcookie.evtype;
    if (type == XI_HierarchyChanged) {
        XFreeEventData(d, &xe.xcookie);
        readDevices(d);
        return;
    }
    auto* re = static_cast<XIRawEvent*>(xe.xcookie.data);
    unsigned detail = unsigned(re->detail);
    // Each event comes once from its device (and again from the master,
    // which is left out); a device taken off its master types nowhere.
    bool attached = re->deviceid == re->sourceid && attached_.count(re->deviceid) > 0;
    bool fromTest = xtestDevices_.count(re->sourceid) > 0;
    double time = X11Loop::monotonic(re->time);
    XFreeEventData(d, &xe.xcookie);
    if (!attached) return;

    auto locate = [&](Event& e) {
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
            e.x = rx;
            e.y = ry;
            std::lock_guard guard(lock_);
            pointer_ = std::make_pair(double(rx), double(ry));
        }
    };
    auto own = [&](PostedEvents::Kind kind) { return fromTest && PostedEvents::shared().claim(kind, detail); };

    Event e;
    e.time = time;
    switch (type) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease: {
            bool press = type == XI_RawKeyPress;
            e.own = own(press ? PostedEvents::Kind::keyDown : PostedEvents::Kind::keyUp);
            bool repeat = press && pressed_.count(detail);
            bool wasDown = pressed_.count(detail) > 0;
            if (press) pressed_.insert(detail);
            else pressed_.erase(detail);
            std::uint64_t role = flagOfKey(d, detail);
            e.keyCode = role == keyspace::fnFlag ? std::optional<std::int64_t>(keyspace::fnKeyCode)
                                                 : keyspace::fromX(detail);
            if (role) {
                // A held modifier, or the release of one pressed before we
                // listened, changes nothing.
                if (repeat || (!press && !wasDown)) return;
                std::uint64_t f = 0;
                for (unsigned k : pressed_) f |= flagOfKey(d, k);
                flags_ = f;
                e.type = Event::Type::flagsChanged;
            } else {
                e.type = press ? Event::Type::keyDown : Event::Type::keyUp;
                e.autorepeat = repeat;
            }
            e.flags = flags_;
            locate(e);
            break;
        }
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
            bool press = type == XI_RawButtonPress;
            e.own = own(press ? PostedEvents::Kind::buttonDown : PostedEvents::Kind::buttonUp);
            e.flags = flags_;
            if (detail >= 4 && detail <= 7) {
                if (!press) return;
                e.type = Event::Type::scrollWheel;
                e.scrollMoved = true;
            } else if (detail == 1) {
                e.type = press ? Event::Type::leftMouseDown : Event::Type::leftMouseUp;
                leftDown_ = press;
            } else if (press) {
                e.type = detail == 3 ? Event::Type::rightMouseDown : Event::Type::otherMouseDown;
            } else {
                return;
            }
            locate(e);
            break;
        }
        case XI_RawMotion:
            if (!leftDown_ || grabbedDrag_) return;
            e.type = Event::Type::leftMouseDragged;
            e.flags = flags_;
            locate(e);
            break;
        default: return;
    }
    emit(e);
}

}  // namespace lumra
