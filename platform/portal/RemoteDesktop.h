#pragma once
// Posting keys through the RemoteDesktop portal, where the compositor offers
// no virtual keyboard to clients (GNOME, KDE): a session with the keyboard
// only, the person's consent asked once and remembered by the portal's
// restore token (kept by the caller), and key presses as keysyms.
// Callbacks run on the thread that made the object (its GLib main context).

#include <functional>
#include <memory>
#include <string>

#include "platform/ports/KeyPoster.h"

namespace lumra::portal {

class RemoteDesktop {
public:
    // On the user's session bus, or the bus at `address` when given.
    explicit RemoteDesktop(std::string address = {});
    ~RemoteDesktop();
    RemoteDesktop(const RemoteDesktop&) = delete;
    RemoteDesktop& operator=(const RemoteDesktop&) = delete;

    // Opens the keyboard session. With the token of an earlier consent the
    // desktop does not ask again. `done` runs once: ok with the token to keep
    // for next time (it may be a new one), else why not.
    using Done = std::function<void(bool ok, const std::string& restoreToken, const std::string& why)>;
    void start(const std::string& restoreToken, Done done);
    bool started() const;
    void close();

    // A keysym pressed or released; false without a started session.
    bool key(int keysym, bool down);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The paste keystroke through a RemoteDesktop session, behind the key poster
// port. The desktop tells no one which modifiers are down, so none are
// reported and none released first. Consent is asked at the first `open`
// (or the first paste); a paste before the keyboard is up is no paste.
class PortalKeyPoster : public desktop::KeyPoster {
public:
    struct Token {
        std::function<std::string()> load;
        std::function<void(const std::string&)> save;
    };
    PortalKeyPoster(std::shared_ptr<RemoteDesktop> portal, Token token);
    // Starts the session (asking consent when no token is kept); `done` says whether it is up.
    void open(std::function<void(bool ok, const std::string& why)> done = {});

    std::uint64_t modifiersDown() override { return 0; }
    bool postPaste(bool terminal) override;

private:
    struct Shared {
        Token token;
        bool opening = false;
        bool refused = false;
    };
    std::shared_ptr<RemoteDesktop> portal_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumra::portal
