#include "app/capture/CaptureFlow.h"

#include <algorithm>
#include <cmath>

namespace lumra {

std::string CaptureFlow::ID::description() const {
    return std::to_string(pid) + "." + std::to_string(n);
}

void CaptureFlow::sortByPress(std::vector<ID>& ids) {
    std::stable_sort(ids.begin(), ids.end(), pressedBefore);
}

// ---- raw values ---------------------------------------------------------

std::string_view CaptureFlow::rawValue(Phase phase) {
    switch (phase) {
        case Phase::idle: return "idle";
        case Phase::starting: return "starting";
        case Phase::recording: return "recording";
        case Phase::stopping: return "stopping";
        case Phase::delivering: return "delivering";
        case Phase::paused: return "paused";
        case Phase::forgotten: return "forgotten";
        case Phase::bar: return "bar";
    }
    return "idle";
}

std::string_view CaptureFlow::rawValue(Source source) {
    switch (source) {
        case Source::key: return "key";
        case Source::click: return "click";
        case Source::shortcut: return "shortcut";
    }
    return "key";
}

std::string_view CaptureFlow::rawValue(Stop stop) {
    switch (stop) {
        case Stop::key: return "key";
        case Stop::click: return "click";
        case Stop::shortcut: return "shortcut";
        case Stop::esc: return "esc";
        case Stop::silence: return "silence";
        case Stop::limit: return "limit";
        case Stop::stray: return "stray";
        case Stop::hold: return "hold";
        case Stop::noSound: return "no-sound";
    }
    return "key";
}

std::string_view CaptureFlow::rawValue(Pause pause) {
    switch (pause) {
        case Pause::noField: return "no-field";
        case Pause::esc: return "esc";
        case Pause::silence: return "silence";
        case Pause::limit: return "limit";
        case Pause::secure: return "secure";
    }
    return "no-field";
}

namespace {
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& all, std::string_view text) {
    for (E e : all)
        if (CaptureFlow::rawValue(e) == text) return e;
    return std::nullopt;
}
constexpr std::array<CaptureFlow::Source, 3> allSources{CaptureFlow::Source::key, CaptureFlow::Source::click,
                                                        CaptureFlow::Source::shortcut};
constexpr std::array<CaptureFlow::Pause, 5> allPauses{CaptureFlow::Pause::noField, CaptureFlow::Pause::esc,
                                                      CaptureFlow::Pause::silence, CaptureFlow::Pause::limit,
                                                      CaptureFlow::Pause::secure};
}  // namespace

std::optional<CaptureFlow::Phase> CaptureFlow::phaseFromRaw(std::string_view text) { return fromRaw(allPhases, text); }
std::optional<CaptureFlow::Source> CaptureFlow::sourceFromRaw(std::string_view text) {
    return fromRaw(allSources, text);
}
std::optional<CaptureFlow::Stop> CaptureFlow::stopFromRaw(std::string_view text) { return fromRaw(allStops, text); }
std::optional<CaptureFlow::Pause> CaptureFlow::pauseFromRaw(std::string_view text) { return fromRaw(allPauses, text); }

CaptureFlow::Stop CaptureFlow::stopFor(Source source) {
    switch (source) {
        case Source::key: return Stop::key;
        case Source::click: return Stop::click;
        case Source::shortcut: return Stop::shortcut;
    }
    return Stop::key;
}

// ---- press, Esc and hold --------------------------------------------------

CaptureFlow::Press CaptureFlow::onPress(Phase phase) {
    switch (phase) {
        case Phase::idle: return Press::start;
        case Phase::starting:
        case Phase::recording: return Press::stop;
        case Phase::stopping: return Press::queue;
        case Phase::delivering: return Press::startNew;
        case Phase::paused: return Press::resume;
        case Phase::forgotten:
        case Phase::bar: return Press::keepAndStartNew;
    }
    return Press::queue;
}

CaptureFlow::Esc CaptureFlow::onEsc(Phase phase) {
    switch (phase) {
        case Phase::starting:
        case Phase::recording: return Esc::pause;
        case Phase::paused:
        case Phase::bar: return Esc::closeAndKeep;
        case Phase::idle:
        case Phase::stopping:
        case Phase::delivering:
        case Phase::forgotten: return Esc::pass;
    }
    return Esc::pass;
}

bool CaptureFlow::wantsEsc(Phase phase) { return onEsc(phase) != Esc::pass; }

bool CaptureFlow::wakesTree(Phase phase) {
    switch (phase) {
        case Phase::starting:
        case Phase::recording:
        case Phase::stopping:
        case Phase::paused:
        case Phase::forgotten: return true;
        case Phase::idle:
        case Phase::delivering:
        case Phase::bar: return false;
    }
    return false;
}

std::optional<CaptureFlow::Stop> CaptureFlow::holdStop(HoldRelease release) {
    switch (release) {
        case HoldRelease::tap: return std::nullopt;
        case HoldRelease::stop: return Stop::hold;
        case HoldRelease::cancel: return Stop::stray;
    }
    return std::nullopt;
}

bool CaptureFlow::holdActs(bool sameTake, bool sameStretch, bool stopPending, Phase phase) {
    return sameTake && sameStretch && !stopPending && (phase == Phase::starting || phase == Phase::recording);
}

// ---- landing ------------------------------------------------------------------

int CaptureFlow::Landing::tag() const {
    switch (kind) {
        case Kind::pause: return static_cast<int>(pause);
        case Kind::paste: return 4;
        case Kind::pasteWhole: return 5;
        case Kind::pauseAgain: return 6;
        case Kind::empty: return 7;
        case Kind::stray: return 8;
        case Kind::failed: return 9;
    }
    return 9;
}

std::string CaptureFlow::Landing::description() const {
    switch (kind) {
        case Kind::pause: return "pause(" + std::string(rawValue(pause)) + ")";
        case Kind::paste: return "paste";
        case Kind::pasteWhole: return "pasteWhole";
        case Kind::pauseAgain: return "pauseAgain";
        case Kind::empty: return "empty";
        case Kind::stray: return "stray";
        case Kind::failed: return "failed";
    }
    return "failed";
}

CaptureFlow::Landing CaptureFlow::landing(Stop why, StretchNumber stretch, bool dropped, bool failed, bool pastes) {
    using K = Landing::Kind;
    if (stretch.isLater() && (dropped || failed || why == Stop::noSound)) return Landing::of(K::pauseAgain);
    if (!stretch.isLater() && (failed || why == Stop::noSound)) return Landing::of(K::failed);
    if (dropped) return Landing::of(why == Stop::stray ? K::stray : K::empty);
    switch (why) {
        case Stop::esc: return Landing::paused(Pause::esc);
        case Stop::silence: return Landing::paused(Pause::silence);
        case Stop::limit: return Landing::paused(Pause::limit);
        case Stop::stray: return Landing::paused(Pause::noField);
        case Stop::key:
        case Stop::click:
        case Stop::shortcut:
        case Stop::hold:
            if (pastes) return Landing::of(stretch.isLater() ? K::pasteWhole : K::paste);
            return Landing::paused(Pause::noField);
        case Stop::noSound: break;  // handled by the first two rules
    }
    return Landing::of(K::failed);
}

bool CaptureFlow::canLand(Stop why, bool fileIn, bool kept, bool fieldIn) {
    return fileIn && (!kept || fieldIn || !readsField(why));
}

bool CaptureFlow::judgesEmpty(Stop why) {
    return why == Stop::key || why == Stop::click || why == Stop::shortcut || why == Stop::esc;
}

bool CaptureFlow::readsField(Stop why) { return why != Stop::stray && why != Stop::noSound; }

std::optional<CaptureFlow::Pause> CaptureFlow::forcedPause(Stop why) {
    switch (why) {
        case Stop::esc: return Pause::esc;
        case Stop::silence: return Pause::silence;
        case Stop::limit: return Pause::limit;
        case Stop::stray: return Pause::noField;
        default: return std::nullopt;
    }
}

CaptureFlow::Overdue CaptureFlow::overdue(bool fileIn) {
    return fileIn ? Overdue::landWithoutField : Overdue::keepAndFinishLater;
}

CaptureFlow::LetGo CaptureFlow::letGo(std::int64_t samples) {
    return samples <= 0 ? LetGo::cancel : LetGo::finishThenTrash;
}

bool CaptureFlow::waitsForWords(StretchNumber stretch) { return stretch.isFirst(); }

CaptureFlow::AfterWords CaptureFlow::afterWords(std::optional<bool> words, bool marks) {
    return (words.has_value() && !*words && !marks) ? AfterWords::nothingCaptured : AfterWords::bar;
}

// A NaN duration compares false everywhere, so it is never stray nor empty:
// the take is kept, which loses nothing.
bool CaptureFlow::isStray(double recorded, bool voice, int strokes, bool firstStretch) {
    return firstStretch && recorded >= strayAfter && !voice && strokes == 0;
}

bool CaptureFlow::isEmptyStop(double recorded, bool voice, int strokes, bool firstStretch) {
    return firstStretch && recorded < emptyUnder && !voice && strokes == 0;
}

bool CaptureFlow::isNoSound(bool running, double sinceRunning, double sincePress, std::int64_t samples) {
    if (samples != 0) return false;
    return running ? sinceRunning >= noSoundAfter : sincePress >= noSessionAfter;
}

std::optional<CaptureFlow::Pause> CaptureFlow::forgotten(double sinceActivity, double recorded, bool listening) {
    if (recorded >= stretchLimit) return Pause::limit;
    if (listening && sinceActivity >= silenceLimit) return Pause::silence;
    return std::nullopt;
}

// ---- turns ------------------------------------------------------------------------

std::optional<CaptureFlow::ID> CaptureFlow::Turns::first() const {
    if (order.empty()) return std::nullopt;
    return order.front();
}

void CaptureFlow::Turns::take(const ID& id) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
}

bool CaptureFlow::Turns::ask(const ID& id) {
    if (order.empty() || order.front() == id) return true;
    if (std::find(order.begin(), order.end(), id) == order.end()) return true;
    waiting.insert(id);
    return false;
}

std::optional<CaptureFlow::ID> CaptureFlow::Turns::done(const ID& id) {
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    waiting.erase(id);
    if (!order.empty() && waiting.count(order.front())) {
        ID head = order.front();
        waiting.erase(head);
        return head;
    }
    return std::nullopt;
}

void CaptureFlow::Turns::clear() {
    order.clear();
    waiting.clear();
}

CaptureFlow::TurnCheck CaptureFlow::turnCheck(const ID& armedFor, const std::optional<ID>& firstNow,
                                              bool stillWaiting) {
    if (!firstNow || !stillWaiting) return TurnCheck::none();
    if (*firstNow == armedFor) return TurnCheck::giveUp(armedFor);
    return TurnCheck::rearm(*firstNow);
}

// ---- voice ---------------------------------------------------------------------------

bool CaptureFlow::VoiceRun::hear(float db, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
    float level = std::isfinite(db) ? std::clamp(db, -160.0f, 0.0f) : -160.0f;
    peak = std::max(peak, level);
    heardFor += seconds;
    if (level > digitalSilence && heardFor > floorSkip + 1e-9) {
        long index = std::lround(-static_cast<double>(level));
        index = std::clamp(index, 0L, 160L);
        bins_[static_cast<std::size_t>(index)] += 1;
        counted += 1;
        countedFor += seconds;
    }
    bool voicedNow = level >= floor() + voiceMargin;
    loudFor = voicedNow ? loudFor + seconds : 0;
    longest = std::max(longest, loudFor);
    if (voicedNow && loudFor >= voiceSustain - 1e-9) {
        voiced = true;
        return true;
    }
    return false;
}

float CaptureFlow::VoiceRun::floor() const {
    if (counted == 0) return floorCeiling;
    long need = std::max(1L, static_cast<long>(std::floor(static_cast<double>(counted) * floorQuantile)));
    float value = floorCeiling;
    long sum = 0;
    for (int i = 160; i >= 0; --i) {
        sum += bins_[static_cast<std::size_t>(i)];
        if (sum >= need) {
            value = -static_cast<float>(i);
            break;
        }
    }
    if (countedFor < floorWarm) value = std::min(value, floorCeiling);
    return value;
}

std::string CaptureFlow::folderUnusable(const std::string& why, const std::optional<std::string>& keptIn) {
    std::string text = "Capture folder cannot be used (" + why + ")";
    return keptIn ? text + ": recording to " + *keptIn : text + ": nothing recorded";
}

}  // namespace lumra
