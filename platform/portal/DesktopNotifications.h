#pragma once
// The desktop's notifications (org.freedesktop.Notifications), with
// actions: where no floating orb can be shown (a Wayland desktop without a
// layer shell), the orb's notices and its command bar go here. Callbacks run
// on the thread that made the object (its GLib main context).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumra::portal {

class DesktopNotifications {
public:
    struct Action {
        std::string key;
        std::string label;
    };
    struct Notice {
        std::string summary;
        std::string body;
        std::vector<Action> actions;
        bool urgent = false;     // an error: stays until the person acts
        unsigned replaces = 0;   // the notice this one takes the place of
    };

    // On the user's session bus, or the bus at `address` when given.
    explicit DesktopNotifications(std::string address = {});
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows a notice; `shown` gets its id, 0 when the desktop showed none.
    void show(const Notice& notice, std::function<void(unsigned id)> shown = {});
    void close(unsigned id);

    std::function<void(unsigned id, const std::string& key)> onAction;
    std::function<void(unsigned id)> onClosed;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra::portal
