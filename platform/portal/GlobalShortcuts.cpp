#include "platform/portal/GlobalShortcuts.h"

#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {

constexpr const char* iface = "org.freedesktop.portal.GlobalShortcuts";

// a(sa{sv}) → the bindings with the desktop's trigger descriptions.
std::vector<GlobalShortcuts::Binding> bindingsIn(GVariant* array) {
    std::vector<GlobalShortcuts::Binding> out;
    if (!array || !g_variant_is_of_type(array, G_VARIANT_TYPE("a(sa{sv})"))) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        out.push_back({id, stringIn(props, "trigger_description")});
        g_variant_unref(props);
    }
    return out;
}

// The app's shortcuts as the portal takes them: a(sa{sv}), floating.
GVariant* shortcutList(const std::vector<GlobalShortcuts::Shortcut>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (auto& s : shortcuts) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
        if (!s.preferredTrigger.empty())
            g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(s.preferredTrigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
    }
    return g_variant_builder_end(&list);
}

}  // namespace

struct GlobalShortcuts::Impl : std::enable_shared_from_this<GlobalShortcuts::Impl> {
    std::string address;
    std::shared_ptr<Bus> bus;
    State state = State::idle;
    std::string session;
    std::vector<Binding> bindings;
    std::vector<unsigned> subscriptions;
    unsigned generation = 0;  // a bind that was replaced answers nothing
    unsigned version = 0;     // the portal's interface version
    GlobalShortcuts* owner = nullptr;

    void bindShortcuts(unsigned gen, const std::shared_ptr<Done>& held, const std::vector<Shortcut>& shortcuts) {
        std::weak_ptr<Impl> weak = weak_from_this();
        const std::string bindToken = bus->token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(bindToken.c_str()));
        bus->request(iface, "BindShortcuts",
                     g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), shortcutList(shortcuts), "", &options),
                     bindToken, [weak, gen, held](unsigned response, GVariant* results, const std::string& error) {
                         auto self = weak.lock();
                         if (!self || gen != self->generation) return;
                         if (response != 0) {
                             self->closeSession();
                             return self->finish(gen, *held, false, State::refused,
                                                 error.empty() ? "the shortcuts were not allowed" : error);
                         }
                         GVariant* bound = results ? g_variant_lookup_value(results, "shortcuts", nullptr) : nullptr;
                         self->bindings = bindingsIn(bound);
                         if (bound) g_variant_unref(bound);
                         self->finish(gen, *held, true, State::bound, {});
                     });
    }

    void finish(unsigned gen, Done& done, bool ok, State next, const std::string& why) {
        if (gen != generation) return;
        state = next;
        if (done) done(ok, bindings, why);
        done = nullptr;
    }

    void listen() {
        std::weak_ptr<Impl> weak = weak_from_this();
        auto press = [weak](bool down) {
            return [weak, down](GVariant* p) {
                auto self = weak.lock();
                if (!self || !self->owner) return;
                const gchar* handle = nullptr;
                const gchar* id = nullptr;
                guint64 stamp = 0;
                g_variant_get(p, "(&o&st@a{sv})", &handle, &id, &stamp, nullptr);
                if (self->session != handle) return;
                // The portal's timestamps follow its own clock (some send none):
                // the press rules get this process's monotonic clock instead.
                auto& callback = down ? self->owner->onActivated : self->owner->onDeactivated;
                if (callback) callback(id, Clock::now());
            };
        };
        subscriptions.push_back(bus->subscribe(iface, "Activated", "(osta{sv})", press(true)));
        subscriptions.push_back(bus->subscribe(iface, "Deactivated", "(osta{sv})", press(false)));
        subscriptions.push_back(bus->subscribe(iface, "ShortcutsChanged", "(oa(sa{sv}))", [weak](GVariant* p) {
            auto self = weak.lock();
            if (!self || !self->owner) return;
            const gchar* handle = nullptr;
            GVariant* list = nullptr;
            g_variant_get(p, "(&o@a(sa{sv}))", &handle, &list);
            if (self->session == handle) {
                self->bindings = bindingsIn(list);
                if (self->owner->onChanged) self->owner->onChanged(self->bindings);
            }
            g_variant_unref(list);
        }));
    }

    void closeSession() {
        for (auto id : subscriptions) bus->unsubscribe(id);
        subscriptions.clear();
        if (!session.empty()) bus->call(session, "org.freedesktop.portal.Session", "Close", nullptr);
        session.clear();
        bindings.clear();
    }
};

GlobalShortcuts::GlobalShortcuts(std::string address) : impl_(std::make_shared<Impl>()) {
    impl_->address = std::move(address);
    impl_->owner = this;
}

GlobalShortcuts::~GlobalShortcuts() {
    close();
    impl_->owner = nullptr;
}

GlobalShortcuts::State GlobalShortcuts::state() const { return impl_->state; }
const std::vector<GlobalShortcuts::Binding>& GlobalShortcuts::bindings() const { return impl_->bindings; }

std::string GlobalShortcuts::triggerOf(const std::string& id) const {
    for (auto& b : impl_->bindings)
        if (b.id == id) return b.trigger;
    return {};
}

void GlobalShortcuts::close() {
    ++impl_->generation;
    if (impl_->bus) impl_->closeSession();
    if (impl_->state != State::unavailable) impl_->state = State::idle;
}

void GlobalShortcuts::bind(std::vector<Shortcut> shortcuts, Done done) {
    auto impl = impl_;
    if (impl->bus) impl->closeSession();
    const unsigned gen = ++impl->generation;
    auto held = std::make_shared<Done>(std::move(done));
    if (!impl->bus) {
        std::string why;
        impl->bus = Bus::open(impl->address, &why);
        if (!impl->bus) return impl->finish(gen, *held, false, State::unavailable, why);
    }
    impl->state = State::binding;
    std::weak_ptr<Impl> weak = impl;
    impl->bus->property(iface, "version", [weak, gen, held, shortcuts = std::move(shortcuts)](GVariant* version) {
        auto self = weak.lock();
        if (!self) return;
        if (!version || !g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32))
            return self->finish(gen, *held, false, State::unavailable, "the desktop offers no GlobalShortcuts portal");
        self->version = g_variant_get_uint32(version);
        const std::string token = self->bus->token(), sessionToken = self->bus->token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
        // The first portals (Plasma 5.27's) bind what CreateSession offers, and
        // answer BindShortcuts only by opening the desktop's settings.
        if (self->version < 2) g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList(shortcuts));
        self->bus->request(
            iface, "CreateSession", g_variant_new("(a{sv})", &options), token,
            [weak, gen, held, shortcuts, sessionToken](unsigned response, GVariant* results, const std::string& error) {
                auto self = weak.lock();
                if (!self || gen != self->generation) return;
                if (response != 0)
                    return self->finish(gen, *held, false, State::refused,
                                        error.empty() ? "the desktop refused a shortcuts session" : error);
                self->session = stringIn(results, "session_handle");
                if (self->session.empty()) self->session = self->bus->sessionPath(sessionToken);
                self->listen();
                if (self->version >= 2) return self->bindShortcuts(gen, held, shortcuts);
                // Plasma 5.27 answers with what it bound; others may be asked.
                GVariant* bound = g_variant_lookup_value(results, "shortcuts", nullptr);
                self->bindings = bindingsIn(bound);
                if (bound) g_variant_unref(bound);
                if (!self->bindings.empty()) return self->finish(gen, *held, true, State::bound, {});
                const std::string listToken = self->bus->token();
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(listToken.c_str()));
                self->bus->request(
                    iface, "ListShortcuts", g_variant_new("(oa{sv})", self->session.c_str(), &options), listToken,
                    [weak, gen, held, shortcuts](unsigned response, GVariant* results, const std::string&) {
                        auto self = weak.lock();
                        if (!self || gen != self->generation) return;
                        GVariant* listed =
                            response == 0 && results ? g_variant_lookup_value(results, "shortcuts", nullptr) : nullptr;
                        self->bindings = bindingsIn(listed);
                        if (listed) g_variant_unref(listed);
                        if (!self->bindings.empty()) return self->finish(gen, *held, true, State::bound, {});
                        // A first portal that did not take them from the session.
                        self->bindShortcuts(gen, held, shortcuts);
                    });
            });
    });
}

std::string GlobalShortcuts::trigger(std::uint32_t keyCode, std::uint32_t carbon) {
    // Positional key codes (a US keyboard's keys) → XKB keysym names.
    static const std::map<std::uint32_t, const char*> names = {
        {0, "a"},   {1, "s"},   {2, "d"},   {3, "f"},   {4, "h"},   {5, "g"},   {6, "z"},   {7, "x"},
        {8, "c"},   {9, "v"},   {11, "b"},  {12, "q"},  {13, "w"},  {14, "e"},  {15, "r"},  {16, "y"},
        {17, "t"},  {18, "1"},  {19, "2"},  {20, "3"},  {21, "4"},  {22, "6"},  {23, "5"},  {24, "equal"},
        {25, "9"},  {26, "7"},  {27, "minus"}, {28, "8"}, {29, "0"}, {30, "bracketright"}, {31, "o"}, {32, "u"},
        {33, "bracketleft"}, {34, "i"}, {35, "p"}, {36, "Return"}, {37, "l"}, {38, "j"}, {39, "apostrophe"},
        {40, "k"},  {41, "semicolon"}, {42, "backslash"}, {43, "comma"}, {44, "slash"}, {45, "n"}, {46, "m"},
        {47, "period"}, {48, "Tab"}, {49, "space"}, {50, "grave"}, {51, "BackSpace"}, {53, "Escape"},
        {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"}, {101, "F9"}, {103, "F11"}, {105, "F13"},
        {107, "F14"}, {109, "F10"}, {111, "F12"}, {113, "F15"}, {115, "Home"}, {116, "Prior"}, {117, "Delete"},
        {118, "F4"}, {119, "End"}, {120, "F2"}, {121, "Next"}, {122, "F1"}, {123, "Left"}, {124, "Right"},
        {125, "Down"}, {126, "Up"},
    };
    auto it = names.find(keyCode);
    if (it == names.end()) return {};
    std::string out;
    if (carbon & 0x1000) out += "CTRL+";
    if (carbon & 0x800) out += "ALT+";
    if (carbon & 0x200) out += "SHIFT+";
    if (carbon & 0x100) out += "LOGO+";
    return out + it->second;
}

}  // namespace lumra::portal
