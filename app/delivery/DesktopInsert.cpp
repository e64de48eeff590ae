#include "app/delivery/DesktopInsert.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "app/delivery/CaretJoin.h"
#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/FocusedField.h"
#include "app/delivery/PasteWatch.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "platform/ports/KeyPoster.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace fs = std::filesystem;
using desktop::ClipItem;
using desktop::Pasteboard;
using K = InsertMethod::InputKind;

namespace {

DeliveryDesktop& desk() { return DeliveryDesktop::shared(); }

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Carbon modifier bits of a stored shortcut, as event flags.
std::uint64_t flagsOfCarbon(std::uint32_t carbon) {
    std::uint64_t f = 0;
    if (carbon & 0x100) f |= desktop::modifier::command;
    if (carbon & 0x200) f |= desktop::modifier::shift;
    if (carbon & 0x800) f |= desktop::modifier::option;
    if (carbon & 0x1000) f |= desktop::modifier::control;
    return f;
}

std::uint64_t flagOfDrawKey(const std::string& key) {
    if (key == "control") return desktop::modifier::control;
    if (key == "option") return desktop::modifier::option;
    if (key == "command") return desktop::modifier::command;
    if (key == "shift") return desktop::modifier::shift;
    return 0;
}

ClipItem textItem(const std::string& text) {
    ClipItem i;
    i.types = {{Pasteboard::textType, text}};
    return i;
}

// Puts the saved clipboard back, unless someone else wrote to it since `count`.
void restore(const std::shared_ptr<Pasteboard>& board, const desktop::ClipRead& saved, long count) {
    if (!board || board->changeCount() != count) return;
    board->write(saved.items);
    if (saved.unreadableTypes > 0)
        Log::write("dictation: clipboard restored without " + std::to_string(saved.unreadableTypes) +
                   " type(s) that could not be read");
    if (saved.oversizedTypes > 0)
        Log::write("dictation: clipboard restored without " + std::to_string(saved.oversizedTypes) + " type(s) over " +
                   std::to_string(Pasteboard::maxSavedBytes >> 20) + " MB, too large to keep");
}

desktop::PasteKey keyOf(DesktopInsert::PasteWay way) {
    switch (way) {
        case DesktopInsert::PasteWay::controlShiftV: return desktop::PasteKey::controlShiftV;
        case DesktopInsert::PasteWay::primaryShiftInsert: return desktop::PasteKey::shiftInsert;
        default: return desktop::PasteKey::controlV;
    }
}

std::string kb(std::size_t bytes) { return std::to_string(bytes / 1024); }

// The paste's look at the field, made on a queue of its own while the
// clipboard is saved and written.
struct Look {
    double started = 0;
    std::mutex m;
    bool done = false;
    FocusedField::Now now;
};

}  // namespace

// ---- the lane ----

void DesktopInsert::Lane::enqueue(std::function<void(std::function<void()> done)> job) {
    // Every step holds the lane: the last run may end after its insert went.
    queue_.async([self = shared_from_this(), job = std::move(job)]() mutable {
        self->pending_.push_back(std::move(job));
        if (!self->busy_) self->next();
    });
}

void DesktopInsert::Lane::next() {
    if (pending_.empty()) {
        busy_ = false;
        return;
    }
    busy_ = true;
    auto job = std::move(pending_.front());
    pending_.pop_front();
    job([self = shared_from_this()] { self->queue_.async([self] { self->next(); }); });
}

// ---- tables ----

DesktopInsert::PasteWay DesktopInsert::pasteWay(const std::string& bundle, const std::string& wmInstance,
                                                const std::string& wmClass) {
    // Desktop-file ids and WM_CLASS names (lower case) of terminals whose
    // clipboard paste key is Control+Shift+V.
    static const std::set<std::string> controlShiftV = {
        "com.apple.terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.warp-stable",
        "org.gnome.terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx",
        "org.kde.konsole", "konsole", "alacritty", "kitty", "org.wezfurlong.wezterm", "wezterm", "ghostty",
        "xfce4-terminal", "org.xfce.terminal", "terminator", "tilix", "com.gexperts.tilix", "foot", "footclient",
        "lxterminal", "mate-terminal", "qterminal", "terminology", "guake", "yakuake", "sakura", "deepin-terminal",
        "io.elementary.terminal", "warp", "dev.warp.warp", "tabby", "hyper", "x-terminal-emulator",
        "org.codeberg.dnkl.foot"};
    // Terminals whose only keyboard paste is Shift+Insert, of the primary selection.
    static const std::set<std::string> primary = {
        "xterm", "uxterm", "debian-xterm", "debian-uxterm", "koi8rxterm", "lxterm", "urxvt",
        "rxvt",  "rxvt-unicode", "urxvt-256color", "st", "st-256color", "stterm"};
    // X programs that take no text at all.
    static const std::set<std::string> none = {"xclock", "oclock", "xeyes", "xlogo", "xload", "xev"};
    for (const std::string* name : {&bundle, &wmInstance, &wmClass}) {
        const std::string n = lower(*name);
        if (n.empty()) continue;
        if (controlShiftV.count(n)) return PasteWay::controlShiftV;
        if (primary.count(n)) return PasteWay::primaryShiftInsert;
        if (none.count(n)) return PasteWay::none;
    }
    return PasteWay::controlV;
}

std::string DesktopInsert::joined(const std::optional<std::u16string>& before, const std::string& words) {
    if (!before || before->empty() || words.empty()) return words;
    const char32_t first = text::firstCodePoint(std::string_view(words));
    if (!text::isLetter(first) && !text::isNumber(first)) return words;
    const std::string tail = text::toUtf8(*before);
    const char32_t last = text::lastCodePoint(tail);
    if (text::isLetter(last) || text::isNumber(last)) return " " + words;
    static const std::u32string closing = U".,;:!?)]}%…»”’›";
    if (closing.find(last) != std::u32string::npos) return " " + words;
    if (last == U'"' || last == U'\'') {
        // A straight quote closes when it follows a character, and opens at
        // the start or after white space.
        const std::string rest = tail.substr(0, tail.size() - 1);
        if (rest.empty()) return words;
        const char32_t prior = text::lastCodePoint(rest);
        return text::isWhitespace(prior) || prior == U'(' || prior == U'[' ? words : " " + words;
    }
    return words;
}

std::string DesktopInsert::trimmed(const std::string& text) {
    const char* blank = " \t\n\r\v\f";
    const auto a = text.find_first_not_of(blank);
    if (a == std::string::npos) return {};
    const auto b = text.find_last_not_of(blank);
    return text.substr(a, b - a + 1);
}

DesktopInsert::HeldKeys DesktopInsert::heldKeys() {
    HeldKeys h;
    const std::string hold = Settings::holdKey();
    if (hold == "option") h.stop |= desktop::modifier::option;
    if (hold == "command") h.stop |= desktop::modifier::command;
    if (hold == "shortcut") h.stop |= flagsOfCarbon(Settings::shortcut(Settings::ShortcutName::dictate).modifiers);
    if (Settings::holdToCapture() == "shortcut")
        h.stop |= flagsOfCarbon(Settings::shortcut(Settings::ShortcutName::hold).modifiers);
    // A take stopped by the desktop's own shortcut: its keys may still be
    // down when the stop is done.
    const auto& desk = DeliveryDesktop::shared();
    if (desk.commandKeys) {
        const std::uint64_t desktop = desk.commandKeys();
        h.stop |= desktop;
        const std::optional<double> at = desk.commandAt ? desk.commandAt() : std::nullopt;
        if (desktop != 0 && at && Clock::now() - *at < desktopShortcutSettle) h.shortcutAt = at;
    }
    h.pen = flagOfDrawKey(Settings::drawKey());
    h.stop &= ~h.pen;
    return h;
}

// ---- the run ----

struct DesktopInsert::Closing {
    std::mutex m;
    bool on = false;
    int dry = 0;
    bool laneIdle = false;
    bool sheetIdle = false;
    std::function<void()> closed;
    void maybe() {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> l(m);
            if (!on || !laneIdle || !sheetIdle || dry > 0 || !closed) return;
            call = std::move(closed);
            closed = nullptr;
        }
        call();
    }
};

struct DesktopInsert::Run {
    std::string text;
    std::string pasteText;  // the words as they go into the field
    bool join = false;      // whether they meet the text around the caret
    std::optional<std::u16string> before, after;
    std::shared_ptr<std::string> pasted = std::make_shared<std::string>();
    PasteWay way = PasteWay::controlV;
    std::shared_ptr<Pasteboard> board;  // the clipboard or the primary selection
    std::optional<FieldTarget> target;
    bool dry = false;
    bool forInk = false;
    bool waitForTree = false;
    std::vector<fs::path> marks;
    double controlWait = 0.5;
    std::function<void()> posted;
    HeldKeys held;
    Queue queue{Queue::global(QoS::userInitiated)};
    std::function<void(Outcome, std::string, Decision, std::optional<FieldTarget>)> done;
    std::function<void()> laneDone;

    std::optional<K> kind;
    bool settled = true;
    bool readAgain = false;  // the stop's field was read a second time
    Outcome outcome = Outcome::offerCopy;
    std::string guard = "no-target";
    Decision decision = Decision::copy("no-target");
    std::int32_t front = -1;
    FocusedField::Live live;
    std::shared_ptr<Look> look;  // the paste's look at the field, while it runs
    double waitStart = 0;
    long count = 0;
    desktop::ClipRead saved;
    double pastedAt = 0;
    std::optional<long> readsAtKey;  // the clipboard's reads before the paste key
    std::size_t nextMark = 0;
    double markAt = 0;  // when the last mark's paste key went out
    double wroteAt = 0;  // when what the next paste key pastes went onto the clipboard

    // Whether no app has read what the paste key offered, while it is still
    // ours on the clipboard; once another app has copied, what it serves is
    // its own business.
    bool unread() const {
        const std::optional<long> reads = board ? board->readCount() : std::nullopt;
        return readsAtKey && reads && *reads == *readsAtKey && board->changeCount() == count;
    }

    InsertMethod::Facts facts(bool modifiersUp = true) const {
        InsertMethod::Facts f;
        const auto& t = *target;
        f.ownPid = desk().ownPid;
        f.keyPid = t.pid;
        f.nowPid = front;
        f.keyWindow = FocusedField::keyWindowToken(t);
        f.nowWindow = FocusedField::windowToken(t, front);
        f.appChanged = t.live && t.live->watch && t.live->watch->appChanged();
        f.secureDown = t.live && t.live->secureDown;
        f.secureNow = false;  // this desktop has no secure input mode
        f.knownSecureField = live.isSecure || (t.live && t.live->isSecure);
        f.originalElementKnown = t.live && t.live->element;
        f.currentElementKnown = bool(live.element);
        f.currentElementPending = look != nullptr;
        f.elementsEqual = t.live && desktop::sameElement(t.live->element, live.element);
        f.modifiersUp = modifiersUp;
        f.clipboardSnapshotOK = true;
        f.input = kind.value_or(K::unknown);
        f.wakeSettled = settled;
        return f;
    }
    // Reads the front app and its element now (keeping them when it is the same app).
    void readFront() {
        const std::int32_t now = desk().frontmostPid();
        // A terminal's window stands for its field: nothing of it is read.
        const bool terminal = target && target->live && target->live->terminal && now == target->pid;
        if (terminal) live = {};
        else if (now != front || !live.element) live = now > 0 ? FocusedField::liveProbe(now) : FocusedField::Live{};
        front = now;
    }
};

std::shared_ptr<DesktopInsert> DesktopInsert::make() {
    CaretJoin::wordList();  // loads the word list before the first take needs it
    return std::shared_ptr<DesktopInsert>(new DesktopInsert());
}

DesktopInsert::DesktopInsert()
    : paste_(std::make_shared<Lane>(Queue("app.lumra.Lumra.paste"))),
      sheet_("app.lumra.Lumra.sheet"),
      closing_(std::make_shared<Closing>()) {}

bool DesktopInsert::closing() const {
    std::lock_guard<std::mutex> l(closing_->m);
    return closing_->on;
}

void DesktopInsert::dryEnded() {
    {
        std::lock_guard<std::mutex> l(closing_->m);
        --closing_->dry;
    }
    closing_->maybe();
}

void DesktopInsert::close(std::function<void()> closed) {
    auto c = closing_;
    {
        std::lock_guard<std::mutex> l(c->m);
        c->on = true;
        c->closed = std::move(closed);
    }
    // Behind whatever runs now on each queue; what comes later sees `on`.
    paste_->enqueue([c](std::function<void()> done) {
        {
            std::lock_guard<std::mutex> l(c->m);
            c->laneIdle = true;
        }
        done();
        c->maybe();
    });
    sheet_.async([c] {
        {
            std::lock_guard<std::mutex> l(c->m);
            c->sheetIdle = true;
        }
        c->maybe();
    });
}

void DesktopInsert::deliver(const std::string& text, const std::optional<FieldTarget>& field,
                            const std::optional<std::string>& miss, const std::vector<fs::path>& marks,
                            double controlWait, bool learn, std::function<void()> posted,
                            std::function<void(Outcome, std::string)> completion) {
    const std::string words = trimmed(text);
    if (words.empty()) {
        Queue::main().async([completion] { completion(Outcome::empty, "empty"); });
        return;
    }
    if (!field) {
        const std::string why = miss.value_or("no-target");
        Queue::main().async([completion, why] { completion(Outcome::offerCopy, why); });
        return;
    }
    auto run = std::make_shared<Run>();
    run->text = words;
    // The words meet the text around the caret on the paste's own queue,
    // where the word list may still be loading.
    run->before = field->live ? field->live->beforeCaret : std::nullopt;
    run->after = field->live ? field->live->afterCaret : std::nullopt;
    const bool terminal = field->live && field->live->terminal;
    const desktop::Element element = field->live ? field->live->element : nullptr;
    const auto where = std::make_pair(field->pid, field->window);
    auto lastPastes = lastPastes_;
    if (!run->before && field->live) {
        std::lock_guard<std::mutex> l(lastPastes->m);
        auto it = lastPastes->last.find(where);
        if (it != lastPastes->last.end() &&
            (terminal ? !it->second.element : desktop::sameElement(it->second.element, element)))
            run->before = it->second.tail;
    }
    run->join = bool(field->live);
    run->target = field;
    run->marks = marks;
    run->controlWait = controlWait;
    run->posted = std::move(posted);
    run->held = heldKeys();
    run->queue = paste_->queue();
    const FieldTarget given = *field;
    const int markCount = static_cast<int>(marks.size());
    auto pasted = run->pasted;
    run->done = [completion, words, given, markCount, learn, element, where, pasted, lastPastes](
                    Outcome o, std::string reason, Decision, std::optional<FieldTarget>) {
        if (o == Outcome::sent && given.live) {
            const std::u16string all = text::toUtf16(*pasted);
            std::lock_guard<std::mutex> l(lastPastes->m);
            lastPastes->last[where] = {element, all.substr(all.size() > 8 ? all.size() - 8 : 0)};
        }
        completion(o, reason);
        // The watch looks for what went in, as joined to the text around it.
        const std::string went = trimmed(*pasted);
        if (o == Outcome::sent) PasteWatch::pasted(went.empty() ? words : went, given, markCount, learn);
    };
    auto self = shared_from_this();
    paste_->enqueue([self, run](std::function<void()> done) {
        run->laneDone = std::move(done);
        self->start(run);
    });
}

void DesktopInsert::decision(const std::string& text, const std::optional<FieldTarget>& field,
                             const std::optional<std::string>& miss, bool forInk, bool waitForTree,
                             std::function<void(Decision, std::optional<FieldTarget>)> completion) {
    if (trimmed(text).empty()) {
        Queue::main().async([completion, field] { completion(Decision::copy("empty"), field); });
        return;
    }
    if (!field) {
        const std::string why = miss.value_or("no-target");
        Queue::main().async([completion, why] { completion(Decision::copy(why), std::nullopt); });
        return;
    }
    auto run = std::make_shared<Run>();
    run->text = trimmed(text);
    run->target = field;
    run->dry = true;
    run->forInk = forInk;
    run->waitForTree = waitForTree;
    run->done = [completion](Outcome, std::string, Decision d, std::optional<FieldTarget> t) { completion(d, t); };
    {
        std::lock_guard<std::mutex> l(closing_->m);
        ++closing_->dry;
    }
    auto self = shared_from_this();
    run->queue.async([self, run] { self->start(run); });
}

void DesktopInsert::finish(std::shared_ptr<Run> run) {
    auto done = run->done;
    const Outcome o = run->outcome;
    const std::string reason = run->guard;
    const Decision d = run->decision;
    const auto t = run->target;
    Queue::main().async([done, o, reason, d, t] { done(o, reason, d, t); });
    if (run->laneDone) {
        auto laneDone = std::move(run->laneDone);
        run->laneDone = nullptr;
        laneDone();
    }
    if (run->dry) dryEnded();
}

void DesktopInsert::start(std::shared_ptr<Run> run) {
    if (closing()) {
        run->guard = "closing";
        run->decision = Decision::copy("closing");
        return finish(run);
    }
    if (run->dry) return readField(run);
    run->waitStart = Clock::now();
    afterModifiers(run);
}

// The modifier wait: every key gets 0.5 s, the pen key alone up to controlWait.
void DesktopInsert::afterModifiers(std::shared_ptr<Run> run) {
    if (closing()) {
        run->guard = "closing";
        return finish(run);
    }
    const std::uint64_t down = desk().keys ? desk().keys->modifiersDown() : 0;
    const double elapsed = Clock::now() - run->waitStart;
    const auto& at = run->held.shortcutAt;
    const bool settled = !at || Clock::now() - *at >= desktopShortcutSettle;
    const bool up = (down & run->held.stop) == 0 && (down & run->held.pen) == 0 && settled;
    if (up) return readField(run);
    const bool give = elapsed >= 0.5 && (elapsed >= run->controlWait || (down & run->held.stop) != 0);
    if (give) {
        run->readFront();
        run->kind = K::unknown;
        run->settled = true;
        run->decision = InsertMethod::decide(run->facts(false));
        run->guard = run->decision.pastes() ? "modifiers-timeout" : run->decision.reason;
        run->outcome = Outcome::offerCopy;
        return finish(run);
    }
    auto self = shared_from_this();
    run->queue.after(0.01, [self, run] { self->afterModifiers(run); });
}

void DesktopInsert::readField(std::shared_ptr<Run> run) {
    if (!run->dry) return lookAtField(run);
    run->front = -1;
    run->live = {};
    // The stop's decision follows its field read by moments: a text field
    // read there stands, unread again, while its app is in front. Anything
    // else is read again (the focus may have been passing through it).
    const auto& t = *run->target;
    if (run->dry && t.live && t.live->element && InsertMethod::textRoles().count(t.role) &&
        desk().frontmostPid() == t.pid) {
        run->front = t.pid;
        run->live = {t.live->element, t.live->isSecure};
    }
    run->readFront();
    // The stop read the role of the element it found.
    const bool stopElement = t.live && desktop::sameElement(t.live->element, run->live.element);
    run->kind = FocusedField::inputKind(run->live.element, stopElement ? std::optional<std::string>(t.role) : std::nullopt);
    run->settled = run->front > 0 ? FocusedField::wakeSettled(run->front, Clock::now()) : true;
    if (run->dry && run->waitForTree && !run->settled && (*run->kind == K::notText || *run->kind == K::page)) {
        const double left = FocusedField::settleLeft(run->front, Clock::now());
        if (left > 0) return treeWait(run, left, Clock::now());
    }
    decide(run);
}

// The paste's look at the field: what the window manager says now (the app
// and window in front), and the focused element asked for beside the
// clipboard's save and write, waited for at most pasteLookLimit.
void DesktopInsert::lookAtField(std::shared_ptr<Run> run) {
    const auto& t = *run->target;
    run->front = desk().frontmostPid();
    run->live = {};
    run->look.reset();
    run->settled = run->front > 0 ? FocusedField::wakeSettled(run->front, Clock::now()) : true;
    const bool textRole = InsertMethod::textRoles().count(t.role) > 0;
    run->kind = textRole ? std::optional<K>(K::text) : std::optional<K>(K::unknown);
    const desktop::Element element = t.live ? t.live->element : nullptr;
    // A terminal's window stands for its field; another app in front is
    // caught without a look.
    const bool look = t.live && !t.live->terminal && run->front == t.pid && run->front > 0;
    if (look && element && textRole && Clock::now() - t.live->readAt <= freshRead) {
        // The stop's read is the look.
        run->live = {element, t.live->isSecure};
    } else if (look) {
        auto l = std::make_shared<Look>();
        l->started = Clock::now();
        run->look = l;
        Queue::global(QoS::userInitiated).async([l, pid = t.pid, element, role = t.role] {
            auto now = FocusedField::focusNow(pid, element, role);
            std::lock_guard<std::mutex> g(l->m);
            l->now = std::move(now);
            l->done = true;
        });
    }
    decide(run);
}

void DesktopInsert::treeWait(std::shared_ptr<Run> run, double left, double started) {
    if (closing()) {
        run->guard = "closing";
        run->decision = Decision::copy("closing");
        return finish(run);
    }
    const double waited = Clock::now() - started;
    const bool settled = FocusedField::wakeSettled(run->front, Clock::now());
    if (!settled && waited < left) {
        auto self = shared_from_this();
        run->queue.after(0.05, [self, run, left, started] { self->treeWait(run, left, started); });
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "dictation: tree waited %.0fms, settled=%s", waited * 1000, settled ? "yes" : "no");
    Log::write(line);
    auto snap = FocusedField::snapshot();
    if (!snap.ready()) {
        Log::write("dictation: dry-run " + snap.miss);
        run->decision = Decision::copy(snap.miss);
        run->guard = snap.miss;
        return finish(run);
    }
    const std::int32_t front = desk().frontmostPid();
    if (snap.field->pid != run->target->pid || front != run->target->pid) {
        Log::write("dictation: dry-run focus-app-changed (after the tree wait)");
        run->decision = Decision::copy("focus-app-changed");
        run->guard = "focus-app-changed";
        return finish(run);
    }
    run->target = snap.field;
    run->front = -1;
    run->live = {};
    run->readFront();
    run->kind = FocusedField::inputKind(run->live.element);
    run->settled = FocusedField::wakeSettled(run->front, Clock::now());
    decide(run);
}

void DesktopInsert::decide(std::shared_ptr<Run> run) {
    if (*run->kind == K::notText && !run->settled) Log::write("dictation: input demoted (wake unsettled)");
    // The paste's look runs beside it: only the window manager is asked here.
    if (run->dry) run->readFront();
    else run->front = desk().frontmostPid();
    run->decision = InsertMethod::decide(run->facts());
    // Only a stop that caught something other than a text field: a field
    // that gave the focus to another field has moved.
    if (run->dry && !run->readAgain && run->decision.reason == "focus-element-changed" &&
        !InsertMethod::textRoles().count(run->target->role)) {
        run->readAgain = true;
        Log::write("dictation: dry-run focus moved since the stop, read again");
        auto self = shared_from_this();
        run->queue.after(passingFocus, [self, run] { self->readAgain(run); });
        return;
    }
    if (run->dry) {
        if (run->forInk && run->decision.pastes() && !InsertMethod::inkMayPaste(*run->kind))
            run->decision = Decision::copy("ink-no-text-field");
        if (run->decision.pastes() && takesNoKeyboardPaste(*run)) run->decision = Decision::copy("no-keyboard-paste");
        const std::string said = run->decision.pastes() ? "paste" : run->decision.reason;
        Log::write("dictation: dry-run " + said);
        run->guard = said;
        run->outcome = Outcome::offerCopy;
        return finish(run);
    }
    bool paste = false;
    InsertMethod::apply(
        run->decision, [&] { paste = true; }, [&](const std::string& why) { run->guard = why; });
    if (paste) return pasteStep(run);
    Log::write("dictation: guard " + run->guard);
    finish(run);
}

void DesktopInsert::readAgain(std::shared_ptr<Run> run) {
    if (closing()) {
        run->guard = "closing";
        run->decision = Decision::copy("closing");
        return finish(run);
    }
    auto snap = FocusedField::snapshot();
    if (snap.ready() && snap.field->pid == run->target->pid) {
        run->target = snap.field;
        run->front = -1;
        run->live = {};
        run->readFront();
        run->kind = FocusedField::inputKind(run->live.element);
    }
    decide(run);
}

// An app that takes no keyboard paste would get nothing while the take said
// "pasted": unless its field can be read back, the words are offered to copy.
// Chooses the run's paste way and selection on the way.
bool DesktopInsert::takesNoKeyboardPaste(Run& run) {
    const auto& t = *run.target;
    run.way = pasteWay(t.bundle, t.live ? t.live->wmInstance : std::string(), t.live ? t.live->wmClass : std::string());
    const bool viaPrimary = run.way == PasteWay::primaryShiftInsert;
    run.board = viaPrimary ? desk().primary : desk().board;
    const bool readable = run.kind.value_or(K::unknown) == K::text;
    return (run.way == PasteWay::none || (viaPrimary && !run.board)) && !readable;
}

void DesktopInsert::pasteStep(std::shared_ptr<Run> run) {
    auto stop = [&](const std::string& why) {
        run->guard = why;
        Log::write("dictation: guard " + run->guard);
        finish(run);
    };
    const auto& t = *run->target;
    if (takesNoKeyboardPaste(*run)) {
        Log::write("dictation: no keyboard paste for " + (t.bundle.empty() ? std::string("?") : t.bundle));
        return stop("no-keyboard-paste");
    }
    const bool viaPrimary = run->way == PasteWay::primaryShiftInsert;
    if (run->way == PasteWay::none) run->way = PasteWay::controlV;
    if (desk().typesWords) return typeStep(run);
    auto& board = run->board;
    if (!board) return stop("pasteboard-unsnapshotable");
    const char* what = viaPrimary ? "primary selection" : "clipboard";
    run->saved = board->read();
    if (run->saved.timedOut)
        Log::write(std::string("dictation: ") + what + " save ran out of time, " +
                   std::to_string(run->saved.unreadableTypes) + " type(s) not read, treated as unreadable");
    if (run->saved.unreadableItem) return stop("pasteboard-unsnapshotable");
    auto check = [&]() -> std::optional<std::string> {
        run->front = desk().frontmostPid();
        auto d = InsertMethod::decide(run->facts());
        if (!d.pastes()) return d.reason;
        return std::nullopt;
    };
    if (auto why = check()) return stop(*why);
    run->pasteText = run->join ? CaretJoin::fit(run->before, run->text, run->after, CaretJoin::wordList(true)) : run->text;
    *run->pasted = run->pasteText;
    auto count = board->write({textItem(run->pasteText.empty() ? run->text : run->pasteText)});
    if (!count) {
        // The words never reached the clipboard: pasting now would paste the
        // user's old clipboard.
        restore(board, run->saved, board->changeCount());
        Log::write(std::string("dictation: ") + what + " did not take the words");
        return stop("pasteboard-write-failed");
    }
    run->count = *count;
    run->wroteAt = Clock::now();
    awaitLook(run, run->look ? run->look->started : Clock::now());
}

// Waits in short steps for the paste's look, at most pasteLookLimit; then the
// last check with what is known, and the key.
void DesktopInsert::awaitLook(std::shared_ptr<Run> run, double since) {
    if (auto l = run->look) {
        std::unique_lock<std::mutex> g(l->m);
        if (l->done) {
            // No element named (the app did not answer): the stop's kind stands.
            if (l->now.live.element) {
                run->live = l->now.live;
                run->kind = l->now.kind;
            }
            run->look.reset();
        } else if (closing()) {
            run->look.reset();
        } else if (Clock::now() - since < pasteLookLimit) {
            g.unlock();
            auto self = shared_from_this();
            run->queue.after(0.002, [self, run, since] { self->awaitLook(run, since); });
            return;
        } else {
            run->look.reset();
            char line[128];
            std::snprintf(line, sizeof line, "dictation: the field did not answer in %.0fms, pasted on the window's word",
                          pasteLookLimit * 1000);
            Log::write(line);
        }
    }
    auto self = shared_from_this();
    awaitListing(run, run->wroteAt, false, [self, run] { self->sendKey(run); });
}

// An app that asks which types the clipboard holds whenever it changes gets
// the paste key once it has asked, at most listLimit after the write.
void DesktopInsert::awaitListing(std::shared_ptr<Run> run, double since, bool waited, std::function<void()> then) {
    auto& board = run->board;
    const double elapsed = Clock::now() - since;
    if (board && !closing() && !board->focusHasListed()) {
        if (elapsed < listLimit) {
            auto self = shared_from_this();
            run->queue.after(0.005, [self, run, since, then] { self->awaitListing(run, since, true, then); });
            return;
        }
        char line[128];
        std::snprintf(line, sizeof line, "dictation: the app did not ask what the clipboard holds in %.0fms",
                      listLimit * 1000);
        Log::write(line);
    } else if (waited) {
        char line[128];
        std::snprintf(line, sizeof line, "dictation: the app asked what the clipboard holds after %.0fms",
                      elapsed * 1000);
        Log::write(line);
    }
    then();
}

void DesktopInsert::sendKey(std::shared_ptr<Run> run) {
    auto stop = [&](const std::string& why) {
        run->guard = why;
        Log::write("dictation: guard " + run->guard);
        finish(run);
    };
    auto& board = run->board;
    run->front = desk().frontmostPid();
    if (auto d = InsertMethod::decide(run->facts()); !d.pastes()) {
        restore(board, run->saved, run->count);
        return stop(d.reason);
    }
    PasteWatch::willPaste();
    run->readsAtKey = board ? board->readCount() : std::nullopt;
    if (board) board->pasteKeyGoes();
    if (!desk().keys || !desk().keys->postPaste(keyOf(run->way))) {
        if (desk().keys && !desk().keys->failure().empty())
            Log::write("dictation: the paste key was not made: " + desk().keys->failure());
        restore(board, run->saved, run->count);
        return stop("no-event");
    }
    // The words are on their way now; what follows waits for the app to read
    // the clipboard before it is put back.
    Log::write("dictation: paste key sent");
    if (run->posted) Queue::main().async(run->posted);
    run->pastedAt = Clock::now();
    FocusedField::pasteWentOut();
    auto self = shared_from_this();
    run->queue.after(keepWords, [self, run] { self->awaitRead(run); });
}

void DesktopInsert::awaitRead(std::shared_ptr<Run> run) {
    auto& board = run->board;
    const std::optional<long> reads = board ? board->readCount() : std::nullopt;
    const double waited = Clock::now() - run->pastedAt;
    const bool unread = run->unread();
    if (unread && waited < readLimit && !closing()) {
        auto self = shared_from_this();
        run->queue.after(0.02, [self, run] { self->awaitRead(run); });
        return;
    }
    char line[128];
    if (unread) {
        // The app never took the words: nothing of them can be in the field.
        std::snprintf(line, sizeof line, "dictation: the app did not read the clipboard in %.0fs", waited);
        Log::write(line);
        restore(board, run->saved, run->count);
        run->guard = "not-read";
        Log::write("dictation: guard " + run->guard);
        return finish(run);
    }
    if (waited >= keepWords + 0.05 && run->readsAtKey && reads) {
        std::snprintf(line, sizeof line, "dictation: the app read the clipboard after %.0fms", waited * 1000);
        Log::write(line);
    }
    if (!run->marks.empty() && run->kind.value_or(K::unknown) != K::text) {
        Log::write("dictation: ink not pasted no-text-field — " + std::to_string(run->marks.size()) +
                   " left in the capture");
        run->nextMark = run->marks.size();
    }
    markStep(run);
}

// Where no clipboard can be written for the app, the words are typed key by
// key after the same checks; the person's clipboard is never touched. Words
// only partly typed are no paste: the take keeps them at its copy bar.
void DesktopInsert::typeStep(std::shared_ptr<Run> run) {
    run->readFront();
    const auto d = InsertMethod::decide(run->facts());
    if (!d.pastes()) {
        run->guard = d.reason;
        Log::write("dictation: guard " + run->guard);
        return finish(run);
    }
    run->pasteText = run->join ? CaretJoin::fit(run->before, run->text, run->after, CaretJoin::wordList(true)) : run->text;
    *run->pasted = run->pasteText;
    PasteWatch::willPaste();
    if (!desk().keys || !desk().keys->typeText(run->pasteText.empty() ? run->text : run->pasteText)) {
        if (desk().keys && !desk().keys->failure().empty())
            Log::write("dictation: the words were not typed: " + desk().keys->failure());
        run->guard = "no-event";
        Log::write("dictation: guard " + run->guard);
        return finish(run);
    }
    Log::write("dictation: words typed");
    // A picture cannot be typed; it stays in the capture.
    if (!run->marks.empty())
        Log::write("dictation: ink not pasted no-clipboard — " + std::to_string(run->marks.size()) +
                   " left in the capture");
    if (run->posted) Queue::main().async(run->posted);
    run->pastedAt = Clock::now();
    FocusedField::pasteWentOut();
    run->outcome = Outcome::sent;
    run->guard = "paste-sent";
    Log::write("dictation: guard " + run->guard);
    finish(run);
}

void DesktopInsert::markStep(std::shared_ptr<Run> run) {
    auto& board = run->board;
    auto end = [&] {
        restore(board, run->saved, run->count);
        run->outcome = Outcome::sent;
        run->guard = "paste-sent";
        Log::write("dictation: guard " + run->guard);
        finish(run);
    };
    while (run->nextMark < run->marks.size()) {
        const int remaining = static_cast<int>(run->marks.size() - run->nextMark);
        if (closing()) {
            Log::write("dictation: ink not pasted closing — " + std::to_string(remaining) + " left in the capture");
            break;
        }
        run->readFront();
        const bool held = InsertMethod::decide(run->facts()).pastes();
        auto step = InsertMethod::inkStep(remaining, Clock::now() - run->pastedAt, held);
        if (step.kind == InsertMethod::InkStep::Kind::done) break;
        if (step.kind == InsertMethod::InkStep::Kind::skip) {
            Log::write("dictation: ink not pasted " + step.reason + " — " + std::to_string(remaining) +
                       " left in the capture");
            break;
        }
        const fs::path file = run->marks[run->nextMark++];
        const std::string name = file.stem().string();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        if (in) bytes << in.rdbuf();
        if (!in || bytes.str().empty()) {
            Log::write("dictation: ink not pasted unreadable — " + name);
            continue;
        }
        ClipItem image;
        image.types = {{Pasteboard::pngType, bytes.str()}};
        auto count = board ? board->write({image}) : std::nullopt;
        if (!count) {
            // Checked like the words: never paste what we did not write.
            Log::write("dictation: ink not pasted pasteboard-write-failed — " + name);
            if (board) run->count = board->changeCount();
            continue;
        }
        run->count = *count;
        const std::size_t size = bytes.str().size();
        auto self = shared_from_this();
        awaitListing(run, Clock::now(), false, [self, run, name, size] { self->markKey(run, name, size); });
        return;
    }
    end();
}

void DesktopInsert::markKey(std::shared_ptr<Run> run, std::string name, std::size_t size) {
    auto& board = run->board;
    run->readsAtKey = board->readCount();
    board->pasteKeyGoes();
    if (!desk().keys || !desk().keys->postPaste(keyOf(run->way))) {
        Log::write("dictation: ink not pasted no-event — " + name);
        run->nextMark = run->marks.size();
        return markStep(run);
    }
    run->markAt = Clock::now();
    auto self = shared_from_this();
    run->queue.after(keepWords, [self, run, name, size] { self->awaitMarkRead(run, name, size); });
}

// A picture stays on the clipboard as the words do: until the app has read
// it. One the app never took is no mark pasted, and the marks after it stay
// in the capture with it.
void DesktopInsert::awaitMarkRead(std::shared_ptr<Run> run, std::string name, std::size_t size) {
    const double waited = Clock::now() - run->markAt;
    const bool unread = run->unread();
    if (unread && waited < readLimit && !closing()) {
        auto self = shared_from_this();
        run->queue.after(0.02, [self, run, name, size] { self->awaitMarkRead(run, name, size); });
        return;
    }
    if (unread) {
        const std::size_t left = run->marks.size() - run->nextMark + 1;
        Log::write("dictation: ink not pasted not-read — " + name + " unread in " + std::to_string(int(readLimit)) +
                   "s, " + std::to_string(left) + " left in the capture");
        run->nextMark = run->marks.size();
    } else {
        Log::write("dictation: ink pasted " + name + " (" + kb(size) + " KB)");
    }
    markStep(run);
}

// ---- copying ----

void DesktopInsert::copyTranscript(const std::string& text, const std::optional<fs::path>& sheet,
                                   std::function<void(bool)> completion) {
    auto self = shared_from_this();
    paste_->enqueue([self, text, sheet, completion](std::function<void()> done) {
        if (self->closing()) {
            if (completion) Queue::main().async([completion] { completion(false); });
            return done();
        }
        auto& board = desk().board;
        auto count = board ? board->write({textItem(text)}) : std::nullopt;
        if (!count) Log::write("dictation: copy failed, the clipboard did not take the words");
        if (completion) Queue::main().async([completion, ok = count.has_value()] { completion(ok); });
        if (count && sheet) {
            const long c = *count;
            const fs::path dir = *sheet;
            const double started = Clock::now();
            self->sheet_.async([self, text, dir, c, started] { self->addSheet(text, dir, c, started); });
        }
        done();
    });
}

void DesktopInsert::addSheet(const std::string& text, const fs::path& dir, long count, double started) {
    if (closing()) return;
    const std::string name = dir.filename().string();
    if (sheets_.ready && sheets_.ready(dir)) {
        auto sheet = sheets_.make ? sheets_.make(dir) : std::nullopt;
        if (!sheet) {
            Log::write("dictation: copy " + name + " words only, no sheet drawn");
            return;
        }
        const double ms = (Clock::now() - started) * 1000;
        auto s = std::make_shared<Sheet>(std::move(*sheet));
        auto self = shared_from_this();
        paste_->enqueue([self, text, name, count, s, ms](std::function<void()> done) {
            if (self->closing()) return done();
            auto& board = desk().board;
            if (board && board->changeCount() == count) {
                ClipItem both;
                both.types = {{Pasteboard::textType, text}, {Pasteboard::pngType, s->png}};
                if (board->write({both})) {
                    char line[256];
                    std::snprintf(line, sizeof line, "dictation: copy %s with its sheet, %d×%d px, %zu KB, +%.0fms",
                                  name.c_str(), s->width, s->height, s->png.size() / 1024, ms);
                    Log::write(line);
                } else {
                    Log::write("dictation: copy " + name + " sheet not written, the clipboard did not take it");
                }
            } else {
                Log::write("dictation: copy " + name + " sheet dropped, the clipboard changed meanwhile");
            }
            done();
        });
        return;
    }
    if (Clock::now() - started >= 10.0) {
        Log::write("dictation: copy " + name + " words only, its marks not ready in 10 s");
        return;
    }
    if (!desk().board || desk().board->changeCount() != count) return;
    auto self = shared_from_this();
    sheet_.after(0.25, [self, text, dir, count, started] { self->addSheet(text, dir, count, started); });
}

void DesktopInsert::requestTrustOnce() {
    if (promptedThisLaunch_ || FocusedField::isTrusted()) return;
    promptedThisLaunch_ = true;
    auto ax = desk().ax;
    if (!ax) {
        Log::write("dictation: accessibility cannot be switched on: no accessibility bus");
        return;
    }
    // Switching on talks to the session bus: off the main thread.
    Queue::global(QoS::userInitiated).async([ax] {
        std::string how;
        const bool ok = ax->switchOn(how);
        Log::write(std::string("dictation: accessibility ") + (ok ? "switched on: " : "not switched on: ") + how);
    });
}

}  // namespace lumra
