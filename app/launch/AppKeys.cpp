#include "app/launch/AppKeys.h"

#include "platform/dispatch/Queue.h"

#include "app/launch/WaylandDelivery.h"
#include "app/orb/LumraEvent.h"
#include "app/orb/ShortcutRules.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "platform/desktop/GlobalInput.h"
#include "platform/desktop/HotKeys.h"
#include "platform/desktop/KeyNames.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/dispatch/Clock.h"
#include "platform/portal/GlobalShortcuts.h"

#include <QGuiApplication>

namespace lumra {

namespace {

constexpr double secureNoticeEvery = 600;
const char* secureLine = "hold-key: Secure Event Input is on (a password field?), the press starts and stops nothing";

CaptureFlow::HoldRelease release(HoldEnd end) {
    switch (end) {
        case HoldEnd::tap: return CaptureFlow::HoldRelease::tap;
        case HoldEnd::stop: return CaptureFlow::HoldRelease::stop;
        case HoldEnd::cancel: return CaptureFlow::HoldRelease::cancel;
    }
    return CaptureFlow::HoldRelease::tap;
}

class DesktopSource : public FnKey::Source {
public:
    bool trusted() override {
        if (!input_) input_ = std::make_unique<GlobalInput>();
        return input_->available();
    }
    Mode install(FnKey& listener) override {
        if (!trusted()) return Mode::none;
        FnKey* target = &listener;
        bool ok = input_->start([target](const GlobalInput::Event& e) {
            auto event = convert(e);
            using T = FnKey::Event::Type;
            // What may be held back was grabbed before it came; the rest only listens.
            if (event.type == T::rightMouseDown || event.type == T::otherMouseDown || event.type == T::scrollWheel)
                target->listened(event);
            else
                target->tapped(event);
        });
        return ok ? Mode::intercepting : Mode::none;
    }
    bool listensToo() override { return true; }
    void remove() override {
        if (input_) input_->stop();
    }
    void hold(const FnKey::Holds& h) override {
        if (!input_) return;
        GlobalInput::Holds holds;
        holds.esc = h.esc;
        holds.penButton = h.penButton;
        holds.drawFlag = flag(h.keys.modifier);
        if (h.penKeys) holds.penKeys = {h.keys.undo, h.keys.clear};
        input_->hold(holds);
    }
    void post(const FnKey::Event& e) override {
        using T = FnKey::Event::Type;
        if (input_ && (e.type == T::leftMouseDown || e.type == T::leftMouseUp))
            input_->handBack(e.type == T::leftMouseDown, e.location.x, e.location.y);
    }
    bool seesFn() override { return trusted() && input_->hasFnKey(); }
    std::uint64_t currentFlags() override { return input_ ? input_->flags() : 0; }
    bool leftButtonDown() override { return input_ && input_->leftButtonDown(); }
    std::optional<KeyPoint> pointer() override {
        if (!input_) return std::nullopt;
        auto p = input_->pointer();
        if (!p) return std::nullopt;
        return KeyPoint{p->first, p->second};
    }

    static FnKey::Event convert(const GlobalInput::Event& g) {
        FnKey::Event e;
        using G = GlobalInput::Event::Type;
        using T = FnKey::Event::Type;
        switch (g.type) {
            case G::flagsChanged: e.type = T::flagsChanged; break;
            case G::keyDown: e.type = T::keyDown; break;
            case G::keyUp: e.type = T::keyUp; break;
            case G::leftMouseDown: e.type = T::leftMouseDown; break;
            case G::leftMouseDragged: e.type = T::leftMouseDragged; break;
            case G::leftMouseUp: e.type = T::leftMouseUp; break;
            case G::rightMouseDown: e.type = T::rightMouseDown; break;
            case G::otherMouseDown: e.type = T::otherMouseDown; break;
            case G::scrollWheel: e.type = T::scrollWheel; break;
        }
        e.time = g.time;
        e.flags = g.flags;
        e.keyCode = g.keyCode;
        e.autorepeat = g.autorepeat;
        e.location = {g.x, g.y};
        e.userData = g.own ? LumraEvent::marker : 0;
        e.moved = g.scrollMoved;
        return e;
    }

private:
    std::unique_ptr<GlobalInput> input_;
};

}  // namespace

std::shared_ptr<FnKey::Source> desktopKeySource() { return std::make_shared<DesktopSource>(); }

AppKeys::AppKeys(std::weak_ptr<Dictation> engine, std::weak_ptr<VoiceSphere> orb)
    : engine_(std::move(engine)), orb_(std::move(orb)) {}

AppKeys::~AppKeys() {
    *alive_ = false;
    unbindHotKeys();
}

void AppKeys::useDesktop() {
    KeyCombo::setLayoutNamer([](std::uint32_t code) { return KeyNames::text(code); });
    // A Wayland session's clients grab no keys: the desktop's portal binds them,
    // and `lumra dictate` and its kin work everywhere.
    if (qGuiApp && qGuiApp->platformName().startsWith("wayland")) {
        usePortal(std::make_shared<portal::GlobalShortcuts>());
        return;
    }
    hotKeys_ = std::make_unique<HotKeys>();
    if (!hotKeys_->ok()) {
        Log::write("hold-key: no X display, so no shortcuts");
        hotKeys_.reset();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    hotKeys_->onEvent = [this, alive](int id, bool pressed, double time) {
        if (auto a = alive.lock(); a && *a) dispatch(id, pressed, time, false);
    };
    HotKeys* keys = hotKeys_.get();
    add_ = [keys](int id, const KeyCombo& combo) { return keys->add(id, combo.keyCode, combo.modifiers); };
    remove_ = [keys](int id) { keys->remove(id); };
}

void AppKeys::useHotKeys(Register add, Unregister remove) {
    add_ = std::move(add);
    remove_ = std::move(remove);
}

void AppKeys::usePortal(std::shared_ptr<portal::GlobalShortcuts> shortcuts) {
    add_ = nullptr;
    remove_ = nullptr;
    hotKeys_.reset();
    portal_ = std::move(shortcuts);
    std::weak_ptr<bool> alive = alive_;
    auto idOf = [](const std::string& id) { return id == holdPortalID ? holdID : id == dictatePortalID ? dictateID : 0; };
    // The portal's signals arrive from the bus's own dispatch: the presses
    // reach the engine as main-queue work.
    portal_->onActivated = [this, alive, idOf](const std::string& id, double time) {
        Queue::main().async([this, alive, id, key = idOf(id), time] {
            auto a = alive.lock();
            if (!a || !*a) return;
            // A press while its release is held back, or while the key is
            // down: the key's autorepeat.
            if (releasing_.erase(id)) return;
            if (!held_.insert(id).second) return;
            if (id == penPortalID) {
                if (onPen) onPen(true);
                return;
            }
            dispatch(key, true, time, false);
        });
    };
    portal_->onDeactivated = [this, alive, idOf](const std::string& id, double time) {
        Queue::main().async([this, alive, id, key = idOf(id), time] {
            auto a = alive.lock();
            if (!a || !*a) return;
            const unsigned ticket = ++releaseTicket_;
            releasing_[id] = ticket;
            // Counted at its own time once no press followed it.
            Queue::main().after(repeatGrace, [this, alive, id, key, time, ticket] {
                auto a = alive.lock();
                if (!a || !*a) return;
                auto it = releasing_.find(id);
                if (it == releasing_.end() || it->second != ticket) return;
                releasing_.erase(it);
                held_.erase(id);
                if (id == penPortalID) {
                    if (onPen) onPen(false);
                    return;
                }
                dispatch(key, false, time, false);
            });
        });
    };
    portal_->onChanged = [](const std::vector<portal::GlobalShortcuts::Binding>& bindings) {
        for (auto& b : bindings) Log::write("hold-key: the desktop set " + b.id + " to " + b.trigger);
        Notifications::shared().post(desktopShortcutsNotification, true);
    };
}

std::string AppKeys::desktopTrigger(int id) const {
    if (!portal_) return {};
    if (id == penID) return portal_->triggerOf(penPortalID);
    return portal_->triggerOf(id == holdID ? holdPortalID : dictatePortalID);
}

void AppKeys::bindPortal() {
    // Nothing is listened to on this desktop but the portal: every start key
    // but "off" is a shortcut here.
    std::optional<KeyCombo> start, hold;
    if (FnKey::settingsHoldKey() != HoldKey::off) start = KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate));
    if (FnKey::settingsHoldToCapture() != HoldKey::off) hold = KeyCombo(Settings::shortcut(Settings::ShortcutName::hold));
    auto [startCombo, holdCombo] = ShortcutRules::hotKeys<KeyCombo>(start, hold);
    std::vector<portal::GlobalShortcuts::Shortcut> list;
    if (startCombo)
        list.push_back({dictatePortalID, "Start or stop a capture",
                        portal::GlobalShortcuts::trigger(startCombo->keyCode, startCombo->modifiers)});
    if (holdCombo)
        list.push_back({holdPortalID, "Capture while held",
                        portal::GlobalShortcuts::trigger(holdCombo->keyCode, holdCombo->modifiers)});
    if (list.empty()) {
        portal_->close();
        Log::write("hold-key: no desktop shortcuts (the start and hold keys are off) " +
                   wiring::shortcutsField({wiring::ShortcutsBound::By::commands, {}}));
        return;
    }
    if (onPen) list.push_back({penPortalID, "Draw on the screen while held", ""});
    std::weak_ptr<bool> alive = alive_;
    portal_->bind(list, [this, alive](bool ok, const std::vector<portal::GlobalShortcuts::Binding>& bindings,
                                      const std::string& why) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (!ok) {
            Log::write("hold-key: no desktop shortcuts (" + why + ") " +
                       wiring::shortcutsField({wiring::ShortcutsBound::By::commands, {}}) +
                       ": bind `lumra dictate` in the desktop instead");
            Notifications::shared().post(desktopShortcutsNotification, false);
            return;
        }
        // The start-up line said the portal was asked; this says what it bound, in the same field.
        wiring::ShortcutsBound bound{wiring::ShortcutsBound::By::portal, {}};
        for (auto& b : bindings) {
            bound.triggers.emplace_back(b.id, b.trigger);
            if (b.id == dictatePortalID) dictateBound_ = true;
            if (b.id == holdPortalID) holdBound_ = true;
        }
        Log::write("hold-key: desktop shortcuts bound " + wiring::shortcutsField(bound));
        Notifications::shared().post(desktopShortcutsNotification, true);
    });
}

void AppKeys::wireListener(FnKey& key) {
    std::weak_ptr<Dictation> weak = engine_;
    std::weak_ptr<bool> alive = alive_;
    key.onStartKey = [weak] {
        if (auto e = weak.lock()) e->press(CaptureFlow::Source::key);
    };
    key.onHeldAlone = [this, alive] {
        if (auto a = alive.lock(); a && *a) heldAlone();
    };
    key.onSecureBlocked = [this, alive] {
        if (auto a = alive.lock(); a && *a) secureBlocked();
    };
    key.onHoldDown = [weak] {
        if (auto e = weak.lock()) e->holdDown(CaptureFlow::Source::key, StartKeyPress::orbDelay);
    };
    key.onHoldUp = [weak](HoldEnd end) {
        if (auto e = weak.lock()) e->holdUp(release(end));
    };
    key.wantsEsc = [weak] {
        auto e = weak.lock();
        return e && e->wantsEsc();
    };
    key.onEsc = [weak] {
        if (auto e = weak.lock()) e->escape();
    };
    key.isRecording = [weak] {
        auto e = weak.lock();
        return e && e->isCapturing();
    };
    std::weak_ptr<VoiceSphere> orb = orb_;
    key.wantsInput = [orb] {
        auto o = orb.lock();
        return o && o->holdsNotice();
    };
    key.onInput = [orb](double time) {
        if (auto o = orb.lock()) o->personActed(time);
    };
}

bool AppKeys::registerCombo(const KeyCombo& combo, int id, bool say) {
    int status = add_ ? add_(id, combo) : -1;
    if (status == 0) return true;
    Log::write("dictate: could not register " + combo.display() + " (status " + std::to_string(status) +
               "); pick another key in Settings > Shortcuts");
    if (say)
        if (auto e = engine()) e->showNotice(combo.text() + " is taken. Pick another key in Settings › Shortcuts.", true);
    return false;
}

void AppKeys::bindHotKeys() {
    unbindHotKeys();
    if (portal_) return bindPortal();
    if (!add_) return;
    auto startKey = FnKey::settingsHoldKey();
    auto holdKey = FnKey::settingsHoldToCapture();
    std::optional<KeyCombo> start, hold;
    // Fn on a keyboard that never reports it: the shortcuts stand in for it.
    bool unseen = fnVisible && !fnVisible();
    bool startByShortcut = startKey == HoldKey::shortcut || (unseen && startKey == HoldKey::fn);
    bool holdByShortcut = holdKey == HoldKey::shortcut || (unseen && holdKey == HoldKey::fn);
    if (unseen && (startKey == HoldKey::fn || holdKey == HoldKey::fn))
        Log::write("hold-key: no Fn key on this keyboard, the shortcuts stand in for it");
    if (startByShortcut) start = KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate));
    if (holdByShortcut) hold = KeyCombo(Settings::shortcut(Settings::ShortcutName::hold));
    auto [startCombo, holdCombo] = ShortcutRules::hotKeys<KeyCombo>(start, hold);
    if (holdCombo) {
        bool say = Settings::holdToCaptureChosen() || (startByShortcut && start && *holdCombo == *start);
        holdBound_ = registerCombo(*holdCombo, holdID, say);
    }
    if (startCombo) dictateBound_ = registerCombo(*startCombo, dictateID, true);
}

void AppKeys::unbindHotKeys() {
    if (portal_) portal_->close();
    if (remove_) {
        if (dictateBound_) remove_(dictateID);
        if (holdBound_) remove_(holdID);
    }
    dictateBound_ = holdBound_ = false;
    held_.clear();
    if (holdPress_.isHolding)
        if (auto e = engine()) e->holdUp(CaptureFlow::HoldRelease::tap);
    shortcutPress_ = ShortcutPress(false);
    holdPress_ = ShortcutPress(true);
}

void AppKeys::dispatch(int id, bool pressed, double time, bool secure) {
    if (id != dictateID && id != holdID) return;
    if (secure) Log::write(secureLine);
    auto e = engine();
    auto& press = id == holdID ? holdPress_ : shortcutPress_;
    StartKeyPress::Action action;
    if (pressed) action = press.pressed(time, secure, id == holdID && e && e->isCapturing());
    else action = press.released(time, secure);
    act(action);
}

void AppKeys::act(const StartKeyPress::Action& action) {
    auto e = engine();
    using K = StartKeyPress::Action::Kind;
    switch (action.kind) {
        case K::toggle:
            if (e) e->press(CaptureFlow::Source::shortcut);
            break;
        case K::holdStart:
            if (e) e->holdDown(CaptureFlow::Source::shortcut, 0);
            break;
        case K::holdEnd:
            if (e) e->holdUp(release(action.end));
            break;
        case K::heldAlone:
            FnKey::logHeldAlone();
            heldAlone();
            break;
        case K::blocked: secureBlocked(); break;
        case K::none: break;
    }
}

std::string AppKeys::command(const std::string& name) {
    if (!engine()) return "error: the app is still starting";
    if (name != "dictate" && name != "hold-start" && name != "hold-stop" && name != "cancel")
        return "error: unknown command";
    // The socket hands commands over from its own event, not from main-queue
    // work: the engine is reached from the main queue, as the hot keys reach it.
    const double now = Clock::now();
    if (name != "cancel") wiring::commandArrived(now);
    std::weak_ptr<bool> alive = alive_;
    Queue::main().async([this, alive, name, now] {
        if (auto a = alive.lock(); a && *a) runCommand(name, now);
    });
    return "ok";
}

void AppKeys::runCommand(const std::string& name, double now) {
    auto e = engine();
    if (!e) return;
    if (name == "dictate") {
        Log::write("hold-key: lumra dictate");
        act(StartKeyPress::Action::toggle());
    } else if (name == "hold-start") {
        Log::write("hold-key: lumra hold-start");
        act(commandHold_.pressed(now, false, e->isCapturing()));
    } else if (name == "hold-stop") {
        Log::write("hold-key: lumra hold-stop");
        act(commandHold_.released(now, false));
    } else if (name == "cancel") {
        Log::write("hold-key: lumra cancel");
        if (e->wantsEsc()) e->escape();
    }
}

void AppKeys::followSettings(FnKey* listener) {
    std::weak_ptr<bool> alive = alive_;
    settingsWatch_ = Notifications::shared().observe(FnKey::keySettingsNotification, [this, alive, listener](
                                                                                        const Notification& n) {
        auto a = alive.lock();
        if (!a || !*a) return;
        const bool* recording = std::any_cast<bool>(&n.payload);
        if (recording && *recording) {
            unbindHotKeys();
            return;
        }
        bindHotKeys();
        if (listener) listener->start();
    });
}

void AppKeys::secureBlocked() {
    double now = Clock::now();
    auto e = engine();
    if (!e || !e->isIdle()) return;
    if (secureNoticeShown_ && now - *secureNoticeShown_ < secureNoticeEvery) return;
    secureNoticeShown_ = now;
    // The desktop names no process that holds secure input.
    Log::write("hold-key: a press blocked by Secure Event Input, said on the orb");
    e->showNotice("Secure input is on, the key can't start a capture", true);
}

void AppKeys::heldAlone() {
    auto e = engine();
    if (Settings::heldAloneHintsShown() >= StartKeyPress::heldAloneHints || !e || !e->isIdle()) return;
    Settings::setHeldAloneHintsShown(Settings::heldAloneHintsShown() + 1);
    // Fn where the keyboard never shows it: the shortcut standing in is the key to tap.
    auto key = holdKeyFromStored(pressableKey(Settings::holdKey())).value_or(HoldKey::fn);
    std::string name = key == HoldKey::shortcut ? KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).text()
                                                : std::string(keyText(key));
    e->showNotice("Tap " + name + " to start", false);
}

}  // namespace lumra
