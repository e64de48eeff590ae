#include "app/orb/FnKey.h"

#include <algorithm>
#include <cstdio>

#include "app/orb/LumraEvent.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"

namespace lumra {

namespace {

constexpr double retryUntrusted = 2.0;
constexpr double retryStorm = 5.0;
constexpr double stormWindow = 10;
constexpr std::size_t stormCount = 3;
constexpr double heldAloneEvery = 60;

const char* heldAloneLine = "hold-key: held alone, nothing starts (said at most once a minute)";

// The last held-alone line, shared by the listener and the shortcut handler.
std::optional<double> lastHeldAlone;

void sayHeldAlone() {
    double now = Clock::now();
    if (lastHeldAlone && now - *lastHeldAlone < heldAloneEvery) return;
    lastHeldAlone = now;
    Log::write(heldAloneLine);
}

bool trace() {
    static bool on = Defaults::standard().boolValue("holdKeyTrace", false);
    return on;
}

bool isKeyEffect(TapRules::Effect::Kind kind) {
    using K = TapRules::Effect::Kind;
    switch (kind) {
        case K::holdUp:
        case K::startKey:
        case K::heldAlone:
        case K::holdDown:
        case K::secureInput:
        case K::secureBlocked: return true;
        default: return false;
    }
}

// When the event happened; a stand-in event without a time is now.
double timeOf(const FnKey::Event* event) { return event && event->time > 0 ? event->time : Clock::now(); }

}  // namespace

FnKey& FnKey::shared() {
    static FnKey instance;
    return instance;
}

FnKey::FnKey() : rules_(HoldKey::fn, HoldKey::off, PenKeys::standard()) {}

void FnKey::setSource(std::shared_ptr<Source> source) { source_ = std::move(source); }

HoldKey FnKey::settingsHoldKey() { return holdKeyFromStored(Settings::holdKey()).value_or(HoldKey::fn); }

HoldKey FnKey::settingsHoldToCapture() { return holdKeyFromStored(Settings::holdToCapture()).value_or(HoldKey::off); }

PenKeys FnKey::settingsPenKeys() {
    auto set = Settings::penKeys();
    PenKeys keys;
    keys.modifier = drawKeyFromRaw(set.modifier).value_or(DrawKey::control);
    keys.undo = set.undo.keyCode;
    keys.clear = set.clear.keyCode;
    return keys;
}

void FnKey::async(std::function<void()> call) {
    if (call) Queue::main().async(std::move(call));
}

void FnKey::penEnd(double at) {
    if (auto end = onPenEnd) async([end, at] { end(at); });
}

void FnKey::logHeldAlone() { sayHeldAlone(); }

void FnKey::start() {
    stop();
    key_ = settingsHoldKey();
    holdKey_ = settingsHoldToCapture();
    pen_ = settingsPenKeys();
    rules_ = TapRules(key_, holdKey_, pen_);
    std::weak_ptr<bool> alive = alive_;
    if (!source_ || !source_->trusted()) {
        retry_ = Timer::once(Queue::main(), retryUntrusted, [this, alive] {
            if (alive.lock()) start();
        });
        return;
    }
    auto usage = source_->fnUsage();
    mode_ = source_->install(*this);
    std::string modeText;
    switch (mode_) {
        case Source::Mode::intercepting:
            modeText = "intercepting";
            if (!source_->listensToo())
                Log::write("hold-key: no listening tap, so a scroll or a right click in a press does not spoil it");
            break;
        case Source::Mode::listening: modeText = "listening only, no pen and no Esc"; break;
        case Source::Mode::none: modeText = "not listening"; break;
    }
    refreshHolds();
    Log::write("hold-key: " + std::string(title(key_)) + ", hold to capture " + std::string(title(holdKey_)) +
               ", draw on " + std::string(symbol(pen_.modifier)) + ", " + modeText + " (system Fn action " +
               (usage ? std::to_string(*usage) : std::string("default")) + "; 0 = Do Nothing)");
}

void FnKey::refreshHolds() {
    Holds want;
    if (mode_ == Source::Mode::intercepting) {
        bool recording = isRecording && isRecording();
        want.esc = wantsEsc && wantsEsc();
        want.penButton = recording;
        want.penKeys = recording && rules_.pen.strokeThisHold;
        want.keys = pen_;
    }
    if (want == holds_) return;
    holds_ = want;
    if (source_) source_->hold(want);
}

void FnKey::stop() {
    if (retry_) retry_->cancel();
    retry_.reset();
    if (source_ && mode_ != Source::Mode::none) {
        holds_ = {};
        source_->hold(holds_);
        source_->remove();
    }
    mode_ = Source::Mode::none;
    if (rules_.pen.isDrawing()) penEnd(Clock::now());
    if (heldDown_) {
        auto event = *heldDown_;
        event.userData = LumraEvent::marker;
        if (source_) source_->post(event);
        heldDown_.reset();
    }
    if (rules_.hold.isHolding && onHoldUp) {
        auto up = onHoldUp;
        async([up] { up(HoldEnd::tap); });
    }
    rules_ = TapRules(key_, holdKey_, pen_);
}

bool FnKey::recordModifiers(Recorder recorder) {
    if (rules_.hold.isHolding && onHoldUp) {
        auto up = onHoldUp;
        async([up] { up(HoldEnd::tap); });
    }
    recorder_ = std::move(recorder);
    rules_ = TapRules(key_, holdKey_, pen_);
    return mode_ != Source::Mode::none;
}

void FnKey::heard(const Event& e) {
    if (!wantsInput || !wantsInput()) return;
    if (LumraEvent::isOurs(e.userData)) return;
    if (e.type == Event::Type::keyDown && e.autorepeat) return;
    using T = Event::Type;
    if (e.type == T::keyDown || e.type == T::leftMouseDown || e.type == T::rightMouseDown ||
        e.type == T::otherMouseDown) {
        auto input = onInput;
        double t = e.time;
        if (input) async([input, t] { input(t); });
    }
}

TapRules::Out FnKey::flagsOf(const Event& e) {
    auto secure = [this] { return source_ && source_->secureInput(); };
    auto recording = [this] { return isRecording && isRecording(); };
    auto button = [this] { return source_ && source_->leftButtonDown(); };
    auto pointer = [this]() -> std::optional<KeyPoint> {
        if (!source_) return std::nullopt;
        return source_->pointer();
    };
    return rules_.flags(e.flags, e.keyCode, e.time, e.userData, secure, recording, button, pointer);
}

bool FnKey::tapped(const Event& e) {
    using T = Event::Type;
    if (e.type == T::leftMouseDown || e.type == T::keyDown) heard(e);
    double t = e.time;
    auto time = [t] { return t; };
    auto recording = [this] { return isRecording && isRecording(); };
    TapRules::Out out;
    switch (e.type) {
        case T::leftMouseDown: out = rules_.mouseDown(e.location, e.flags, e.userData, time, recording); break;
        case T::leftMouseUp: out = rules_.mouseUp(e.location, e.userData, time); break;
        case T::leftMouseDragged: out = rules_.mouseDragged(e.location, e.userData, time); break;
        case T::keyDown:
            out = rules_.keyDown(e.keyCode.value_or(-1), e.flags, e.autorepeat, e.userData, time,
                                 [this] { return wantsEsc && wantsEsc(); }, recording);
            break;
        case T::keyUp: out = rules_.keyUp(e.keyCode.value_or(-1), e.userData); break;
        case T::flagsChanged: {
            if (trace()) {
                char line[96];
                std::snprintf(line, sizeof line, "hold-key: flags key=%lld raw=0x%llx",
                              static_cast<long long>(e.keyCode.value_or(-1)), static_cast<unsigned long long>(e.flags));
                Log::write(line);
            }
            bool fnEvent = e.keyCode && StartKeyPress::isFnKeyCode(*e.keyCode);
            if (recorder_ && !LumraEvent::isOurs(e.userData)) {
                auto rec = recorder_;
                auto f = e.flags;
                auto code = e.keyCode.value_or(-1);
                async([rec, f, code] { rec(f, code); });
                if (fnEvent) {
                    keptFnDown_ = (e.flags & KeyFlags::fn) != 0;
                    return true;
                }
                return false;
            }
            if (!recorder_ && fnEvent && !(e.flags & KeyFlags::fn) && keptFnDown_) {
                keptFnDown_ = false;
                return true;
            }
            out = flagsOf(e);
            break;
        }
        default: return false;
    }
    perform(out, &e, false);
    // A stroke or a change of the pen modifier can change what to hold back.
    refreshHolds();
    return out.keep;
}

void FnKey::listened(const Event& e) {
    using T = Event::Type;
    if (e.type == T::rightMouseDown || e.type == T::otherMouseDown) heard(e);
    if (!rules_.isPressing()) return;
    double t = e.time;
    auto time = [t] { return t; };
    TapRules::Out out;
    if (e.type == T::scrollWheel) out = rules_.scrolled(e.momentum, e.moved, time);
    else if (e.type == T::systemDefined) out = rules_.systemDefined(e.subtype, e.data1, time);
    else out = rules_.interrupted(e.userData, time);
    perform(out, nullptr, false);
}

void FnKey::watched(const Event& e) {
    using T = Event::Type;
    heard(e);
    double t = e.time;
    auto time = [t] { return t; };
    TapRules::Out out;
    switch (e.type) {
        case T::leftMouseUp: out = rules_.mouseUp(e.location, e.userData, time); break;
        case T::leftMouseDragged: out = rules_.mouseDragged(e.location, e.userData, time); break;
        case T::flagsChanged:
            if (recorder_) {
                if (!LumraEvent::isOurs(e.userData)) recorder_(e.flags, e.keyCode.value_or(-1));
                return;
            }
            out = flagsOf(e);
            break;
        case T::systemDefined:
            if (!rules_.isPressing()) return;
            out = rules_.systemDefined(e.subtype, e.data1, time);
            break;
        case T::scrollWheel: out = rules_.scrolled(e.momentum, e.moved, time); break;
        case T::keyUp: return;
        default: out = rules_.interrupted(e.userData, time); break;
    }
    perform(out, nullptr, true);
}

void FnKey::tapWentOff(bool timeout, bool listening) {
    if (mode_ != Source::Mode::intercepting || !source_) return;
    if (!source_->trusted()) {
        Log::write("hold-key: accessibility gone, tap off");
        timeouts_.clear();
        start();
        return;
    }
    if (timeout) {
        double now = Clock::now();
        timeouts_.erase(std::remove_if(timeouts_.begin(), timeouts_.end(),
                                       [now](double t) { return now - t >= stormWindow; }),
                        timeouts_.end());
        timeouts_.push_back(now);
        if (timeouts_.size() > stormCount) {
            Log::write("hold-key: tap timed out " + std::to_string(timeouts_.size()) + " times in " +
                       std::to_string(int(stormWindow)) + " s, off for " + std::to_string(int(retryStorm)) + " s");
            timeouts_.clear();
            stop();
            std::weak_ptr<bool> alive = alive_;
            retry_ = Timer::once(Queue::main(), retryStorm, [this, alive] {
                if (alive.lock()) start();
            });
            return;
        }
    }
    source_->switchOn(listening);
    if (listening) return;
    if (timeout) Log::write("hold-key: tap timed out, switched back on");
    auto flags = source_->currentFlags();
    auto out = rules_.tapRestarted(flags, [this] { return source_->leftButtonDown(); }, [] { return Clock::now(); });
    perform(out, nullptr, false);
}

void FnKey::perform(const TapRules::Out& out, const Event* event, bool keysOnly) {
    using K = TapRules::Effect::Kind;
    for (auto& effect : out.effects) {
        if (keysOnly && !isKeyEffect(effect.kind)) continue;
        switch (effect.kind) {
            case K::holdUp: {
                if (effect.end == HoldEnd::cancel)
                    Log::write("hold-key: a chord in the hold's first half second, its capture goes");
                auto up = onHoldUp;
                auto end = effect.end;
                if (up) async([up, end] { up(end); });
                break;
            }
            case K::strokeBegin: {
                heldDown_.reset();
                Log::write("pen: stroke");
                auto begin = onPenBegin;
                auto move = onPenMove;
                auto s = effect.start, p = effect.point;
                const double at = timeOf(event);
                async([begin, move, s, p, at] {
                    if (begin) begin(s, at);
                    if (move) move(p);
                });
                break;
            }
            case K::strokeMove: {
                auto move = onPenMove;
                auto p = effect.point;
                if (move) async([move, p] { move(p); });
                break;
            }
            case K::startKey: async(onStartKey); break;
            case K::heldAlone:
                sayHeldAlone();
                async(onHeldAlone);
                break;
            case K::holdDown: async(onHoldDown); break;
            case K::secureInput:
                Log::write("hold-key: Secure Event Input is on (a password field?), the press starts and stops nothing");
                break;
            case K::secureBlocked: async(onSecureBlocked); break;
            case K::esc: async(onEsc); break;
            case K::holdPress:
                if (event) heldDown_ = *event;
                else heldDown_.reset();
                break;
            case K::handBack:
                if (source_) {
                    if (heldDown_) {
                        auto down = *heldDown_;
                        down.userData = LumraEvent::marker;
                        source_->post(down);
                    }
                    if (event) {
                        auto now = *event;
                        now.userData = LumraEvent::marker;
                        source_->post(now);
                    }
                }
                heldDown_.reset();
                break;
            case K::strokeEnd: penEnd(timeOf(event)); break;
            case K::lostPress:
                heldDown_.reset();
                Log::write("pen: a press lost its release, let go");
                break;
            case K::undo: async(onPenUndo); break;
            case K::clear: async(onPenClear); break;
        }
    }
}

}  // namespace lumra
