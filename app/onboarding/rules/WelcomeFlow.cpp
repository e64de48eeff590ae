#include "app/onboarding/rules/WelcomeFlow.h"

#include <filesystem>
#include <system_error>

#include "app/orb/KeyCombo.h"
#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/Settings.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

std::string_view WelcomeFlow::raw(Step step) {
    switch (step) {
        case Step::intro: return "intro";
        case Step::permissions: return "permissions";
        case Step::talk: return "talk";
        case Step::screenRecording: return "screenRecording";
        case Step::draw: return "draw";
        case Step::model: return "model";
        case Step::done: return "done";
    }
    return "intro";
}

std::optional<WelcomeFlow::Step> WelcomeFlow::stepFrom(std::string_view text) {
    for (Step s : steps)
        if (raw(s) == text) return s;
    return std::nullopt;
}

std::optional<double> WelcomeFlow::progress(Step step) {
    switch (step) {
        case Step::permissions: return 0.25;
        case Step::talk: return 0.5;
        case Step::screenRecording:
        case Step::draw: return 0.75;
        case Step::model: return 1.0;
        case Step::intro:
        case Step::done: return std::nullopt;
    }
    return std::nullopt;
}

bool WelcomeFlow::needsGrants(Step step) {
    return step == Step::talk || step == Step::screenRecording || step == Step::draw;
}

WelcomeFlow::WelcomeFlow(World world) : world_(std::move(world)) {}

WelcomeFlow::~WelcomeFlow() {
    *alive_ = false;
    leaveStep();
}

void WelcomeFlow::log(const std::string& line) const {
    if (world_.log)
        world_.log(line);
    else
        Log::write(line);
}

std::optional<WelcomeFlow::Show> WelcomeFlow::atLaunch() {
    if (Settings::onboardingDone()) return forMissingGrants();
    if (!Settings::onboardingJudged()) {
        Settings::setOnboardingJudged(true);
        if (world_.hasCaptures && world_.hasCaptures()) {
            Settings::setOnboardingDone(true);
            log("onboarding: captures in the library already, the welcome is not shown");
            return forMissingGrants();
        }
    }
    Step step = Step::intro;
    if (auto stored = Settings::onboardingStep())
        if (auto s = stepFrom(*stored)) step = *s;
    const bool mic = world_.micGranted && world_.micGranted();
    const bool ax = world_.axTrusted && world_.axTrusted();
    if (needsGrants(step) && (!mic || !ax)) step = Step::permissions;
    log("onboarding: shown from " + std::string(raw(step)));
    return Show{step, false};
}

std::optional<WelcomeFlow::Show> WelcomeFlow::forMissingGrants() {
    const bool mic = world_.micGranted && world_.micGranted();
    const bool ax = world_.axTrusted && world_.axTrusted();
    if (mic && ax) return std::nullopt;
    log(std::string("onboarding: microphone ") + (mic ? "on" : "off") + ", accessibility " + (ax ? "on" : "off") +
        ": Permissions alone");
    return Show{Step::permissions, true};
}

void WelcomeFlow::opened(bool permissionsOnly) {
    open_ = true;
    permissionsOnly_ = permissionsOnly;
}

std::optional<double> WelcomeFlow::enter(Step step) {
    leaveStep();
    step_ = step;
    if (!Settings::onboardingDone() && !permissionsOnly_) Settings::setOnboardingStep(std::string(raw(step)));
    if (permissionsOnly_) return std::nullopt;
    return progress(step);
}

void WelcomeFlow::leaveStep() {
    if (poll_) poll_->cancel();
    poll_.reset();
    for (auto& t : later_) t->cancel();
    later_.clear();
}

bool WelcomeFlow::close(const std::string& reason) {
    if (!open_) return false;
    if (!permissionsOnly_) {
        Settings::setOnboardingDone(true);
        Settings::setOnboardingStep(std::nullopt);
    }
    log("onboarding: closed at " + std::string(raw(step_)) + " (" + reason +
        (permissionsOnly_ ? ", permissions alone" : "") + ")");
    leaveStep();
    open_ = false;
    return true;
}

void WelcomeFlow::repeating(double interval, std::function<void()> action) {
    if (poll_) poll_->cancel();
    std::weak_ptr<bool> alive = alive_;
    poll_ = Timer::repeating(Queue::main(), interval, [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a && action) action();
    });
}

void WelcomeFlow::after(double delay, std::function<void()> action) {
    std::weak_ptr<bool> alive = alive_;
    later_.push_back(Timer::once(Queue::main(), delay, [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a && action) action();
    }));
}

bool WelcomeFlow::hasPoll() const { return poll_ && poll_->isActive(); }

std::size_t WelcomeFlow::laterCount() const {
    std::size_t n = 0;
    for (auto& t : later_)
        if (t->isActive()) ++n;
    return n;
}

WelcomeFlow::KeyAnswer WelcomeFlow::onKey(const KeyPress& press, bool hasDefaultAction) {
    if (press.modifiers || press.repeat) return KeyAnswer::pass;
    if (press.key == Key::esc) return KeyAnswer::close;
    if (press.key == Key::enter) {
        if (press.composing) return KeyAnswer::pass;
        return hasDefaultAction ? KeyAnswer::runDefault : KeyAnswer::pass;
    }
    return KeyAnswer::pass;
}

WelcomeFlow::Claim WelcomeFlow::claim(Step step, bool visible, bool key, bool appActive) {
    if (!visible || !key || !appActive) return Claim::none;
    if (step == Step::talk) return Claim::talk;
    if (step == Step::draw) return Claim::draw;
    return Claim::none;
}

std::string WelcomeFlow::landing(std::string_view before, std::string_view words) {
    std::string out;
    if (!before.empty()) {
        const char last = before.back();
        const bool blank = last == ' ' || last == '\t' || last == '\n' || last == '\r' || last == '\f' || last == '\v';
        // A multi-byte character (the last byte has the high bit set) is a
        // letter of some script, never ASCII white space; only the two
        // non-ASCII breaks and the no-break space count as space here.
        const bool wideSpace = before.size() >= 3 && (before.substr(before.size() - 3) == "\u2028" ||
                                                      before.substr(before.size() - 3) == "\u2029");
        const bool nbsp = before.size() >= 2 && before.substr(before.size() - 2) == "\u00a0";
        if (!blank && !wideSpace && !nbsp) out += ' ';
    }
    out += words;
    return out;
}

std::string WelcomeFlow::marksLine(std::size_t marks) {
    return "onboarding: a capture with " + std::to_string(marks) + " mark" + (marks == 1 ? "" : "s") + " is in";
}

std::string WelcomeFlow::keySignature(std::string_view holdKey, std::string_view dictateStored,
                                      std::string_view drawKey) {
    return startSignature(holdKey, dictateStored) + " " + std::string(drawKey);
}

std::string WelcomeFlow::startSignature(std::string_view holdKey, std::string_view dictateStored) {
    return std::string(holdKey) + " " + std::string(dictateStored);
}

std::string WelcomeFlow::keySignature() {
    return keySignature(Settings::holdKey(), Settings::shortcut(Settings::ShortcutName::dictate).stored(),
                        Settings::drawKey());
}

std::string WelcomeFlow::startSignature() {
    return startSignature(Settings::holdKey(), Settings::shortcut(Settings::ShortcutName::dictate).stored());
}

std::string WelcomeFlow::startKeyName(std::string_view holdKey, std::string_view shortcutDisplay) {
    if (holdKey == "fn") return "fn";
    if (holdKey == "option") return "⌥ option";
    if (holdKey == "command") return "⌘ command";
    if (holdKey == "shortcut") return std::string(shortcutDisplay);
    return "off";
}

WelcomeFlow::KeysChange WelcomeFlow::keysChange(const std::string& keysBefore, const std::string& startBefore,
                                                const std::string& keysNow, const std::string& startNow) {
    KeysChange c;
    if (keysBefore == keysNow) return c;
    c.changed = true;
    c.startChanged = startBefore != startNow;
    return c;
}

bool WelcomeFlow::hasCaptures(long long recordingsTotal, const std::filesystem::path& library) {
    if (recordingsTotal >= 1) return true;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(library, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (RecordingPackage::hasExtension(it->path())) return true;
    return false;
}

bool WelcomeFlow::hasCaptures() { return hasCaptures(Settings::recordingsTotal(), Settings::saveDirURL()); }

}  // namespace lumra
