#pragma once
// The keys of the running app: the global key listener's callbacks into the
// capture engine, the two application-wide shortcuts (hot keys 4 and 5)
// through their press rules, and the hints for a shortcut held alone or
// blocked by secure input. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/capture/Dictation.h"
#include "app/orb/FnKey.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/StartKeyPress.h"
#include "platform/dispatch/Notifications.h"

namespace lumra {

class HotKeys;
class GlobalInput;
namespace portal {
class GlobalShortcuts;
}

class AppKeys {
public:
    // Posted (payload: bool, bound) when the desktop's shortcuts were bound,
    // refused or changed, so pages that name the keys can read them again.
    static constexpr const char* desktopShortcutsNotification = "LumraDesktopShortcutsChanged";

    static constexpr int dictateID = 4;
    static constexpr int holdID = 5;
    static constexpr int penID = 6;  // only the portal's: desktopTrigger(penID)

    // Registers one combo; answers the X status (0: registered).
    using Register = std::function<int(int id, const KeyCombo& combo)>;
    using Unregister = std::function<void(int id)>;

    AppKeys(std::weak_ptr<Dictation> engine, std::weak_ptr<VoiceSphere> orb);
    ~AppKeys();
    AppKeys(const AppKeys&) = delete;
    AppKeys& operator=(const AppKeys&) = delete;

    // The desktop's real hot keys and listener (X11).
    void useDesktop();
    // A test's hot keys.
    void useHotKeys(Register add, Unregister remove);
    // The desktop's global shortcuts portal in place of hot keys (a Wayland
    // session): the shortcuts are bound there, with the recorded keys as
    // preferred triggers, and its presses and releases run through the same
    // press rules as hot keys.
    void usePortal(std::shared_ptr<portal::GlobalShortcuts> shortcuts);
    // The desktop's description of a bound shortcut's trigger ("Shift+Super+Space");
    // empty without the portal or before it answered.
    std::string desktopTrigger(int id) const;
    // Portal ids of the two shortcuts.
    static constexpr const char* dictatePortalID = "dictate";
    static constexpr const char* holdPortalID = "hold";
    // The pen's shortcut: held, the ink overlays draw. Bound beside the two
    // when set; the desktop picks its trigger.
    static constexpr const char* penPortalID = "pen";
    // A held key repeats: KWin sends Activated again every 40 ms from about
    // 0.65 s after the press on, each ignored while the key is down. Under
    // an X server's own autorepeat (KWin nested in one) each repeat is a
    // Deactivated and an Activated back to back: a release counts only after
    // this long without a press, so a real release comes this much late.
    static constexpr double repeatGrace = 0.03;
    std::function<void(bool pressed)> onPen;

    // Whether the keyboard reports Fn; where it does not, the shortcuts stand
    // in for Fn as start and hold key. Unset: it does.
    std::function<bool()> fnVisible;

    // The key listener's callbacks (pen callbacks are set by whoever draws).
    void wireListener(FnKey& listener);
    // Registers the shortcuts the settings ask for.
    void bindHotKeys();
    void unbindHotKeys();
    // A hot-key event as the desktop reports it.
    void dispatch(int id, bool pressed, double time, bool secure);

    void secureBlocked();
    void heldAlone();

    // A command of the `lumra` tool, bound by the user in the compositor or
    // the desktop's shortcuts: "dictate" taps, "hold-start" / "hold-stop"
    // press and release, "cancel" is Esc's. Each runs through a press rule of
    // its own, so a command and a key held at once do not spoil each other.
    // Answers the tool's line: "ok" (the command runs as main-queue work
    // right after), else "error: …".
    std::string command(const std::string& name);

    // Follows FnKey::keySettingsNotification: unbinds while a shortcut is
    // recorded, binds again (and restarts `listener`, when given) after.
    void followSettings(FnKey* listener);

    bool dictateBound() const { return dictateBound_; }
    bool holdBound() const { return holdBound_; }
    const ShortcutPress& shortcutPress() const { return shortcutPress_; }
    const ShortcutPress& holdPress() const { return holdPress_; }

private:
    void runCommand(const std::string& name, double now);
    bool registerCombo(const KeyCombo& combo, int id, bool say);
    void bindPortal();
    void act(const StartKeyPress::Action& action);
    std::shared_ptr<Dictation> engine() const { return engine_.lock(); }

    std::weak_ptr<Dictation> engine_;
    std::weak_ptr<VoiceSphere> orb_;
    Register add_;
    Unregister remove_;
    std::unique_ptr<HotKeys> hotKeys_;
    std::shared_ptr<portal::GlobalShortcuts> portal_;
    bool dictateBound_ = false;
    bool holdBound_ = false;
    ShortcutPress shortcutPress_{false};
    ShortcutPress holdPress_{true};
    ShortcutPress commandHold_{true};
    // The desktop's releases held back to tell autorepeat from a release:
    // shortcut id → the ticket of its pending release.
    std::map<std::string, unsigned> releasing_;
    // The shortcuts down now (their press counted, their release not yet).
    std::set<std::string> held_;
    unsigned releaseTicket_ = 0;
    std::optional<double> secureNoticeShown_;
    Notifications::Observation settingsWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The key listener's view of the X desktop: the raw listener, which can
// only listen, and XTest for handing clicks back.
std::shared_ptr<FnKey::Source> desktopKeySource();

}  // namespace lumra
