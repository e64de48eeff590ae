#include "tests/support/FakePortalBus.h"

#include <gio/gio.h>

#include <filesystem>

#include "tests/support/Children.h"

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {
GDBusConnection* conn(void* p) { return static_cast<GDBusConnection*>(p); }
}  // namespace

std::string FakePortalBus::program() { return (buildDir() / "tests" / "lumra-fake-portal").string(); }

FakePortalBus::FakePortalBus() : FakePortalBus(Options{}) {}

FakePortalBus::FakePortalBus(Options options) {
    const fs::path socket = dir_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    ChildOptions c;
    c.output = dir_.path() / "dbus.log";
    bus_ = spawnChild({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, c);
    if (bus_ < 0) {
        why_ = "dbus-daemon did not start";
        return;
    }
    if (!eventually([&] { return fs::exists(socket); }, 20)) {
        why_ = "dbus-daemon made no socket";
        return;
    }
    ChildOptions p;
    p.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    p.output = dir_.path() / "portal.log";
    std::vector<std::string> args = {program()};
    if (!options.globalShortcuts) args.push_back("--without-shortcuts");
    args.push_back("--shortcuts-version=" + std::to_string(options.shortcutsVersion));
    portal_ = spawnChild(args, p);
    if (portal_ < 0) {
        why_ = "the fake portal did not start: " + program();
        return;
    }
    // The socket is there once bound, and takes connections once the bus listens.
    eventually(
        [&] {
            GError* error = nullptr;
            connection_ = g_dbus_connection_new_for_address_sync(
                address_.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (!connection_) {
                why_ = error->message;
                g_error_free(error);
            }
            return connection_ != nullptr;
        },
        20);
    if (!connection_) return;
    ok_ = eventually(
        [&] {
            GVariant* r = g_dbus_connection_call_sync(conn(connection_), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            gboolean has = FALSE;
            if (r) {
                g_variant_get(r, "(b)", &has);
                g_variant_unref(r);
            }
            return bool(has);
        },
        20);
    if (!ok_) why_ = "the fake portal took no name: " + slurp(dir_.path() / "portal.log");
}

FakePortalBus::~FakePortalBus() {
    if (connection_) g_object_unref(conn(connection_));
    if (portal_ > 0) stopChild(portal_, 1.0);
    if (bus_ > 0) stopChild(bus_, 1.0);
}

void FakePortalBus::control(const char* method, void* parameters) {
    if (!connection_) return;
    GVariant* r = g_dbus_connection_call_sync(conn(connection_), "org.freedesktop.portal.Desktop",
                                              "/org/freedesktop/portal/desktop", "app.lumra.FakePortal", method,
                                              static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

void FakePortalBus::activate(const std::string& id) { control("Activate", g_variant_new("(s)", id.c_str())); }
void FakePortalBus::deactivate(const std::string& id) { control("Deactivate", g_variant_new("(s)", id.c_str())); }
void FakePortalBus::changeTrigger(const std::string& id, const std::string& d) {
    control("ChangeTrigger", g_variant_new("(ss)", id.c_str(), d.c_str()));
}
void FakePortalBus::answer(const std::string& method, unsigned response) {
    control("Answer", g_variant_new("(su)", method.c_str(), response));
}

void FakePortalBus::invokeAction(unsigned id, const std::string& key) {
    control("InvokeAction", g_variant_new("(us)", id, key.c_str()));
}

void FakePortalBus::endSessions(const std::string& kind, bool signal) {
    control("EndSessions", g_variant_new("(sb)", kind.c_str(), gboolean(signal)));
}
void FakePortalBus::refuseKey(int keysym) { control("RefuseKey", g_variant_new("(i)", gint32(keysym))); }
void FakePortalBus::slowKeys(unsigned ms) { control("SlowKeys", g_variant_new("(u)", guint32(ms))); }
void FakePortalBus::malformed() { control("Malformed", nullptr); }
void FakePortalBus::releaseShots() { control("ReleaseShots", nullptr); }

void FakePortalBus::spoof(const std::string& path, const std::string& interface, const std::string& signal,
                          void* parameters) {
    if (!connection_) return;
    std::string client;
    GVariant* r = g_dbus_connection_call_sync(conn(connection_), "org.freedesktop.portal.Desktop",
                                              "/org/freedesktop/portal/desktop", "app.lumra.FakePortal", "Client",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                              nullptr);
    if (r) {
        const gchar* name = nullptr;
        g_variant_get(r, "(&s)", &name);
        client = name;
        g_variant_unref(r);
    }
    g_dbus_connection_emit_signal(conn(connection_), client.empty() ? nullptr : client.c_str(), path.c_str(),
                                  interface.c_str(), signal.c_str(), static_cast<GVariant*>(parameters), nullptr);
    g_dbus_connection_flush_sync(conn(connection_), nullptr, nullptr);
}

std::vector<std::string> FakePortalBus::log() {
    std::vector<std::string> out;
    if (!connection_) return out;
    GVariant* r = g_dbus_connection_call_sync(conn(connection_), "org.freedesktop.portal.Desktop",
                                              "/org/freedesktop/portal/desktop", "app.lumra.FakePortal", "Log", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(as)", &iter);
    const gchar* line = nullptr;
    while (g_variant_iter_next(iter, "&s", &line)) out.push_back(line);
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
}

}  // namespace lumra::testing
