#pragma once
// The desktop portal's bus, for the portal clients of this room only: calls
// that answer through a Request object (subscribed before the call, so no
// Response is missed), the portal object's signals, and handle tokens.
// Callbacks run on the main context of the thread that made the call or the
// subscription.
//
// Whatever arrives is checked before it is read: a signal or Response only
// from the unique name that owns the service now, and only of the type the
// interface gives it; anything else is ignored (and logged once).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gio/gio.h>

#include "platform/portal/PortalLog.h"

namespace lumra::portal {

inline constexpr const char* portalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* portalPath = "/org/freedesktop/portal/desktop";

// A string or object-path entry of an a{sv} dictionary; empty when absent.
inline std::string stringIn(GVariant* dict, const char* key) {
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return {};
    const gchar* value = nullptr;
    if (g_variant_lookup(dict, key, "&s", &value) && value) return value;
    if (g_variant_lookup(dict, key, "&o", &value) && value) return value;
    return {};
}

class Bus : public std::enable_shared_from_this<Bus> {
public:
    // The user's session bus, or the bus at `address` when given. Clients
    // of one address share one connection, as they share the session bus.
    static std::shared_ptr<Bus> open(const std::string& address, std::string* why);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    GDBusConnection* connection() const { return connection_; }
    // A fresh token for handle_token / session_handle_token: one count for
    // the whole process, so no two clients on a connection ever share one.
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
    // `path`; `done` (when given) gets the reply or null with an error. A
    // reply not of `replyType` (when given) is an error.
    void call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
              std::function<void(GVariant* reply, const std::string& error)> done = {},
              const char* replyType = nullptr);
    // The same, waiting for the reply (any thread): empty when it came, else
    // why not; `refused` says whether the portal answered with an error (not
    // merely no answer in time).
    std::string callSync(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                         int timeoutMs, bool* refused = nullptr);
    // A signal of `service`'s object at `path`, of type `type`; the handler
    // sees only those the service's owner sent. Returns the subscription.
    unsigned subscribe(const char* service, const char* path, const char* interface, const char* signal,
                       const char* type, std::function<void(GVariant* parameters)> handler);
    // A signal of the portal object.
    unsigned subscribe(const char* interface, const char* signal, const char* type,
                       std::function<void(GVariant* parameters)> handler) {
        return subscribe(portalName, portalPath, interface, signal, type, std::move(handler));
    }
    void unsubscribe(unsigned id);
    // Reads the portal's property; `done` gets its value (null when absent).
    void property(const char* interface, const char* name, std::function<void(GVariant* value)> done);

    // Whether `sender` is the unique name that owns `service` now (asked of
    // the bus again when it is not the one last seen: the owner may have
    // restarted).
    bool sentBy(const char* service, const char* sender);
    // Logs `line` the first time `what` is ignored on this bus.
    void ignored(const std::string& what, const std::string& line);

private:
    Bus() = default;
    GDBusConnection* connection_ = nullptr;
    std::string sender_;  // unique name, ':' dropped and '.' as '_'
    std::mutex mutex_;
    std::map<std::string, std::string> owners_;  // service → its unique name, as last asked
    std::set<std::string> ignored_;
};

}  // namespace lumra::portal
