#pragma once
// Posting keys through the RemoteDesktop portal, where the compositor offers
// no virtual keyboard to clients (GNOME, KDE): a session with the keyboard
// only, the person's consent asked where the desktop asks (a desktop that
// gives a restore token is not asked again while the caller keeps it), and
// key presses as keysyms, each answered before the next is sent.
// The session's callbacks run on the thread that made the object (its GLib
// main context); `key` may be called from any thread and waits for its answer.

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
    // The same, from any thread: started on the object's own context.
    void startSoon(const std::string& restoreToken, Done done);
    bool started() const;
    // The last start ended because the person said no.
    bool declined() const;
    void close();

    // A keysym pressed or released, waiting up to `timeoutMs` for the
    // portal's answer: empty when it took the key, else why not. A key the
    // portal refuses ends the session (it is closed or no longer valid).
    std::string key(int keysym, bool down, int timeoutMs = 2000);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The paste keystroke through a RemoteDesktop session, behind the key poster
// port. The desktop tells no one which modifiers are down, so none are
// reported and none released first. Consent is asked at the first `open`
// (or the first paste); a paste before the keyboard is up is no paste, and
// a paste that finds no session (closed by the desktop or the person, or its
// keys refused) asks for one again, for the takes after it. A refusal by the
// person is asked again only through `open`.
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
    // Each character as its keysym, pressed and released, every key sent
    // once the one before it was answered; a key that fails ends the typing,
    // released too. Text with a character no key stands for types nothing.
    bool typeText(const std::string& utf8) override;
    // The keysym that types a character (Return for a line break); 0 for none.
    static int keysymOf(char32_t c);
    std::string failure() const override;

private:
    struct Shared;
    void reopen();
    std::function<void(bool)> settled() const;
    std::shared_ptr<RemoteDesktop> portal_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumra::portal
