#pragma once
// The desktop portal's bus, for the portal clients of this room only: calls
// that answer through a Request object (subscribed before the call, so no
// Response is missed), the portal object's signals, and handle tokens.
// Callbacks run on the main context of the thread that made the Bus.

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace lumra::portal {

inline constexpr const char* portalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* portalPath = "/org/freedesktop/portal/desktop";

// A string or object-path entry of an a{sv} dictionary; empty when absent.
inline std::string stringIn(GVariant* dict, const char* key) {
    if (!dict) return {};
    const gchar* value = nullptr;
    if (g_variant_lookup(dict, key, "&s", &value) && value) return value;
    if (g_variant_lookup(dict, key, "&o", &value) && value) return value;
    return {};
}

class Bus : public std::enable_shared_from_this<Bus> {
public:
    // The user's session bus, or the bus at `address` when given.
    static std::shared_ptr<Bus> open(const std::string& address, std::string* why);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    GDBusConnection* connection() const { return connection_; }
    // A fresh token for handle_token / session_handle_token.
    std::string token();
    // The object path a request or session with this token will have.
    std::string requestPath(const std::string& token) const;
    std::string sessionPath(const std::string& token) const;

    // response: 0 granted, 1 cancelled by the person, 2 other; results: a{sv}
    // (null when the call itself failed, with `error` saying why).
    using Answer = std::function<void(unsigned response, GVariant* results, const std::string& error)>;
    // Calls interface.method on the portal with `parameters` (floating, taken),
    // whose options carry handle_token `token`; `done` runs once.
    void request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
                 Answer done);
    // A call with a direct reply (no Request object) on the portal's object at
    // `path`; `done` (when given) gets the reply or null with an error.
    void call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
              std::function<void(GVariant* reply, const std::string& error)> done = {});
    // A signal of the portal object; returns the subscription.
    unsigned subscribe(const char* interface, const char* signal, std::function<void(GVariant* parameters)> handler);
    void unsubscribe(unsigned id);
    // Reads the portal's property; `done` gets its value (null when absent).
    void property(const char* interface, const char* name, std::function<void(GVariant* value)> done);

private:
    Bus() = default;
    GDBusConnection* connection_ = nullptr;
    std::string sender_;  // unique name, ':' dropped and '.' as '_'
    unsigned counter_ = 0;
};

}  // namespace lumra::portal
