#pragma once
// The global keyboard and mouse listener's view of the X server: XInput2 raw
// key and button events of every device attached to a master, on a
// connection and thread of its own, translated at the edge into the app's
// key space (virtual key codes, modifier flags), with server times on the
// monotonic clock and pointer points in root coordinates. Events the app
// posted itself (noted in PostedEvents and coming from an XTEST device) are
// marked `own`. Events reach the sink on the main queue.
//
// Raw events only listen. What must be held back from the app in front is
// grabbed beforehand with passive grabs, and only while it is wanted: Esc
// while the capture engine wants it, the left button with the pen modifier
// alone while a capture records (its drag becomes a stroke), and the pen's
// undo and clear keys after a stroke. A pen click is handed back through
// XTest with the button grab lifted for it. The grabs take the master
// devices, whose raw events then go to the grab instead of to us; the
// devices' own raw events keep coming, so every grabbed release is heard.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace lumra {

class X11Loop;

class GlobalInput {
public:
    struct Event {
        enum class Type { flagsChanged, keyDown, keyUp, leftMouseDown, leftMouseDragged, leftMouseUp,
                          rightMouseDown, otherMouseDown, scrollWheel };
        Type type = Type::keyDown;
        double time = 0;
        std::uint64_t flags = 0;
        std::optional<std::int64_t> keyCode;
        bool autorepeat = false;
        double x = 0, y = 0;
        bool own = false;
        bool scrollMoved = false;
    };

    GlobalInput();
    ~GlobalInput();
    GlobalInput(const GlobalInput&) = delete;
    GlobalInput& operator=(const GlobalInput&) = delete;

    // Whether the display has XInput 2.2 (raw events for every client).
    bool available() const;
    // Starts delivering events to the sink on the main queue; false when it cannot listen.
    bool start(std::function<void(const Event&)> sink);
    void stop();

    // The state as the events so far left it (any thread).
    std::uint64_t flags() const { return flags_.load(); }
    bool leftButtonDown() const { return leftDown_.load(); }
    std::optional<std::pair<double, double>> pointer() const;

    // What to hold back now (app key space: flags, virtual key codes).
    struct Holds {
        bool esc = false;
        bool penButton = false;
        std::uint64_t drawFlag = 0;
        std::vector<std::int64_t> penKeys;  // held with the draw modifier alone
        bool operator==(const Holds&) const = default;
    };
    // Main thread; applied on the listener's thread in order.
    void hold(const Holds& holds);
    // Hands a withheld left-button press or release back to the app under the
    // pointer, noted as our own; the button grab is lifted meanwhile.
    void handBack(bool press, double x, double y);

    // The key the keyboard reports as Fn (bound to XF86Fn), when it has one.
    bool hasFnKey() const { return hasFn_.load(); }

private:
    void handle(void* display, void* event);
    void apply(void* display, const Holds& holds);
    void emit(const Event& event);
    void readDevices(void* display);

    std::unique_ptr<X11Loop> loop_;
    int opcode_ = -1;
    std::atomic<bool> available_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> flags_{0};
    std::atomic<bool> leftDown_{false};
    std::atomic<bool> hasFn_{false};
    mutable std::mutex lock_;
    std::function<void(const Event&)> sink_;       // guarded by lock_
    std::optional<std::pair<double, double>> pointer_;  // guarded by lock_
    // X thread only.
    std::set<unsigned> pressed_;
    std::set<int> xtestDevices_;
    std::set<int> attached_;  // devices attached to a master
    Holds held_;  // what is grabbed now
    bool buttonGrabLifted_ = false;
    bool grabbedDrag_ = false;
    std::shared_ptr<GlobalInput*> self_;
};

}  // namespace lumra
