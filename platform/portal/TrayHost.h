#pragma once
// The desktop's tray as its items reach it: the StatusNotifierWatcher on the
// session bus (KDE's kded, and the hosts that follow its protocol) with a
// host registered. The toolkit settles at its first ask whether a tray
// exists, for the life of the process: an app that starts before the
// desktop's tray asks only once this says it is there.

#include <functional>
#include <memory>
#include <string>

namespace lumra::portal {

class TrayHost {
public:
    // Whether the watcher is on the bus now and says a host is registered
    // (the bus at `address` when given, else the session bus).
    static bool ready(const std::string& address = {});

    // Runs `came` once, on the calling thread's main context, when the
    // watcher is there with a host; never once the object is gone.
    explicit TrayHost(std::function<void()> came, const std::string& address = {});
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra::portal
