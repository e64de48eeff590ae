#pragma once
// A private session bus with the fake desktop portal (lumra-fake-portal) on
// it, for tests of the portal clients; torn down with the object. The
// control calls stand in for the person and the desktop: pressing a bound
// shortcut, changing its trigger, answering a consent dialog.

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace lumra::testing {

class FakePortalBus {
public:
    struct Options {
        bool globalShortcuts = true;  // false: a portal without GlobalShortcuts (sway)
        // 1: Plasma 5.27's GlobalShortcuts, which binds the shortcuts given to
        // CreateSession and only opens its settings for BindShortcuts.
        unsigned shortcutsVersion = 2;
    };
    FakePortalBus();
    explicit FakePortalBus(Options options);
    ~FakePortalBus();
    FakePortalBus(const FakePortalBus&) = delete;
    FakePortalBus& operator=(const FakePortalBus&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    // The bus address a client connects to ("unix:path=…").
    const std::string& address() const { return address_; }

    void activate(const std::string& id);
    void deactivate(const std::string& id);
    void changeTrigger(const std::string& id, const std::string& description);
    // The person's answer to a method's dialog: 0 allow, 1 cancel, 2 other;
    // for Screenshot, heldAnswer: no answer until releaseShots.
    void answer(const std::string& method, unsigned response);
    static constexpr unsigned heldAnswer = 100;
    void releaseShots();
    // The person clicks a notification's action.
    void invokeAction(unsigned id, const std::string& key);
    // The desktop ends every session of `kind` ("remote", "shortcuts"):
    // saying so with Closed, or silently (its keys then refused).
    void endSessions(const std::string& kind, bool signal);
    // The desktop refuses each press of this keysym.
    void refuseKey(int keysym);
    // Key calls answered only `ms` later (a busy desktop).
    void slowKeys(unsigned ms);
    // The portal's own name sends each signal a client listens to with a type
    // of the wrong shape, to the last client that made a session.
    void malformed();
    // Another peer on the bus (not the portal) sends `signal` to that client.
    void spoof(const std::string& path, const std::string& interface, const std::string& signal, void* parameters);
    // What the portal was asked, in order.
    std::vector<std::string> log();

    static std::string program();

private:
    void control(const char* method, void* parameters);

    TempDir dir_;
    std::string address_, why_;
    int bus_ = -1, portal_ = -1;
    void* connection_ = nullptr;
    bool ok_ = false;
};

}  // namespace lumra::testing
