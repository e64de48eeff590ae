#include "platform/portal/RemoteDesktop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {

constexpr const char* iface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* sessionIface = "org.freedesktop.portal.Session";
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
    GMainContext* context = nullptr;  // where the session's calls and signals are handled
    // Guards what `key` reads from other threads.
    mutable std::mutex mutex;
    std::shared_ptr<Bus> bus;
    std::string session;
    bool started = false;
    bool declined = false;
    unsigned closedSubscription = 0;
    unsigned generation = 0;

    // Forgets the session (closing it on the portal when `tell`); the caller holds no lock.
    void drop(bool tell) {
        std::shared_ptr<Bus> b;
        std::string s;
        unsigned subscription = 0;
        {
            std::lock_guard l(mutex);
            b = bus;
            s = std::move(session);
            session.clear();
            started = false;
            subscription = closedSubscription;
            closedSubscription = 0;
        }
        if (!b) return;
        b->unsubscribe(subscription);
        if (tell && !s.empty()) b->call(s, sessionIface, "Close", nullptr);
    }

    void fail(unsigned gen, const std::shared_ptr<Done>& done, const std::string& why) {
        if (gen != generation) return;
        drop(true);
        if (*done) (*done)(false, {}, why);
    }

    // The desktop or the person may end the session at any time (the
    // desktop's indicator, another session's token): the next paste asks again.
    void watchClosed(const std::string& path) {
        std::weak_ptr<Impl> weak = weak_from_this();
        const unsigned gen = generation;
        const unsigned id = bus->subscribe(portalName, path.c_str(), sessionIface, "Closed", "(a{sv})",
                                           [weak, gen](GVariant*) {
                                               auto self = weak.lock();
                                               if (!self || gen != self->generation) return;
                                               log("paste: the desktop closed the remote-desktop session; the next "
                                                   "paste asks for it again");
                                               self->drop(false);
                                           });
        std::lock_guard l(mutex);
        closedSubscription = id;
    }
};

RemoteDesktop::RemoteDesktop(std::string address) : impl_(std::make_shared<Impl>()) {
    impl_->address = std::move(address);
    impl_->context = g_main_context_ref_thread_default();
}

RemoteDesktop::~RemoteDesktop() {
    close();
    g_main_context_unref(impl_->context);
}

bool RemoteDesktop::started() const {
    std::lock_guard l(impl_->mutex);
    return impl_->started;
}

bool RemoteDesktop::declined() const {
    std::lock_guard l(impl_->mutex);
    return impl_->declined;
}

void RemoteDesktop::close() {
    ++impl_->generation;
    impl_->drop(true);
}

void RemoteDesktop::startSoon(const std::string& restoreToken, Done done) {
    struct Job {
        std::weak_ptr<Impl> impl;
        RemoteDesktop* owner;  // alive while its impl is: both end on the object's context
        std::string token;
        Done done;
        std::atomic<bool> published{false};  // orders the hand-over for the thread checker too
    };
    auto* job = new Job{impl_, this, restoreToken, std::move(done)};
    job->published.store(true, std::memory_order_release);
    // Always from the context's own dispatch (never run here, on the caller's
    // thread), so the session is only ever touched where its answers arrive.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->published.load(std::memory_order_acquire) && job->impl.lock()) job->owner->start(job->token, job->done);
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_source_attach(idle, impl_->context);
    g_source_unref(idle);
}

void RemoteDesktop::start(const std::string& restoreToken, Done done) {
    close();
    auto impl = impl_;
    const unsigned gen = ++impl->generation;
    auto held = std::make_shared<Done>(std::move(done));
    {
        std::lock_guard l(impl->mutex);
        impl->declined = false;
    }
    if (!impl->bus) {
        std::string why;
        auto bus = Bus::open(impl->address, &why);
        if (!bus) {
            if (*held) (*held)(false, {}, why);
            return;
        }
        std::lock_guard l(impl->mutex);
        impl->bus = bus;
    }
    std::weak_ptr<Impl> weak = impl;
    Bus& bus = *impl->bus;
    const std::string token = bus.token(), sessionToken = bus.token();
    bus.request(
        iface, "CreateSession",
        g_variant_new("(@a{sv})", options({{"handle_token", g_variant_new_string(token.c_str())},
                                           {"session_handle_token", g_variant_new_string(sessionToken.c_str())}})),
        token,
        [weak, gen, held, sessionToken, restoreToken](unsigned response, GVariant* results, const std::string& error) {
            auto self = weak.lock();
            if (!self || gen != self->generation) return;
            if (response != 0)
                return self->fail(gen, held, error.empty() ? "the desktop refused a remote-desktop session" : error);
            std::string session = stringIn(results, "session_handle");
            if (session.empty()) session = self->bus->sessionPath(sessionToken);
            {
                std::lock_guard l(self->mutex);
                self->session = session;
            }
            self->watchClosed(session);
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
                iface, "SelectDevices", g_variant_new("(o@a{sv})", session.c_str(), selectOptions), selectToken,
                [weak, gen, held, session](unsigned response, GVariant*, const std::string& error) {
                    auto self = weak.lock();
                    if (!self || gen != self->generation) return;
                    if (response != 0) return self->fail(gen, held, error.empty() ? "the keyboard was not offered" : error);
                    const std::string startToken = self->bus->token();
                    self->bus->request(
                        iface, "Start",
                        g_variant_new("(os@a{sv})", session.c_str(), "",
                                      options({{"handle_token", g_variant_new_string(startToken.c_str())}})),
                        startToken, [weak, gen, held](unsigned response, GVariant* results, const std::string& error) {
                            auto self = weak.lock();
                            if (!self || gen != self->generation) return;
                            if (response == 1) {
                                std::lock_guard l(self->mutex);
                                self->declined = true;
                            }
                            if (response != 0)
                                return self->fail(gen, held,
                                                  error.empty() ? (response == 1 ? "the person declined" : "the desktop refused")
                                                                : error);
                            guint32 devices = 0;
                            if (!results || !g_variant_lookup(results, "devices", "u", &devices) ||
                                !(devices & keyboardDevice))
                                return self->fail(gen, held, "the desktop gave no keyboard");
                            {
                                std::lock_guard l(self->mutex);
                                if (self->session.empty()) return self->fail(gen, held, "the desktop closed the session");
                                self->started = true;
                            }
                            if (*held) (*held)(true, stringIn(results, "restore_token"), {});
                        });
                });
        });
}

std::string RemoteDesktop::key(int keysym, bool down, int timeoutMs) {
    std::shared_ptr<Bus> bus;
    std::string session;
    {
        std::lock_guard l(impl_->mutex);
        // A release goes to a session whose press was refused too: it may
        // have reached the desktop.
        if (impl_->session.empty() || !impl_->bus) return "no remote-desktop session";
        bus = impl_->bus;
        session = impl_->session;
    }
    bool refused = false;
    std::string why = bus->callSync(portalPath, iface, "NotifyKeyboardKeysym",
                                    g_variant_new("(o@a{sv}iu)", session.c_str(), options({}), keysym, down ? 1u : 0u),
                                    timeoutMs, &refused);
    if (!why.empty() && refused) {
        // The portal answered no: this session takes no more keys.
        std::lock_guard l(impl_->mutex);
        if (impl_->session == session) impl_->started = false;
    }
    return why;
}

struct PortalKeyPoster::Shared {
    Token token;
    std::atomic<bool> opening{false};
    std::atomic<bool> refused{false};
    mutable std::mutex mutex;
    std::string failure;
};

PortalKeyPoster::PortalKeyPoster(std::shared_ptr<RemoteDesktop> portal, Token token)
    : portal_(std::move(portal)), shared_(std::make_shared<Shared>()) {
    shared_->token = std::move(token);
}

namespace {

// What a start's end does for the poster, wherever it was asked from.
RemoteDesktop::Done opened(std::function<void(bool)> refusedBy, std::string kept,
                           std::function<void(const std::string&)> save,
                           std::function<void(bool, const std::string&)> done) {
    return [refusedBy, kept, save, done](bool ok, const std::string& token, const std::string& why) {
        refusedBy(ok);
        // Each restore may hand a new token; the one kept is the last given.
        if (ok && !token.empty() && token != kept && save) save(token);
        if (done) done(ok, why);
    };
}

}  // namespace

// When a session asked for is settled: no longer being asked for, and
// refused only where the person declined it.
std::function<void(bool)> PortalKeyPoster::settled() const {
    std::weak_ptr<Shared> weak = shared_;
    std::weak_ptr<RemoteDesktop> portal = portal_;
    return [weak, portal](bool ok) {
        auto shared = weak.lock();
        auto p = portal.lock();
        if (!shared) return;
        shared->opening = false;
        shared->refused = !ok && p && p->declined();
    };
}

void PortalKeyPoster::open(std::function<void(bool, const std::string&)> done) {
    if (portal_->started()) {
        if (done) done(true, {});
        return;
    }
    shared_->opening = true;
    const std::string kept = shared_->token.load ? shared_->token.load() : std::string();
    portal_->start(kept, opened(settled(), kept, shared_->token.save, std::move(done)));
}

// From the paste's own thread: the session is asked for on the portal's.
void PortalKeyPoster::reopen() {
    if (shared_->opening.exchange(true)) return;
    const std::string kept = shared_->token.load ? shared_->token.load() : std::string();
    portal_->startSoon(kept, opened(settled(), kept, shared_->token.save, [](bool ok, const std::string& why) {
        log(ok ? std::string("paste: the remote-desktop keyboard is ready again")
               : "paste: no remote-desktop keyboard (" + why + ")");
    }));
}

std::string PortalKeyPoster::failure() const {
    std::lock_guard l(shared_->mutex);
    return shared_->failure;
}

bool PortalKeyPoster::postPaste(bool terminal) {
    auto failed = [&](const std::string& why) {
        std::lock_guard l(shared_->mutex);
        shared_->failure = why;
        return false;
    };
    if (!portal_->started()) {
        // Asked for when a paste needs it; once refused, asked again only through `open`.
        if (shared_->refused) return failed("the person declined the remote-desktop keyboard");
        const bool asking = shared_->opening;
        reopen();
        return failed(asking ? "the remote-desktop keyboard is still being asked for"
                             : "no remote-desktop session; asked for it again for the next paste");
    }
    // Each key is sent once the one before it was answered, so the desktop
    // cannot reorder the chord; whatever was pressed is released, also after
    // a key that failed.
    std::vector<int> chord = {controlL};
    if (terminal) chord.push_back(shiftL);
    chord.push_back(keyV);
    std::vector<int> down;
    std::string why;
    for (int k : chord) {
        down.push_back(k);  // a press whose answer failed may still have reached the desktop
        why = portal_->key(k, true);
        if (!why.empty()) break;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const std::string up = portal_->key(*it, false);
        if (why.empty() && !up.empty()) why = up;
    }
    if (why.empty()) return true;
    if (!portal_->started()) reopen();
    return failed("the desktop refused the paste keys (" + why + ")");
}

int PortalKeyPoster::keysymOf(char32_t c) {
    if (c == U'\n') return 0xff0d;  // Return
    if (c == U'\t') return 0xff09;  // Tab
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
    // Latin-1 keysyms are the characters themselves; the rest are Unicode keysyms.
    if (c < 0x100) return static_cast<int>(c);
    return static_cast<int>(0x01000000u | c);
}

namespace {

// The characters of UTF-8 text; none when it is not UTF-8.
std::optional<std::u32string> decoded(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        for (int k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 0x2) return std::nullopt;
            c = (c << 6) | (t & 0x3f);
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

}  // namespace

bool PortalKeyPoster::typeText(const std::string& utf8) {
    auto failed = [&](const std::string& why) {
        std::lock_guard l(shared_->mutex);
        shared_->failure = why;
        return false;
    };
    // Every key is known before the first goes: half the words typed would be worse than none.
    const auto chars = decoded(utf8);
    if (!chars) return failed("the words are not UTF-8");
    std::vector<int> keys;
    for (char32_t c : *chars) {
        const int k = keysymOf(c);
        if (!k) return failed("a character no key types");
        keys.push_back(k);
    }
    if (!portal_->started()) {
        if (shared_->refused) return failed("the person declined the remote-desktop keyboard");
        const bool asking = shared_->opening;
        reopen();
        return failed(asking ? "the remote-desktop keyboard is still being asked for"
                             : "no remote-desktop session; asked for it again for the next take");
    }
    std::size_t typed = 0;
    for (int k : keys) {
        // A press whose answer failed may still have reached the desktop: it is released too.
        std::string why = portal_->key(k, true);
        const std::string up = portal_->key(k, false);
        if (why.empty()) why = up;
        if (!why.empty()) {
            if (!portal_->started()) reopen();
            return failed("the desktop refused a typed key after " + std::to_string(typed) + " of " +
                          std::to_string(keys.size()) + " (" + why + ")");
        }
        ++typed;
    }
    return true;
}

}  // namespace lumra::portal
