#include "app/delivery/PasteWatch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "app/cleanup/Lexicon.h"
#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"
#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/FocusedField.h"
#include "app/startup/Beta.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Defaults.h"
#include "platform/text/Unicode.h"

namespace lumra {

using desktop::AxAnswer;
using desktop::AxRange;
using desktop::AxValue;
using desktop::Element;
namespace ax = desktop::ax;

struct PasteWatch::Following {
    enum class Mode { value, range };
    int paste = 0;
    int post = 0;
    std::int32_t pid = 0;
    Element focused;
    Element source;
    bool byRange = false;
    double started = 0;
    Mode mode = Mode::value;
    Correction::Watch watch;
    int reads = 0;
    int failed = 0;
    bool tooLong = false;
    bool overtaken = false;
    std::optional<std::string> away;
    std::optional<double> edited;
    explicit Following(std::string delivered) : watch(std::move(delivered)) {}
};

namespace {

constexpr double limit = 0.5;

DeliveryDesktop& desk() { return DeliveryDesktop::shared(); }

AxAnswer attr(const Element& e, const std::string& name) {
    if (!desk().ax || !e) return AxAnswer::fail(ax::failure);
    return desk().ax->attribute(e, name, limit);
}

// State of the read-back queue (and the post counter, under its own lock).
std::mutex postLock;
int posts = 0;
int pastes = 0;  // main thread
int newest = 0;
std::shared_ptr<PasteWatch::Following> following;
std::shared_ptr<const WordHearing::Lexicon> lexicon;
double lexiconUsed = -1e18;
bool letGoScheduled = false;
// Set at quit: scheduled reads end without touching the desktop.
std::atomic<bool> closed{false};

int postsNow() {
    std::lock_guard<std::mutex> l(postLock);
    return posts;
}

std::string readsText(int n) { return std::to_string(n) + " read" + (n == 1 ? "" : "s"); }

bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// The watch's reads yield to every other read of the accessibility layer
// (`Yielding` at each of its steps): nobody waits for them, while a take's
// stop waits for its own.
const Queue& PasteWatch::queue() {
    // Never destroyed, like the main and global queues: work still running
    // on other threads while the process exits may post to it.
    static const auto* q = new Queue("app.lumra.Lumra.readback");
    return *q;
}

bool PasteWatch::learning() { return Defaults::standard().boolValue("learnFromCorrections", true); }
void PasteWatch::setLearning(bool on) { Defaults::standard().set("learnFromCorrections", on); }
bool PasteWatch::enabled() { return Defaults::standard().boolValue("pasteReadback", !Beta::isRelease()); }

void PasteWatch::resetForTesting() {
    {
        std::lock_guard<std::mutex> l(postLock);
        posts = 0;
    }
    pastes = 0;
    newest = 0;
    following.reset();
    lexicon.reset();
    lexiconUsed = -1e18;
    letGoScheduled = false;
}

void PasteWatch::willPaste() {
    int p = 0;
    {
        std::lock_guard<std::mutex> l(postLock);
        p = ++posts;
    }
    queue().async([p] {
        if (following && following->post < p) finish(following, "a new paste");
    });
}

void PasteWatch::pasted(const std::string& text, const FieldTarget& field, int marks, bool learn) {
    const int n = ++pastes;
    if (enabled()) {
        const std::u16string delivered = text::toUtf16(text);
        for (double delay : delays)
            queue().after(delay, [field, delivered, marks, delay, n] { readback(field, delivered, marks, delay, n); });
    }
    const bool on = learning();
    if (learn && on) {
        const int post = postsNow();
        const double started = Clock::now();
        queue().async([n] {
            newest = n;
            if (following) finish(following, "a new paste");
        });
        queue().after(0.5, [text, n, post, field, started] { begin(text, n, post, field, started); });
    }
    if (on && !learn) Log::write("learning: paste=" + std::to_string(n) + " not watched (shape)");
}

void PasteWatch::close() {
    closed = true;
    // Whatever runs now ends before this returns; later tasks see the flag.
    queue().sync([] {});
}

void PasteWatch::reopen() { closed = false; }

void PasteWatch::begin(const std::string& text, int paste, int post, const FieldTarget& field, double started) {
    const desktop::Accessibility::Yielding yielding;
    if (closed) return;
    auto skip = [paste](const std::string& why) {
        Log::write("learning: paste=" + std::to_string(paste) + " ended (" + why + "), nothing read, 0 reads");
    };
    if (paste != newest) return skip("a new paste");
    if (postsNow() != post) return skip("a new paste");
    if (following) finish(following, "a new paste");
    if (!learning()) return skip("switched off");
    if (Correction::tokens(std::string_view(text)).empty()) return skip("no words to follow");
    const std::int32_t front = desk().frontmostPid();
    if (front <= 0) return skip("no app in front");
    if (front == desk().ownPid) return skip("Lumra's own window");
    if (front != field.pid) return skip("left the app");
    auto live = FocusedField::liveProbe(front);
    if (!live.element) return skip("no field in focus");
    if (live.isSecure || (field.live && field.live->isSecure)) return skip("a password field");

    auto src = textSource(live.element);
    bool byRange = false;
    auto chars = attr(src.element, "AXNumberOfCharacters");
    if (chars.ok() && chars.value.kind == AxValue::Kind::number) {
        const int n = static_cast<int>(chars.value.number);
        byRange = n == 0 || (n > 0 && string(src.element, {0, 1}).text.has_value());
    }
    using Mode = Following::Mode;
    Mode mode = Mode::value;
    std::optional<std::u16string> first;
    if (src.value.kind == Value::Kind::text) {
        if (static_cast<int>(src.value.text.size()) <= valueLimit) {
            first = src.value.text;
        } else if (byRange) {
            mode = Mode::range;
        } else {
            return skip("the field is too long to follow");
        }
    } else if (byRange) {
        mode = Mode::range;
    } else if (src.value.kind == Value::Kind::missing) {
        return skip("the field has no text to read");
    }
    // A field that did not answer this once (a busy browser) is asked again
    // by the reads that follow, which give up after a few failures.
    auto f = std::make_shared<Following>(text);
    if (field.live) {
        f->watch.beforeCaret = field.live->beforeCaret;
        f->watch.afterCaret = field.live->afterCaret;
    }
    f->paste = paste;
    f->post = post;
    f->pid = front;
    f->focused = live.element;
    f->source = src.element;
    f->byRange = byRange;
    f->started = started;
    f->mode = mode;
    following = f;
    poll(f, mode == Mode::value ? first : std::nullopt);
}

void PasteWatch::poll(std::shared_ptr<Following> f, std::optional<std::u16string> first) {
    const desktop::Accessibility::Yielding yielding;
    if (closed) return;
    if (following != f) return;
    if (!learning()) {
        following.reset();
        Log::write("learning: paste=" + std::to_string(f->paste) + " ended (switched off), nothing judged, " +
                   readsText(f->reads));
        return;
    }
    const double elapsed = Clock::now() - f->started;
    if (postsNow() != f->post) return finish(f, "a new paste");
    const std::int32_t front = desk().frontmostPid();
    if (front <= 0 || front != f->pid) {
        f->away = "left the app";
        f->failed = 0;
        return again(f, elapsed);
    }
    ++f->reads;
    auto failedRead = [&](bool checkOvertaken) {
        if (checkOvertaken && f->overtaken) return finish(f, "a new paste");
        if (++f->failed >= failuresAllowed) return finish(f, "the field could not be read");
        again(f, elapsed);
    };
    if (!first) {
        Element now;
        if (desk().ax) {
            auto sys = attr(desk().ax->systemWide(), "AXFocusedUIElement");
            now = sys.ok() ? sys.value.element : nullptr;
            if (now && now->pid() != f->pid && now->pid() != 0) now = nullptr;
            if (!now) {
                auto a = attr(desk().ax->application(f->pid, limit), "AXFocusedUIElement");
                now = a.ok() ? a.value.element : nullptr;
            }
        }
        if (!now) return failedRead(false);
        if (!desktop::sameElement(now, f->focused)) {
            f->away = "left the field";
            f->failed = 0;
            return again(f, elapsed);
        }
    }
    f->away.reset();
    std::optional<int> caretAt;
    if (!f->watch.found()) {
        auto c = caret(f->source);
        if (c.range) caretAt = c.range->location;
    }
    std::u16string window;
    int at = 0, count = 0;
    if (f->mode == Following::Mode::range) {
        auto chars = attr(f->source, "AXNumberOfCharacters");
        if (!chars.ok() || chars.value.kind != AxValue::Kind::number) return failedRead(true);
        count = static_cast<int>(chars.value.number);
        auto span = f->watch.span(count, caretAt);
        if (!span) return failedRead(true);
        at = span->location;
        if (span->length > 0) {
            auto r = string(f->source, {span->location, span->length});
            if (!r.text) return failedRead(true);
            window = *r.text;
        }
        if (postsNow() != f->post) f->overtaken = true;
        if (f->overtaken) return failedRead(true);
    } else {
        std::u16string whole;
        if (first) {
            whole = *first;
        } else {
            auto v = value(f->source);
            if (v.kind != Value::Kind::text) return failedRead(true);
            whole = std::move(v.text);
        }
        if (postsNow() != f->post) f->overtaken = true;
        if (f->overtaken) return failedRead(true);
        count = static_cast<int>(whole.size());
        if (count > valueLimit) {
            if (f->byRange) f->mode = Following::Mode::range;
            else f->tooLong = true;
        }
        auto span = f->watch.span(count, caretAt);
        if (!span) return failedRead(true);
        at = span->location;
        window = whole.substr(span->location, span->length);
    }
    const auto status = f->watch.feed(std::u16string_view(window), at, count, caretAt);
    if (f->tooLong) return finish(f, "the field grew too long to follow");
    using S = Correction::Watch::Status;
    switch (status) {
        case S::looking:
            // A slow app's reads take seconds: it gets a few looks first.
            if (elapsed >= findFor && f->watch.reads >= findReads)
                return finish(f, "the paste did not show in the field");
            [[fallthrough]];
        case S::following:
            f->failed = 0;
            if (f->watch.edited) f->edited = Clock::now();
            return again(f, elapsed);
        case S::gone: return finish(f, "the paste is gone");
        case S::skipped: return failedRead(true);
    }
}

void PasteWatch::again(std::shared_ptr<Following> f, double elapsed) {
    if (closed) return;
    if (elapsed >= watchFor) return finish(f, f->away ? *f->away : std::string("a minute passed"));
    double delay = every;
    // A lost span is looked for at the ordinary interval, not the typing
    // one: an app that answered a stale text has time to catch up.
    if (!f->away && f->edited && Clock::now() - *f->edited < typingFor && !f->watch.adrift) delay = typing;
    queue().after(delay, [f] { poll(f, std::nullopt); });
}

Correction::Judge PasteWatch::judge() {
    auto asked = std::make_shared<std::map<std::string, bool>>();
    auto lex = [] {
        lexiconUsed = Clock::now();
        if (lexicon) return lexicon;
        lexicon = std::make_shared<const WordHearing::Lexicon>();
        if (!letGoScheduled) {
            letGoScheduled = true;
            queue().after(lexiconIdle, [] { letGo(); });
        }
        return lexicon;
    };
    auto question = [asked, lex](const char* prefix, bool (WordHearing::Lexicon::*ask)(std::string_view) const) {
        return [asked, lex, prefix, ask](const std::string& word) {
            const std::string key = std::string(prefix) + word;
            auto it = asked->find(key);
            if (it != asked->end()) return it->second;
            const bool answer = ((*lex()).*ask)(word);
            (*asked)[key] = answer;
            return answer;
        };
    };
    Correction::Judge j;
    j.known = question("known ", &WordHearing::Lexicon::known);
    j.everyday = question("everyday ", &WordHearing::Lexicon::everyday);
    j.name = question("name ", &WordHearing::Lexicon::name);
    j.grammar = [](const std::string& w) { return WordHearing::Lexicon::function().count(w) > 0; };
    return j;
}

void PasteWatch::letGo() {
    if (closed) return;
    letGoScheduled = false;
    if (!lexicon) return;
    const double idle = Clock::now() - lexiconUsed;
    if (idle < lexiconIdle) {
        letGoScheduled = true;
        queue().after(lexiconIdle - idle, [] { letGo(); });
        return;
    }
    lexicon.reset();
}

void PasteWatch::finish(std::shared_ptr<Following> f, const std::string& why) {
    const desktop::Accessibility::Yielding yielding;
    if (!f || following != f) return;
    following.reset();
    const std::string reads = readsText(f->reads);
    const auto words = WordList::load();
    const auto entries = WordRules::load().words;
    auto reading = f->watch.reading(words, entries, judge(), std::chrono::system_clock::now());
    const std::string head = "learning: paste=" + std::to_string(f->paste) + " ended (" + why + "), ";
    if (!reading) {
        Log::write(head + "the paste was not found, " + reads);
        return;
    }
    std::vector<std::string> lines;
    int learned = 0;
    auto lowered = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& lesson : reading->lessons()) {
        std::optional<WordList::Word> target;
        if (lesson.word.kind == Correction::Lesson::Word::Kind::newSpelling) {
            bool before = false;
            for (const auto& w : words) before = before || lowered(w.word) == lowered(lesson.word.value);
            auto added = WordList::add(lesson.word.value, true);
            if (!added) {
                lines.push_back("dictionary: could not add \"" + lesson.word.value + "\" from a correction");
                continue;
            }
            if (!before) lines.push_back("dictionary: added \"" + added->word + "\" from a correction");
            target = added;
        } else {
            for (const auto& w : words)
                if (w.id == lesson.word.value) target = w;
            if (!target) continue;
        }
        std::string error;
        auto ok = WordRules::learn(lesson.learned, *target, &error);
        if (!ok) {
            lines.push_back("dictionary: could not write what a correction taught \"" + target->word + "\": " + error);
        } else if (*ok) {
            ++learned;
            lines.push_back("dictionary: learned \"" + lesson.learned.heard + "\" to \"" + lesson.learned.written +
                            "\" from a correction");
        }
    }
    Log::write(head + reading->summary(learned) + ", " + reads);
    for (const auto& l : lines) Log::write(l);
}

// ---- field reads ----

PasteWatch::Value PasteWatch::value(const Element& e) {
    Value v;
    auto a = attr(e, "AXValue");
    if (a.ok()) {
        if (a.value.kind == AxValue::Kind::text) {
            v.kind = Value::Kind::text;
            v.text = a.value.text;
        } else {
            v.reason = a.value.kind == AxValue::Kind::none ? "none" : "not-string";
        }
        return v;
    }
    if (a.error == ax::noValue || a.error == ax::attributeUnsupported) {
        v.reason = "none";
        return v;
    }
    v.kind = Value::Kind::failure;
    v.code = a.error;
    return v;
}

Element PasteWatch::element(const Element& e, const std::string& name) {
    auto a = attr(e, name);
    return a.ok() && a.value.kind == AxValue::Kind::element ? a.value.element : nullptr;
}

PasteWatch::Source PasteWatch::textSource(const Element& e) {
    Value first = value(e);
    if (first.kind != Value::Kind::missing) return {e, "self", first};
    const std::pair<const char*, const char*> tries[] = {{"AXEditableAncestor", "editable-ancestor"},
                                                         {"AXHighestEditableAncestor", "highest-editable-ancestor"},
                                                         {"AXFocusedUIElement", "focused"}};
    for (auto [name, label] : tries) {
        Element c = element(e, name);
        if (!c || desktop::sameElement(c, e)) continue;
        auto v = attr(c, "AXValue");
        if (v.ok() && v.value.kind == AxValue::Kind::text) {
            Value t;
            t.kind = Value::Kind::text;
            t.text = v.value.text;
            return {c, std::string(label) + ":" + FocusedField::roleOf(c), t};
        }
    }
    auto kids = attr(e, "AXChildren");
    if (kids.ok() && kids.value.kind == AxValue::Kind::elements) {
        int n = 0;
        for (const auto& child : kids.value.elements) {
            if (++n > 16) break;
            auto focusedChild = attr(child, "AXFocused");
            if (!focusedChild.ok() && focusedChild.error == ax::cannotComplete) break;
            if (!focusedChild.ok() || focusedChild.value.kind != AxValue::Kind::boolean || !focusedChild.value.boolean)
                continue;
            Value cv = value(child);
            if (cv.kind == Value::Kind::text) return {child, "focused-child:" + FocusedField::roleOf(child), cv};
            break;
        }
    }
    auto sel = attr(e, "AXSelectedText");
    if (sel.ok() && sel.value.kind == AxValue::Kind::text)
        return {e, "selected-text:" + std::to_string(sel.value.text.size()), first};
    return {e, "none", first};
}

PasteWatch::Caret PasteWatch::caret(const Element& e) {
    auto a = attr(e, "AXSelectedTextRange");
    if (!a.ok()) {
        if (a.error == ax::noValue || a.error == ax::attributeUnsupported) return {std::nullopt, "none"};
        return {std::nullopt, "err:" + std::to_string(a.error)};
    }
    if (a.value.kind == AxValue::Kind::none) return {std::nullopt, "none"};
    if (a.value.kind != AxValue::Kind::range) return {std::nullopt, "not-range"};
    return {a.value.range, ""};
}

PasteWatch::Ranged PasteWatch::string(const Element& e, AxRange range) {
    if (!desk().ax || !e) return {std::nullopt, "no"};
    auto a = desk().ax->stringForRange(e, range, limit);
    if (a.ok() && a.value.kind == AxValue::Kind::text) return {a.value.text, "yes"};
    if (a.ok() || a.error == ax::parameterizedUnsupported || a.error == ax::noValue ||
        a.error == ax::attributeUnsupported)
        return {std::nullopt, "no"};
    return {std::nullopt, "err:" + std::to_string(a.error)};
}

// ---- the read-back line ----

std::u16string PasteWatch::loose(const std::u16string& input) {
    const std::u16string composed = text::toUtf16(text::nfc(text::toUtf8(input)));
    std::u16string out;
    bool spaceDue = false;
    for (std::size_t i = 0; i < composed.size(); ++i) {
        char32_t c = composed[i];
        std::size_t width = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < composed.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (composed[i + 1] - 0xDC00);
            width = 2;
        }
        if (c == 0xFFFC || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) {
            i += width - 1;
            continue;
        }
        if (isBlank(c)) {
            if (!out.empty()) spaceDue = true;
            i += width - 1;
            continue;
        }
        if (spaceDue) {
            out += u' ';
            spaceDue = false;
        }
        if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B || c == 0x2032) out += u'\'';
        else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0x201F || c == 0x2033) out += u'"';
        else out.append(composed, i, width);
        i += width - 1;
    }
    return out;
}

std::string PasteWatch::found(const std::u16string& needle, const std::u16string& text) {
    if (text.find(needle) != std::u16string::npos) return "exact";
    const auto n = loose(needle);
    if (n.empty()) return "no";
    return loose(text).find(n) != std::u16string::npos ? "loose" : "no";
}

std::string PasteWatch::ends(const std::u16string& text, const std::u16string& needle) {
    auto endsWith = [](const std::u16string& t, const std::u16string& n) {
        return t.size() >= n.size() && t.compare(t.size() - n.size(), n.size(), n) == 0;
    };
    if (endsWith(text, needle)) return "exact";
    const auto n = loose(needle);
    if (n.empty()) return "no";
    return endsWith(loose(text), n) ? "loose" : "no";
}

std::optional<AxRange> PasteWatch::window(int endingAt, int delivered) {
    if (endingAt <= 0) return std::nullopt;
    const int length = std::min(2 * delivered + 64, endingAt);
    return AxRange{endingAt - length, length};
}

std::string PasteWatch::read(const FieldTarget& field, const std::u16string& delivered, int marks) {
    const double start = Clock::now();
    std::vector<std::string> parts;
    auto closing = [&] {
        char msText[32];
        std::snprintf(msText, sizeof msText, "%.0f", (Clock::now() - start) * 1000);
        parts.push_back("delivered=" + std::to_string(delivered.size()));
        parts.push_back("marks=" + std::to_string(marks));
        parts.push_back(std::string("ms=") + msText);
        std::string line;
        for (const auto& p : parts) line += (line.empty() ? "" : " ") + p;
        return line;
    };
    const std::int32_t front = desk().frontmostPid();
    if (front <= 0) {
        parts.push_back("bundle=none");
        return closing();
    }
    parts.push_back("bundle=" + FocusedField::bundleOf(front));
    if (front == desk().ownPid) {
        parts.push_back("skipped=self");
        return closing();
    }
    auto live = FocusedField::liveProbe(front);
    if (!live.element) {
        parts.push_back("role=none");
        parts.push_back("same=unknown");
        return closing();
    }
    const std::string role = FocusedField::roleOf(live.element);
    parts.push_back("role=" + (role.empty() ? std::string("missing") : role));
    const Element original = field.live ? field.live->element : nullptr;
    parts.push_back(std::string("same=") +
                    (!original ? "unknown" : desktop::sameElement(live.element, original) ? "yes" : "no"));
    if (live.isSecure) {
        parts.push_back("skipped=secure");
        return closing();
    }
    auto src = textSource(live.element);
    auto c = caret(src.element);
    auto chars = attr(src.element, "AXNumberOfCharacters");
    std::optional<AxRange> win;
    Ranged ranged{std::nullopt, ""};
    if (c.range && c.range->location >= 1) {
        win = window(c.range->location, static_cast<int>(delivered.size()));
        if (win) ranged = string(src.element, *win);
    }
    parts.push_back("via=" + src.via);
    const auto& v = src.value;
    // The words can be in the field without this paste having put them
    // there (a failed paste into a field that held them already).
    std::optional<long long> grew;
    if (field.live && field.live->charsBefore && chars.ok() && chars.value.kind == AxValue::Kind::number)
        grew = static_cast<long long>(chars.value.number) - *field.live->charsBefore;
    if (v.kind == Value::Kind::text) {
        parts.push_back("value=" + std::to_string(v.text.size()));
        std::string verdict =
            static_cast<int>(v.text.size()) <= searchLimit ? found(delivered, v.text) : std::string("skipped");
        if (grew && *grew < static_cast<long long>(loose(delivered).size()) && (verdict == "exact" || verdict == "loose"))
            verdict = "unconfirmed";
        parts.push_back("found=" + verdict);
    } else if (v.kind == Value::Kind::missing) {
        parts.push_back("value=" + v.reason);
        parts.push_back("found=n/a");
    } else {
        parts.push_back("value=err:" + std::to_string(v.code));
        parts.push_back("found=n/a");
    }
    if (c.range)
        parts.push_back("caret=" + std::to_string(c.range->location) +
                        (c.range->length >= 1 ? "+" + std::to_string(c.range->length) : std::string()));
    else
        parts.push_back("caret=" + c.why);
    std::string before = "n/a";
    std::u16string part;
    if (v.kind == Value::Kind::text && win && static_cast<int>(v.text.size()) >= win->location + win->length) {
        part = v.text.substr(win->location, win->length);
        before = ends(part, delivered);
    }
    parts.push_back("before-caret=" + before);
    parts.push_back("range-string=" + (win ? ranged.why : std::string("n/a")));
    parts.push_back("range-same=" + (!ranged.text || before == "n/a" ? std::string("n/a")
                                                                      : (*ranged.text == part ? "yes" : "no")));
    parts.push_back("range-before-caret=" + (ranged.text ? ends(*ranged.text, delivered) : std::string("n/a")));
    if (chars.ok() && chars.value.kind == AxValue::Kind::number)
        parts.push_back("chars=" + std::to_string(static_cast<long long>(chars.value.number)) +
                        (grew ? " grew=" + std::to_string(*grew) : std::string()));
    else if (chars.ok() || chars.error == ax::noValue || chars.error == ax::attributeUnsupported)
        parts.push_back("chars=none");
    else
        parts.push_back("chars=err:" + std::to_string(chars.error));
    return closing();
}

void PasteWatch::readback(const FieldTarget& field, const std::u16string& delivered, int marks, double delay,
                          int paste) {
    const desktop::Accessibility::Yielding yielding;
    if (closed) return;
    char d[32];
    std::snprintf(d, sizeof d, "%g", delay);
    Log::write(std::string("readback: +") + d + "s paste=" + std::to_string(paste) + " " + read(field, delivered, marks));
}

}  // namespace lumra
