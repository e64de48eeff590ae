#pragma once
// Application-wide hot keys: a key code of the app's key space with Carbon
// modifier bits, grabbed with every Lock and NumLock variant so the shortcut
// works whatever those locks are. Releases come only at the real release
// (detectable auto-repeat); repeats arrive as presses. Presses and releases
// reach `onEvent` on the main queue with the event's time on the monotonic
// clock. Register and unregister on the main thread.
//
// The grabs sit on the window that holds the keyboard focus, and move with
// it, rather than on the root: a grab that activates moves the focus to its
// window for the press (FocusOut/FocusIn with NotifyGrab/NotifyUngrab), and
// toolkits take that move from their window to the root as the window
// losing the focus, so a browser page saw a blur at every tap. On the focus
// window itself the move stays inside it. The root holds them only while
// nothing else has the focus.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lumra {

class X11Loop;

class HotKeys {
public:
    HotKeys();
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    // Whether the X display could be opened.
    bool ok() const;

    // 0 when every variant was grabbed; otherwise an error status (the X
    // error, 10 when another client holds the key; -1 when the key or a
    // modifier does not exist on this keyboard) and nothing stays grabbed.
    int add(int id, std::uint32_t keyCode, std::uint32_t carbonModifiers);
    void remove(int id);

    // Main queue: (id, pressed, time).
    std::function<void(int id, bool pressed, double time)> onEvent;

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned mask = 0;
    };
    void handle(void* display, void* event);
    // X thread: puts every grab on the focus window (the root without one);
    // `take` grabs, otherwise lets go.
    void follow(void* display);
    void grabOn(void* display, unsigned long window, const Grab& grab, bool take);

    std::unique_ptr<X11Loop> loop_;
    std::mutex lock_;
    std::map<int, Grab> grabs_;  // guarded by lock_
    std::map<int, bool> down_;   // X thread only
    unsigned long target_ = 0;   // X thread only: the window the grabs sit on
    std::shared_ptr<HotKeys*> self_;
};

}  // namespace lumra
