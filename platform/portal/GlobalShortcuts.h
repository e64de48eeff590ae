#pragma once
// The desktop's global shortcuts through the GlobalShortcuts portal: a
// session, the app's shortcuts bound in it (the recorded key offered as the
// preferred trigger; the desktop may pick another), and their presses and
// releases. A version 1 portal (Plasma 5.27's) is offered them with the
// session and answers with what it bound (or is asked); a later one binds them through
// BindShortcuts, which the first ones answer by opening their settings. Where the desktop offers no such portal, `bind` says so and
// nothing else happens. Callbacks run on the thread that made the object
// (its GLib main context: the Qt main loop in the app).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumra::portal {

class GlobalShortcuts {
public:
    struct Shortcut {
        std::string id;
        std::string description;
        std::string preferredTrigger;  // empty: let the desktop ask
    };
    struct Binding {
        std::string id;
        std::string trigger;  // the desktop's own description, e.g. "Shift+Super+Space"
        bool operator==(const Binding&) const = default;
    };
    enum class State { idle, binding, bound, refused, unavailable };

    // On the user's session bus, or the bus at `address` when given.
    explicit GlobalShortcuts(std::string address = {});
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Opens a session and binds `shortcuts` in it; binding again closes the
    // earlier session first. `done` runs once: ok with the desktop's
    // bindings, else why not.
    using Done = std::function<void(bool ok, const std::vector<Binding>& bindings, const std::string& why)>;
    void bind(std::vector<Shortcut> shortcuts, Done done);
    // Closes the session; no press arrives after.
    void close();

    State state() const;
    const std::vector<Binding>& bindings() const;
    // The desktop's description of one shortcut's trigger; empty when unknown.
    std::string triggerOf(const std::string& id) const;

    // A press and a release, at their arrival on the monotonic clock (Clock::now).
    std::function<void(const std::string& id, double time)> onActivated, onDeactivated;
    // The person changed a trigger in the desktop's settings.
    std::function<void(const std::vector<Binding>&)> onChanged;

    // A combo of the app's key space (positional key code, Carbon modifier
    // bits) in the portal's trigger form ("LOGO+SHIFT+space"); empty for a
    // key with no name here.
    static std::string trigger(std::uint32_t keyCode, std::uint32_t carbonModifiers);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra::portal
