#include "platform/desktop/PostedEvents.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/dispatch/Clock.h"

namespace lumra {

namespace {
constexpr double noteLife = 2.0;
}

PostedEvents& PostedEvents::shared() {
    static PostedEvents instance;
    return instance;
}

void PostedEvents::expect(Kind kind, unsigned detail) {
    std::lock_guard guard(lock_);
    double now = Clock::now();
    while (!notes_.empty() && now - notes_.front().at > noteLife) notes_.pop_front();
    notes_.push_back({kind, detail, now});
}

bool PostedEvents::claim(Kind kind, unsigned detail) {
    std::lock_guard guard(lock_);
    double now = Clock::now();
    while (!notes_.empty() && now - notes_.front().at > noteLife) notes_.pop_front();
    for (auto it = notes_.begin(); it != notes_.end(); ++it)
        if (it->kind == kind && it->detail == detail) {
            notes_.erase(it);
            return true;
        }
    return false;
}

bool PostedEvents::postButton(bool press, int x, int y) {
    static std::mutex postLock;
    std::lock_guard guard(postLock);
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int ev, er, major, minor;
    if (!XTestQueryExtension(display, &ev, &er, &major, &minor)) return false;
    expect(press ? Kind::buttonDown : Kind::buttonUp, 1);
    if (press) XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, press ? True : False, CurrentTime);
    XFlush(display);
    return true;
}

}  // namespace lumra
