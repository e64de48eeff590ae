#include "platform/portal/TrayHost.h"

#include <gio/gio.h>

namespace lumra::portal {

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

GDBusConnection* connect(const std::string& address) {
    if (address.empty()) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The watcher's IsStatusNotifierHostRegistered, asked of `owner`; false
// when it does not answer with a boolean.
bool hostRegistered(GDBusConnection* bus, const char* owner) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner, watcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool yes = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return yes;
}

}  // namespace

struct TrayHost::Impl {
    GDBusConnection* bus = nullptr;
    unsigned watch = 0, signal = 0;
    std::string owner;  // the watcher's unique name while it is there
    std::function<void()> came;

    void stop() {
        if (signal) g_dbus_connection_signal_unsubscribe(bus, signal);
        signal = 0;
        if (watch) g_bus_unwatch_name(watch);
        watch = 0;
    }
    void arrived() {
        auto done = std::move(came);
        came = nullptr;
        stop();
        if (done) done();
    }
    void appeared(const char* nameOwner) {
        owner = nameOwner ? nameOwner : "";
        if (signal) g_dbus_connection_signal_unsubscribe(bus, signal);
        // A host that registers later says so; only the watcher's own name counts.
        signal = g_dbus_connection_signal_subscribe(
            bus, owner.c_str(), watcherName, "StatusNotifierHostRegistered", watcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
                auto* self = static_cast<Impl*>(data);
                if (sender && self->owner == sender) self->arrived();
            },
            this, nullptr);
        if (hostRegistered(bus, owner.c_str())) arrived();
    }
};

bool TrayHost::ready(const std::string& address) {
    GDBusConnection* bus = connect(address);
    if (!bus) return false;
    bool yes = false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", watcherName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        yes = owner && hostRegistered(bus, owner);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return yes;
}

TrayHost::TrayHost(std::function<void()> came, const std::string& address) : impl_(std::make_shared<Impl>()) {
    impl_->bus = connect(address);
    impl_->came = std::move(came);
    if (!impl_->bus) return;
    impl_->watch = g_bus_watch_name_on_connection(
        impl_->bus, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
            static_cast<Impl*>(data)->appeared(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            self->owner.clear();
            if (self->signal) g_dbus_connection_signal_unsubscribe(self->bus, self->signal);
            self->signal = 0;
        },
        impl_.get(), nullptr);
}

TrayHost::~TrayHost() {
    impl_->came = nullptr;
    impl_->stop();
    if (impl_->bus) g_object_unref(impl_->bus);
}

}  // namespace lumra::portal
