#include "platform/portal/DesktopNotifications.h"

#include <algorithm>

#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
// The installed desktop file and icon: the desktop shows the app's icon and
// finds its entry by this name.
constexpr const char* appEntry = "app.lumra.Lumra";
}  // namespace

struct DesktopNotifications::Impl {
    std::shared_ptr<Bus> bus;
    std::vector<unsigned> subscriptions;
    DesktopNotifications* owner = nullptr;

    void listen(const std::shared_ptr<Impl>& self) {
        std::weak_ptr<Impl> weak = self;
        subscriptions.push_back(bus->subscribe(service, path, service, "ActionInvoked", "(us)", [weak](GVariant* p) {
            auto impl = weak.lock();
            if (!impl || !impl->owner) return;
            guint32 id = 0;
            const gchar* key = nullptr;
            g_variant_get(p, "(u&s)", &id, &key);
            if (impl->owner->onAction) impl->owner->onAction(id, key);
        }));
        subscriptions.push_back(
            bus->subscribe(service, path, service, "NotificationClosed", "(uu)", [weak](GVariant* p) {
                auto impl = weak.lock();
                if (!impl || !impl->owner) return;
                guint32 id = 0, reason = 0;
                g_variant_get(p, "(uu)", &id, &reason);
                if (impl->owner->onClosed) impl->owner->onClosed(id);
            }));
    }
};

DesktopNotifications::DesktopNotifications(std::string address) : impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    impl_->bus = Bus::open(address, nullptr);
    if (impl_->bus) impl_->listen(impl_);
}

DesktopNotifications::~DesktopNotifications() {
    impl_->owner = nullptr;
    if (impl_->bus)
        for (auto id : impl_->subscriptions) impl_->bus->unsubscribe(id);
}

void DesktopNotifications::show(const Notice& notice, std::function<void(unsigned)> shown) {
    if (!impl_->bus) {
        if (shown) shown(0);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (auto& a : notice.actions) {
        g_variant_builder_add(&actions, "s", a.key.c_str());
        g_variant_builder_add(&actions, "s", a.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgent ? 2 : 1));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(appEntry));
    // The default action is a click on the notice itself, no button.
    const bool buttons = std::any_of(notice.actions.begin(), notice.actions.end(),
                                     [](const Action& a) { return a.key != "default"; });
    if (buttons) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    // Errors and offers stay until the person acts; a plain notice goes by itself.
    const gint32 expire = notice.urgent || buttons ? 0 : -1;
    auto* held = new std::function<void(unsigned)>(std::move(shown));
    g_dbus_connection_call(
        impl_->bus->connection(), service, path, service, "Notify",
        g_variant_new("(susssasa{sv}i)", "Lumra", guint32(notice.replaces), appEntry, notice.summary.c_str(),
                      notice.body.c_str(), &actions, &hints, expire),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shown = static_cast<std::function<void(unsigned)>*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            guint32 id = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
            }
            if (error) g_error_free(error);
            if (*shown) (*shown)(id);
            delete shown;
        },
        held);
}

void DesktopNotifications::close(unsigned id) {
    if (!impl_->bus || id == 0) return;
    g_dbus_connection_call(impl_->bus->connection(), service, path, service, "CloseNotification",
                           g_variant_new("(u)", guint32(id)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                           nullptr);
}

}  // namespace lumra::portal
