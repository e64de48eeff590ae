#include "app/launch/KeyWiring.h"

#include <cstdlib>
#include <string>

#include "app/ink/InkPen.h"
#include "app/ink/ui/WaylandPen.h"
#include "app/orb/FnKey.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/KeyTypes.h"
#include "app/orb/OrbLayout.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/startup/Settings.h"
#include "platform/desktop/CustomShortcuts.h"
#include "platform/wayland/LayerSurface.h"

#include <QGuiApplication>

namespace lumra::wiring {

void keySteps(AppParts& parts, AppLaunch::Steps& steps, std::weak_ptr<VoiceSphere> orb) {
    steps.keys = [&parts, orb](Dictation& engine) {
        parts.keys = std::make_unique<AppKeys>(engine.weak_from_this(), orb);
        parts.keys->useDesktop();
    // On Wayland the pen is the desktop's shortcut, else the key bound to
    // `lumra pen-start`; texts that name the draw key name it.
    if (qGuiApp->platformName().startsWith("wayland"))
        setSessionPenKey([&parts]() -> std::optional<std::string> {
            auto trigger = parts.keys ? parts.keys->desktopTrigger(AppKeys::penID) : std::string();
            return trigger.empty() ? std::string("Pen key") : trigger;
        });
    // The desktop's pen shortcut, held: the overlays draw (AppKeys hands it
    // over on the main queue).
    parts.keys->onPen = [](bool pressed) {
        if (pressed)
            WaylandPen::shared().start();
        else
            WaylandPen::shared().stop();
    };
        auto source = desktopKeySource();
        parts.keys->fnVisible = [source] { return source->seesFn(); };
        // Where Fn cannot be seen the shortcut stands in for it, and the orb
        // and every page that names the keys say so.
        setFnSeen([source] { return source->seesFn(); });
        if (auto* floating = dynamic_cast<FloatingOrb*>(orb.lock().get()))
            floating->restHint = [] {
                auto key = pressableKey(Settings::holdKey());
                return OrbLayout::restHint(
                    key, KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).text());
            };
        parts.keys->bindHotKeys();
        auto& listener = FnKey::shared();
        parts.keys->wireListener(listener);
        // The pen draws on the ink overlays (points in root pixels).
        listener.onPenBegin = [](KeyPoint p, double at) { InkPen::shared().penBegin(p.x, p.y, at); };
        listener.onPenMove = [](KeyPoint p) { InkPen::shared().penMove(p.x, p.y); };
        listener.onPenEnd = [](double at) { InkPen::shared().penEnd(at); };
        listener.onPenUndo = [] { InkPen::shared().penUndo(); };
        listener.onPenClear = [] { InkPen::shared().penClear(); };
        listener.setSource(source);
        listener.start();
        parts.keys->followSettings(&listener);
    };
}

void sessionKeys(AppParts& parts, SingleInstance& instance) {
    // What the welcome and Settings say about this session's keys.
    SessionKeys::setFacts([&parts] {
        SessionKeys::Facts facts;
        if (!qGuiApp->platformName().startsWith("wayland")) return facts;
        facts.display = SessionKeys::Display::wayland;
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        facts.desktop = SessionKeys::desktopOf(desktop ? desktop : "");
        if (parts.keys) {
            facts.dictateTrigger = parts.keys->desktopTrigger(AppKeys::dictateID);
            facts.holdTrigger = parts.keys->desktopTrigger(AppKeys::holdID);
        }
        const char* version = std::getenv("KDE_SESSION_VERSION");
        facts.version = version ? std::atoi(version) : 0;
        facts.overlays = wayland::layerShellOffered();
        // No portal binds Lumra's keys there: the key is the one the person
        // gave `lumra dictate` in the desktop's own settings.
        if (facts.desktop == SessionKeys::Desktop::gnome && facts.dictateTrigger.empty())
            for (const auto& shortcut : CustomShortcuts::gnome())
                if (SessionKeys::runsDictate(shortcut.command)) {
                    facts.dictateBound = SessionKeys::acceleratorName(shortcut.binding);
                    if (!facts.dictateBound.empty()) break;
                }
        return facts;
    });
    // The tool's key commands, bound by the user in the compositor.
    instance.onCommand([&parts](const std::string& name) -> std::string {
        // The pen held through the desktop (a Wayland session's overlays).
        if (WaylandPen::isCommand(name)) return WaylandPen::shared().command(name);
        if (!parts.keys) return "error: the app is still starting";
        return parts.keys->command(name);
    });
}

}  // namespace lumra::wiring
