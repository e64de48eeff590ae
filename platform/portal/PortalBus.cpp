#include "platform/portal/PortalBus.h"

#include <atomic>

#include <unistd.h>

namespace lumra::portal {

namespace {

std::string messageOf(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& logSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

struct Pending {
    std::weak_ptr<Bus> bus;
    Bus::Answer done;
    unsigned subscription = 0;
    bool answered = false;
};

// Answers once: from the Response, or from the call's failure.
void answerOnce(Pending& pend, GDBusConnection* c, unsigned response, GVariant* results, const std::string& why) {
    if (pend.answered) return;
    pend.answered = true;
    auto done = std::move(pend.done);
    g_dbus_connection_signal_unsubscribe(c, pend.subscription);
    if (done) done(response, results, why);
}

struct SignalHandler {
    std::weak_ptr<Bus> bus;
    std::string service, name, type;
    std::function<void(GVariant*)> handler;
};

// The one Bus of each address while any client holds it.
std::mutex& openMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<Bus>>& openBuses() {
    static std::map<std::string, std::weak_ptr<Bus>> buses;
    return buses;
}

}  // namespace

void setLog(std::function<void(const std::string&)> sink) {
    std::lock_guard l(logMutex());
    logSink() = std::move(sink);
}

void log(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard l(logMutex());
        sink = logSink();
    }
    if (sink) sink(line);
}

std::shared_ptr<Bus> Bus::open(const std::string& address, std::string* why) {
    std::lock_guard l(openMutex());
    if (auto bus = openBuses()[address].lock(); bus && !g_dbus_connection_is_closed(bus->connection_)) return bus;
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (address.empty())
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    else
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    if (!connection) {
        if (why) *why = "no session bus: " + messageOf(error);
        else if (error) g_error_free(error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    std::shared_ptr<Bus> bus(new Bus);
    bus->connection_ = connection;
    std::string name = g_dbus_connection_get_unique_name(connection);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    bus->sender_ = name;
    openBuses()[address] = bus;
    return bus;
}

Bus::~Bus() {
    if (connection_) g_object_unref(connection_);
}

std::string Bus::token() {
    static std::atomic<unsigned> counter{0};
    return "lumra" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string Bus::requestPath(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
}

std::string Bus::sessionPath(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/session/" + sender_ + "/" + token;
}

bool Bus::sentBy(const char* service, const char* sender) {
    if (!sender || sender[0] != ':') return false;
    {
        std::lock_guard l(mutex_);
        auto it = owners_.find(service);
        if (it != owners_.end() && it->second == sender) return true;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", service),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    std::string owner;
    if (reply) {
        const gchar* name = nullptr;
        g_variant_get(reply, "(&s)", &name);
        owner = name ? name : "";
        g_variant_unref(reply);
    }
    std::lock_guard l(mutex_);
    owners_[service] = owner;
    return !owner.empty() && owner == sender;
}

void Bus::ignored(const std::string& what, const std::string& line) {
    {
        std::lock_guard l(mutex_);
        if (!ignored_.insert(what).second) return;
    }
    log(line);
}

void Bus::request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
                  Answer done) {
    using Held = std::shared_ptr<Pending>;
    auto pending = std::make_shared<Pending>(Pending{weak_from_this(), std::move(done)});
    pending->subscription = g_dbus_connection_signal_subscribe(
        connection_, portalName, "org.freedesktop.portal.Request", "Response", requestPath(token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* p,
           gpointer data) {
            Held pend = *static_cast<Held*>(data);
            auto bus = pend->bus.lock();
            if (!bus) return;
            if (!bus->sentBy(portalName, sender)) {
                bus->ignored("Response from " + std::string(sender ? sender : "?"),
                             std::string("portal: ignored a Response from ") + (sender ? sender : "?") +
                                 ", which is not the portal");
                return;
            }
            if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) {
                bus->ignored(std::string("Response of type ") + g_variant_get_type_string(p),
                             std::string("portal: ignored a Response of type ") + g_variant_get_type_string(p));
                return;
            }
            guint32 response = 2;
            GVariant* results = nullptr;
            g_variant_get(p, "(u@a{sv})", &response, &results);
            answerOnce(*pend, c, response, results, {});
            g_variant_unref(results);
        },
        new Held(pending), [](gpointer data) { delete static_cast<Held*>(data); });
    g_dbus_connection_call(
        connection_, portalName, portalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            Held pend = *static_cast<Held*>(data);
            delete static_cast<Held*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            // The call failed: no Response will come.
            const std::string why = messageOf(error);
            answerOnce(*pend, G_DBUS_CONNECTION(source), 2, nullptr, why);
        },
        new Held(pending));
}

void Bus::call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
               std::function<void(GVariant*, const std::string&)> done, const char* replyType) {
    auto* held = new std::function<void(GVariant*, const std::string&)>(std::move(done));
    g_dbus_connection_call(
        connection_, portalName, path.c_str(), interface, method, parameters,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::function<void(GVariant*, const std::string&)>*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            std::string why = reply ? std::string() : messageOf(error);
            if (*done) (*done)(reply, why);
            if (reply) g_variant_unref(reply);
            delete done;
        },
        held);
}

std::string Bus::callSync(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                          int timeoutMs, bool* refused) {
    GError* error = nullptr;
    if (refused) *refused = false;
    GVariant* reply = g_dbus_connection_call_sync(connection_, portalName, path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    if (error && refused) *refused = g_dbus_error_is_remote_error(error);
    if (error) g_dbus_error_strip_remote_error(error);
    std::string why = messageOf(error);
    return why.empty() ? "no answer" : why;
}

unsigned Bus::subscribe(const char* service, const char* path, const char* interface, const char* signal,
                        const char* type, std::function<void(GVariant*)> handler) {
    return g_dbus_connection_signal_subscribe(
        connection_, service, interface, signal, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* p,
           gpointer data) {
            auto* h = static_cast<SignalHandler*>(data);
            auto bus = h->bus.lock();
            if (!bus || !h->handler) return;
            const std::string from = sender ? sender : "?";
            if (!bus->sentBy(h->service.c_str(), sender)) {
                bus->ignored(h->name + " from " + from, "portal: ignored " + h->name + " from " + from +
                                                            ", which does not own " + h->service);
                return;
            }
            if (!g_variant_is_of_type(p, G_VARIANT_TYPE(h->type.c_str()))) {
                const std::string got = g_variant_get_type_string(p);
                bus->ignored(h->name + " of type " + got,
                             "portal: ignored " + h->name + " of type " + got + " (expected " + h->type + ")");
                return;
            }
            h->handler(p);
        },
        new SignalHandler{weak_from_this(), service, signal, type, std::move(handler)},
        [](gpointer data) { delete static_cast<SignalHandler*>(data); });
}

void Bus::unsubscribe(unsigned id) {
    if (id) g_dbus_connection_signal_unsubscribe(connection_, id);
}

void Bus::property(const char* interface, const char* name, std::function<void(GVariant*)> done) {
    auto* held = new std::function<void(GVariant*)>(std::move(done));
    g_dbus_connection_call(
        connection_, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::function<void(GVariant*)>*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) g_error_free(error);
            GVariant* value = nullptr;
            if (reply) g_variant_get(reply, "(v)", &value);
            if (*done) (*done)(value);
            if (value) g_variant_unref(value);
            if (reply) g_variant_unref(reply);
            delete done;
        },
        held);
}

}  // namespace lumra::portal
