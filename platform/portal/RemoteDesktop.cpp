#include "platform/portal/RemoteDesktop.h"

#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {

constexpr const char* iface = "org.freedesktop.portal.RemoteDesktop";
constexpr unsigned keyboardDevice = 1;
constexpr unsigned persistUntilRevoked = 2;

// XKB keysyms of the paste keys.
constexpr int controlL = 0xffe3;
constexpr int shiftL = 0xffe1;
constexpr int keyV = 0x0076;

GVariant* options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (auto& [key, value] : entries) g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_builder_end(&b);
}

}  // namespace

struct RemoteDesktop::Impl : std::enable_shared_from_this<RemoteDesktop::Impl> {
    std::string address;
    std::shared_ptr<Bus> bus;
    std::string session;
    bool started = false;
    unsigned generation = 0;

    void fail(unsigned gen, const std::shared_ptr<Done>& done, const std::string& why) {
        if (gen != generation) return;
        if (!session.empty()) bus->call(session, "org.freedesktop.portal.Session", "Close", nullptr);
        session.clear();
        started = false;
        if (*done) (*done)(false, {}, why);
    }
};

RemoteDesktop::RemoteDesktop(std::string address) : impl_(std::make_shared<Impl>()) {
    impl_->address = std::move(address);
}

RemoteDesktop::~RemoteDesktop() { close(); }

bool RemoteDesktop::started() const { return impl_->started; }

void RemoteDesktop::close() {
    ++impl_->generation;
    if (impl_->bus && !impl_->session.empty())
        impl_->bus->call(impl_->session, "org.freedesktop.portal.Session", "Close", nullptr);
    impl_->session.clear();
    impl_->started = false;
}

void RemoteDesktop::start(const std::string& restoreToken, Done done) {
    close();
    auto impl = impl_;
    const unsigned gen = ++impl->generation;
    auto held = std::make_shared<Done>(std::move(done));
    if (!impl->bus) {
        std::string why;
        impl->bus = Bus::open(impl->address, &why);
        if (!impl->bus) {
            if (*held) (*held)(false, {}, why);
            return;
        }
    }
    std::weak_ptr<Impl> weak = impl;
    Bus& bus = *impl->bus;
    const std::string token = bus.token(), sessionToken = bus.token();
    bus.request(
        iface, "CreateSession",
        g_variant_new("(@a{sv})", options({{"handle_token", g_variant_new_string(token.c_str())},
                                           {"session_handle_token", g_variant_new_string(sessionToken.c_str())}})),
        token, [weak, gen, held, sessionToken, restoreToken](unsigned response, GVariant* results, const std::string& error) {
            auto self = weak.lock();
            if (!self || gen != self->generation) return;
            if (response != 0)
                return self->fail(gen, held, error.empty() ? "the desktop refused a remote-desktop session" : error);
            self->session = stringIn(results, "session_handle");
            if (self->session.empty()) self->session = self->bus->sessionPath(sessionToken);
            const std::string selectToken = self->bus->token();
            GVariant* selectOptions =
                restoreToken.empty()
                    ? options({{"handle_token", g_variant_new_string(selectToken.c_str())},
                               {"types", g_variant_new_uint32(keyboardDevice)},
                               {"persist_mode", g_variant_new_uint32(persistUntilRevoked)}})
                    : options({{"handle_token", g_variant_new_string(selectToken.c_str())},
                               {"types", g_variant_new_uint32(keyboardDevice)},
                               {"persist_mode", g_variant_new_uint32(persistUntilRevoked)},
                               {"restore_token", g_variant_new_string(restoreToken.c_str())}});
            self->bus->request(
                iface, "SelectDevices", g_variant_new("(o@a{sv})", self->session.c_str(), selectOptions), selectToken,
                [weak, gen, held](unsigned response, GVariant*, const std::string& error) {
                    auto self = weak.lock();
                    if (!self || gen != self->generation) return;
                    if (response != 0) return self->fail(gen, held, error.empty() ? "the keyboard was not offered" : error);
                    const std::string startToken = self->bus->token();
                    self->bus->request(
                        iface, "Start",
                        g_variant_new("(os@a{sv})", self->session.c_str(), "",
                                      options({{"handle_token", g_variant_new_string(startToken.c_str())}})),
                        startToken, [weak, gen, held](unsigned response, GVariant* results, const std::string& error) {
                            auto self = weak.lock();
                            if (!self || gen != self->generation) return;
                            if (response != 0)
                                return self->fail(gen, held,
                                                  error.empty() ? (response == 1 ? "the person declined" : "the desktop refused")
                                                                : error);
                            guint32 devices = 0;
                            if (!results || !g_variant_lookup(results, "devices", "u", &devices) ||
                                !(devices & keyboardDevice))
                                return self->fail(gen, held, "the desktop gave no keyboard");
                            self->started = true;
                            if (*held) (*held)(true, stringIn(results, "restore_token"), {});
                        });
                });
        });
}

bool RemoteDesktop::key(int keysym, bool down) {
    if (!impl_->started || !impl_->bus) return false;
    impl_->bus->call(portalPath, iface, "NotifyKeyboardKeysym",
                     g_variant_new("(o@a{sv}iu)", impl_->session.c_str(), options({}), keysym, down ? 1u : 0u));
    return true;
}

PortalKeyPoster::PortalKeyPoster(std::shared_ptr<RemoteDesktop> portal, Token token)
    : portal_(std::move(portal)), shared_(std::make_shared<Shared>(Shared{std::move(token)})) {}

void PortalKeyPoster::open(std::function<void(bool, const std::string&)> done) {
    if (portal_->started()) {
        if (done) done(true, {});
        return;
    }
    shared_->opening = true;
    const std::string kept = shared_->token.load ? shared_->token.load() : std::string();
    std::weak_ptr<Shared> weak = shared_;
    portal_->start(kept, [weak, done, kept](bool ok, const std::string& token, const std::string& why) {
        if (auto shared = weak.lock()) {
            shared->opening = false;
            shared->refused = !ok;
            // Each restore may hand a new token; the one kept is the last given.
            if (ok && !token.empty() && token != kept && shared->token.save) shared->token.save(token);
        }
        if (done) done(ok, why);
    });
}

bool PortalKeyPoster::postPaste(bool terminal) {
    if (!portal_->started()) {
        // Asked at the first paste; once refused, asked again only through `open`.
        if (!shared_->opening && !shared_->refused) open();
        return false;
    }
    // Messages on one connection arrive in order: the chord is whole.
    bool ok = portal_->key(controlL, true);
    if (terminal) ok = ok && portal_->key(shiftL, true);
    ok = ok && portal_->key(keyV, true) && portal_->key(keyV, false);
    if (terminal) portal_->key(shiftL, false);
    portal_->key(controlL, false);
    return ok;
}

}  // namespace lumra::portal
