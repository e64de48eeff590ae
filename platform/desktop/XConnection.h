#pragma once
// One connection to the X server: opening it, interned atoms and the
// property reads every desktop reader needs. Xlib connections are not shared
// between threads without care: hold `lock()` around any use of `display()`
// when the connection is reachable from more than one thread. X errors on
// our connections (a window that vanished between two reads) are ignored
// instead of ending the program.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct _XDisplay;

namespace lumra::desktop {

using WindowId = std::uint64_t;

class XConnection {
public:
    // A new connection to `name` (the DISPLAY variable when empty); nullptr
    // when there is no X server to talk to.
    static std::shared_ptr<XConnection> open(const std::string& name = {});
    // The process-wide connection for short queries, opened on first use and
    // again when DISPLAY names another server; nullptr without an X server.
    static std::shared_ptr<XConnection> shared();

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    _XDisplay* display() const { return display_; }
    const std::string& name() const { return name_; }
    WindowId root() const { return root_; }
    int fd() const;
    std::mutex& lock() const { return mutex_; }

    // Interned once per connection. Callers hold `lock()` where it matters.
    unsigned long atom(const std::string& name);
    std::string atomName(unsigned long atom);

    // 32-bit property items (CARDINAL, WINDOW, ATOM…), empty when absent.
    std::vector<unsigned long> longs(WindowId window, const std::string& property);
    // A text property: UTF8_STRING or STRING (Latin-1, converted).
    std::optional<std::string> text(WindowId window, const std::string& property);
    // WM_CLASS's two strings: instance and class.
    std::pair<std::string, std::string> wmClass(WindowId window);
    // Flushes the output buffer.
    void flush();

    // True when the last request on this connection raised an X error;
    // clears the flag. Call XSync first to be sure it has come back.
    bool takeError();

private:
    XConnection(_XDisplay* display, std::string name);
    _XDisplay* display_;
    std::string name_;
    WindowId root_ = 0;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, unsigned long> atoms_;
};

}  // namespace lumra::desktop
