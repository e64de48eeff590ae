#include "platform/portal/PortalBus.h"

#include <unistd.h>

namespace lumra::portal {

namespace {

std::string messageOf(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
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
    std::function<void(GVariant*)> handler;
};

}  // namespace

std::shared_ptr<Bus> Bus::open(const std::string& address, std::string* why) {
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
    return bus;
}

Bus::~Bus() {
    if (connection_) g_object_unref(connection_);
}

std::string Bus::token() { return "lumra" + std::to_string(::getpid()) + "_" + std::to_string(++counter_); }

std::string Bus::requestPath(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
}

std::string Bus::sessionPath(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/session/" + sender_ + "/" + token;
}

void Bus::request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
                  Answer done) {
    using Held = std::shared_ptr<Pending>;
    auto pending = std::make_shared<Pending>(Pending{weak_from_this(), std::move(done)});
    pending->subscription = g_dbus_connection_signal_subscribe(
        connection_, portalName, "org.freedesktop.portal.Request", "Response", requestPath(token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer data) {
            Held pend = *static_cast<Held*>(data);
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
               std::function<void(GVariant*, const std::string&)> done) {
    auto* held = new std::function<void(GVariant*, const std::string&)>(std::move(done));
    g_dbus_connection_call(
        connection_, portalName, path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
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

unsigned Bus::subscribe(const char* interface, const char* signal, std::function<void(GVariant*)> handler) {
    return g_dbus_connection_signal_subscribe(
        connection_, portalName, interface, signal, portalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer data) {
            auto* h = static_cast<SignalHandler*>(data);
            if (h->handler) h->handler(p);
        },
        new SignalHandler{std::move(handler)}, [](gpointer data) { delete static_cast<SignalHandler*>(data); });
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
