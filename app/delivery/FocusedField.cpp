#include "app/delivery/FocusedField.h"

#include "app/delivery/DesktopInsert.h"
#include "app/delivery/PasteWatch.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/shaping/AppKind.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/text/Unicode.h"

namespace lumra {

using desktop::AxAnswer;
using desktop::AxValue;
using desktop::Element;
namespace ax = desktop::ax;

namespace {

// Accessibility text is UTF-16; an unpaired surrogate reads as U+FFFD.
std::string utf8(const std::u16string& s) { return text::toUtf8(s); }

std::string ms(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", seconds * 1000);
    return buf;
}

DeliveryDesktop& desk() { return DeliveryDesktop::shared(); }

desktop::Accessibility* axOrNull() { return desk().ax.get(); }

AxAnswer read(const Element& e, const std::string& name, double timeout) {
    auto* a = axOrNull();
    if (!a || !e) return AxAnswer::fail(ax::failure);
    return a->attribute(e, name, timeout);
}

Element elementOf(const AxAnswer& a) {
    return a.ok() && a.value.kind == AxValue::Kind::element ? a.value.element : nullptr;
}

// ---- wake bookkeeping ----
std::mutex wakeLock;
std::set<std::string> woken;
std::map<std::string, double> wakeAskedAt;
std::set<std::string> wakeLogged;

std::string wakeKey(std::int32_t pid, const std::string& bundle) {
    return std::to_string(pid) + "/" + (bundle.empty() ? "?" : bundle);
}

// ---- the field read ahead ----
struct Ahead {
    std::int32_t pid = 0;
    std::uint64_t window = 0;
    FocusedField::Probe probe;
    std::optional<AppTarget> app;
    double at = 0;  // when the focus was last seen on its element
    FocusedField::AroundCaret around;
    double aroundAt = 0;
};
std::mutex aheadLock;
std::optional<Ahead> ahead;
// Counts the asks, so that a read that ends after a later ask or a forget is dropped.
std::uint64_t aheadAsked = 0;
double lastPasteOut = -1e18;

}  // namespace

// ---- the app watch ----

AppWatch::~AppWatch() {
    std::optional<int> token;
    {
        std::lock_guard<std::mutex> l(m_);
        token = token_;
        token_.reset();
    }
    if (token) Activations::shared().remove(*token);
}

void AppWatch::start(std::int32_t pid) {
    stop();
    {
        std::lock_guard<std::mutex> l(m_);
        pid_ = pid;
        changed_ = false;
    }
    std::weak_ptr<AppWatch> weak = weak_from_this();
    const int token = Activations::shared().observe([weak](std::int32_t active) {
        auto self = weak.lock();
        if (!self || active <= 0) return;
        std::lock_guard<std::mutex> l(self->m_);
        if (self->pid_ != 0 && active != self->pid_) self->changed_ = true;
    });
    std::lock_guard<std::mutex> l(m_);
    token_ = token;
}

void AppWatch::stop() {
    std::optional<int> token;
    {
        std::lock_guard<std::mutex> l(m_);
        token = token_;
        token_.reset();
        pid_ = 0;
    }
    if (token) Activations::shared().remove(*token);
}

bool AppWatch::appChanged() const {
    std::lock_guard<std::mutex> l(m_);
    return changed_;
}

// ---- the wake watch ----

void AppWakeWatch::start() {
    if (token_) return;
    const auto front = desk().frontmostPid();
    if (front > 0) {
        FocusedField::prepare(front);
        FocusedField::readAhead(front);
    }
    token_ = Activations::shared().observe([](std::int32_t pid) {
        FocusedField::prepare(pid);
        FocusedField::readAhead(pid);
    });
}

void AppWakeWatch::stop() {
    FocusedField::forgetAhead();
    if (!token_) return;
    Activations::shared().remove(*token_);
    token_.reset();
}

// ---- the field ----

bool FocusedField::isTrusted() { return axOrNull() && axOrNull()->trusted(); }

std::string FocusedField::bundleOf(std::int32_t pid) {
    if (!desk().app) return "?";
    auto a = desk().app(pid);
    return a && !a->bundle.empty() ? a->bundle : "?";
}

std::optional<std::uint64_t> FocusedField::frontCGWindow(std::int32_t pid) {
    if (!desk().frontWindowOf) return std::nullopt;
    return desk().frontWindowOf(pid);
}

FocusedField::Probe FocusedField::probe(std::int32_t pid) {
    Probe p;
    auto* a = axOrNull();
    if (!a) {
        p.cgWindow = frontCGWindow(pid);
        return p;
    }
    Element app = a->application(pid, 0.25);
    if (!app) app = a->application(pid, 0.5);
    auto window = read(app, "AXFocusedWindow", 0.25);
    // A busy app is asked once more, with longer, when it did not answer in time.
    if (!window.ok() && window.error == ax::cannotComplete) window = read(app, "AXFocusedWindow", 0.5);
    Element win = elementOf(window);
    if (win) p.axWindow = win;
    else p.cgWindow = frontCGWindow(pid);
    Element el = elementOf(read(a->systemWide(), "AXFocusedUIElement", 0.25));
    // The desktop-wide focus may still name an element of an app that lost it.
    if (el && el->pid() != pid && el->pid() != 0) el = nullptr;
    if (!el) el = elementOf(read(app, "AXFocusedUIElement", 0.25));
    // A busy app is asked once more, with longer, before its field counts as unknown.
    if (!el && app) el = elementOf(read(app, "AXFocusedUIElement", 0.5));
    if (!el) return p;
    p.element = el;
    auto logForm = [](const AxAnswer& v) -> std::string {
        if (v.ok()) return v.value.kind == AxValue::Kind::text ? utf8(v.value.text) : "missing";
        if (v.error == ax::noValue || v.error == ax::attributeUnsupported) return "missing";
        return "err:" + std::to_string(v.error);
    };
    auto sub = read(el, "AXSubrole", 0.25);
    auto role = read(el, "AXRole", 0.25);
    p.subroleLog = logForm(sub);
    p.roleLog = logForm(role);
    p.role = role.ok() && role.value.kind == AxValue::Kind::text ? utf8(role.value.text) : std::string();
    p.isSecure = (sub.ok() && sub.value.kind == AxValue::Kind::text && sub.value.text == u"AXSecureTextField") ||
                 p.role == "AXSecureTextField";
    return p;
}

FocusedField::Now FocusedField::focusNow(std::int32_t pid, const Element& stop, const std::string& stopRole) {
    Now out;
    auto* a = axOrNull();
    if (!a || pid <= 0) return out;
    // The focus events' element first, the app's own answer where that names
    // another app's element or none; no second, longer try: the paste does
    // not wait for a busy app.
    Element el = elementOf(read(a->systemWide(), "AXFocusedUIElement", 0.25));
    if (el && el->pid() != pid && el->pid() != 0) el = nullptr;
    if (!el) el = elementOf(read(a->application(pid, 0.25), "AXFocusedUIElement", 0.25));
    if (!el) return out;
    out.live.element = el;
    // The element the stop read: its role and secrecy stand. Another one is
    // a moved field whatever it is.
    if (desktop::sameElement(el, stop)) out.kind = inputKind(el, stopRole);
    if (stop) return out;
    // Nothing was read at the stop: what the focus is on now says whether it takes text.
    auto p = probe(pid);
    out.live = {p.element, p.isSecure};
    out.kind = inputKind(p.element, p.role);
    return out;
}

FocusedField::Live FocusedField::liveProbe(std::int32_t front) {
    auto p = probe(front);
    return {p.element, p.isSecure};
}

std::string FocusedField::roleOf(const Element& e) {
    auto r = read(e, "AXRole", 0.25);
    return r.ok() && r.value.kind == AxValue::Kind::text ? utf8(r.value.text) : std::string();
}

std::optional<std::string> FocusedField::stringValue(const Element& e) {
    auto v = read(e, "AXValue", 0.25);
    if (v.ok() && v.value.kind == AxValue::Kind::text) return utf8(v.value.text);
    return std::nullopt;
}

std::string FocusedField::axAttrLog(const Element& e, const std::string& name) {
    auto v = read(e, name, 0.25);
    if (v.ok()) return v.value.kind == AxValue::Kind::text ? utf8(v.value.text) : "missing";
    if (v.error == ax::noValue || v.error == ax::attributeUnsupported) return "missing";
    return "err:" + std::to_string(v.error);
}

std::optional<std::uint64_t> FocusedField::keyWindowToken(const FieldTarget& t) {
    if (!t.live) return std::nullopt;
    if (t.live->axWindow) return 1;
    if (t.live->cgWindow) return *t.live->cgWindow;
    return std::nullopt;
}

std::optional<std::uint64_t> FocusedField::windowToken(const FieldTarget& t, std::int32_t front) {
    if (!t.live) return std::nullopt;
    // The window manager knows the active window without asking the app: the
    // same top-level window as at the stop is the same window, another one
    // is not; a slow app's accessibility is asked only where that is unknown.
    if (t.live->axWindow && t.window && desk().frontmost) {
        if (auto now = desk().frontmost(); now && now->pid == front && now->window)
            return now->window == t.window ? 1 : 2;
    }
    if (t.live->axWindow) {
        auto* a = axOrNull();
        if (!a || front <= 0) return std::nullopt;
        auto w = read(a->application(front, 0.25), "AXFocusedWindow", 0.25);
        Element now = elementOf(w);
        // A busy app answers late: it is asked once more before its window
        // counts as unreadable (and the take as not pastable).
        if (!now) now = elementOf(read(a->application(front, 0.25), "AXFocusedWindow", 0.25));
        if (!now) return std::nullopt;
        return desktop::sameElement(now, t.live->axWindow) ? 1 : 2;
    }
    if (t.live->cgWindow) return frontCGWindow(front);
    return std::nullopt;
}

InsertMethod::InputKind FocusedField::inputKind(const Element& e, const std::optional<std::string>& knownRole) {
    using K = InsertMethod::InputKind;
    if (!e || !axOrNull()) {
        Log::write("dictation: input kind=unknown element=none");
        return K::unknown;
    }
    const std::string role = knownRole && !knownRole->empty() ? *knownRole : roleOf(e);
    if (InsertMethod::textRoles().count(role)) {
        Log::write("dictation: input kind=text role=" + role + " text-attrs=role web=unread");
        return K::text;
    }
    auto names = axOrNull()->attributeNames(e, 0.25);
    for (const char* extra : {"AXEditableAncestor", "AXHighestEditableAncestor"}) {
        if (std::find(names.begin(), names.end(), extra) != names.end()) continue;
        auto v = read(e, extra, 0.25);
        if (v.ok() && v.value.kind != AxValue::Kind::none) names.push_back(extra);
    }
    std::vector<std::string> settable;
    if (role == "AXWebArea") {
        for (auto [name, note] : {std::pair<const char*, const char*>{"AXValue", "value"},
                                  std::pair<const char*, const char*>{"AXSelectedTextRange", "range"}}) {
            auto s = axOrNull()->settable(e, name, 0.25);
            if (s.ok() && s.value.boolean) settable.push_back(note);
        }
    }
    const K kind = InsertMethod::inputKind(role.empty() ? std::nullopt : std::optional<std::string>(role), names,
                                           !settable.empty());
    std::vector<std::string> textAttrs;
    bool web = role == "AXWebArea";
    for (const auto& n : names) {
        if (InsertMethod::textAttributes().count(n)) textAttrs.push_back(n);
        if (InsertMethod::webAttributes().count(n)) web = true;
    }
    std::sort(textAttrs.begin(), textAttrs.end());
    textAttrs.erase(std::unique(textAttrs.begin(), textAttrs.end()), textAttrs.end());
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
        return s;
    };
    const char* kindName = kind == K::text ? "text" : kind == K::notText ? "notText" : kind == K::page ? "page" : "unknown";
    std::string line = std::string("dictation: input kind=") + kindName + " role=" + (role.empty() ? "missing" : role) +
                       " text-attrs=" + (textAttrs.empty() ? "none" : join(textAttrs)) + " web=" + (web ? "true" : "false");
    if (role == "AXWebArea") line += " editable=" + (settable.empty() ? std::string("none") : join(settable));
    Log::write(line);
    return kind;
}

// ---- the app and its web host ----

std::optional<AppTarget> FocusedField::appForPid(std::int32_t pid) {
    if (pid <= 0 || !desk().app) return std::nullopt;
    auto a = desk().app(pid);
    if (!a || (a->name.empty() && a->bundle.empty())) return std::nullopt;
    return AppTarget(a->name, a->bundle);
}

std::optional<std::string> FocusedField::addressHost(const AxAnswer& value) {
    if (!value.ok() || (value.value.kind != AxValue::Kind::url && value.value.kind != AxValue::Kind::text))
        return std::nullopt;
    const std::string s = utf8(value.value.text);
    const auto scheme = s.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::nullopt;
    for (std::size_t i = 0; i < scheme; ++i) {
        const char c = s[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    std::string rest = s.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        rest = close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::optional<AppTarget> FocusedField::appTarget(std::int32_t pid, const Element& element, const Element& window) {
    auto base = appForPid(pid);
    if (!base) return std::nullopt;
    if (!AppKind::isBrowser(base->bundle)) return base;
    std::optional<std::string> host;
    bool gaveUp = false;
    // The page's own address, read: a page with no host (a local file, a
    // blank page) has none, and the window's documents are not searched for one.
    bool pageRead = false;
    Element n = element;
    for (int examined = 0; n && examined < 100 && !host && !gaveUp && !pageRead; ++examined) {
        auto r = read(n, "AXRole", examined == 0 ? 0.25 : 0.1);
        if (!r.ok() && r.error == ax::cannotComplete) {
            gaveUp = true;
            break;
        }
        const std::string role = r.ok() && r.value.kind == AxValue::Kind::text ? utf8(r.value.text) : std::string();
        if (role == "AXWebArea") {
            auto url = read(n, "AXURL", 0.1);
            host = addressHost(url);
            pageRead = url.ok();
            if (host || pageRead) break;
            if (!url.ok() && url.error == ax::cannotComplete) {
                gaveUp = true;
                break;
            }
        }
        if (role == "AXWindow" || role == "AXApplication") break;
        auto p = read(n, "AXParent", 0.1);
        if (!p.ok() && p.error == ax::cannotComplete) {
            gaveUp = true;
            break;
        }
        n = elementOf(p);
    }
    if (!host && !gaveUp && !pageRead && window) host = addressHost(read(window, "AXDocument", 0.1));
    return AppTarget(base->name, base->bundle, host);
}

std::optional<AppTarget> FocusedField::focusedIn(std::int32_t pid) {
    auto* a = axOrNull();
    if (!a || pid <= 0) return appForPid(pid);
    Element app = a->application(pid, 0.1);
    Element element, window;
    auto f = read(app, "AXFocusedUIElement", 0.1);
    if (!(!f.ok() && f.error == ax::cannotComplete)) {
        element = elementOf(f);
        window = elementOf(read(app, "AXFocusedWindow", 0.1));
    }
    return appTarget(pid, element, window);
}

// ---- the field read ahead ----

namespace {

// Nobody waits for the text read ahead: a busy app has longer for it.
constexpr double aheadCaretLimit = 0.5;

// One try at the field read ahead; a busy app that left its element, role or
// subrole unanswered is asked again a little later, a few times.
void readAheadTry(std::int32_t pid, std::uint64_t asked, int tries) {
    const desktop::Accessibility::Yielding yielding;
    {
        std::lock_guard<std::mutex> l(aheadLock);
        if (asked != aheadAsked) return;
    }
    auto front = desk().frontmost();
    if (!front || front->pid != pid) return;
    const std::string bundle = FocusedField::bundleOf(pid);
    // A terminal is never read.
    if (DesktopInsert::pasteWay(bundle == "?" ? std::string() : bundle, front->wmInstance, front->wmClass) !=
        DesktopInsert::PasteWay::controlV)
        return;
    Ahead a;
    a.pid = pid;
    a.window = front->window;
    a.at = Clock::now();
    a.probe = FocusedField::probe(pid);
    // Its secrecy too: a password field whose subrole went unanswered would
    // stand as a plain one.
    const bool answered = a.probe.element && a.probe.roleLog.rfind("err:", 0) != 0 &&
                          a.probe.subroleLog.rfind("err:", 0) != 0;
    if (!answered) {
        if (tries > 1)
            Queue::global(QoS::utility).after(FocusedField::aheadAgain,
                                              [pid, asked, tries] { readAheadTry(pid, asked, tries - 1); });
        return;
    }
    a.app = FocusedField::appTarget(pid, a.probe.element, a.probe.axWindow);
    if (!a.probe.isSecure) {
        a.aroundAt = Clock::now();
        a.around = FocusedField::aroundCaret(a.probe.element, aheadCaretLimit);
    }
    std::lock_guard<std::mutex> l(aheadLock);
    if (asked == aheadAsked) ahead = std::move(a);
}

}  // namespace

void FocusedField::readAhead(std::int32_t pid) {
    if (pid <= 0 || pid == desk().ownPid || !axOrNull() || !desk().frontmost) return;
    std::uint64_t asked = 0;
    {
        std::lock_guard<std::mutex> l(aheadLock);
        asked = ++aheadAsked;
    }
    Queue::global(QoS::utility).async([pid, asked] { readAheadTry(pid, asked, aheadTries); });
}

void FocusedField::pasteWentOut() {
    std::lock_guard<std::mutex> l(aheadLock);
    lastPasteOut = Clock::now();
}

void FocusedField::forgetAhead() {
    std::lock_guard<std::mutex> l(aheadLock);
    ++aheadAsked;
    ahead.reset();
}

namespace {

// The field read ahead, where it stands for the stop's reads: the same app
// and window in front, and the focus on the element it read, as the focus
// events say (no app is asked, and no read waited for) or else as read now.
// `at` is when the focus was last seen there.
std::optional<Ahead> aheadFor(std::int32_t pid, std::uint64_t window) {
    std::optional<Ahead> a;
    {
        std::lock_guard<std::mutex> l(aheadLock);
        a = ahead;
    }
    if (!a || a->pid != pid || a->window != window || !a->probe.element) return std::nullopt;
    auto* x = axOrNull();
    if (!x) return std::nullopt;
    if (x->focusEventsName(a->probe.element)) return a;
    Element now = elementOf(read(x->systemWide(), "AXFocusedUIElement", 0.25));
    if (!desktop::sameElement(now, a->probe.element)) return std::nullopt;
    a->at = Clock::now();
    return a;
}

}  // namespace

// ---- the snapshot ----

FocusedField::AroundCaret FocusedField::aroundCaret(const Element& element, double limitInAll) {
    AroundCaret out;
    auto& ax = desk().ax;
    if (!ax || !element) return out;
    // The reads share one time limit, the wait for the accessibility thread
    // included: an app that answers one of them late is busy, and its text
    // counts as unreadable rather than hold up the stop.
    const desktop::Accessibility::Promptly promptly;
    const double until = Clock::now() + limitInAll;
    auto limit = [&] { return std::max(0.0, until - Clock::now()); };
    constexpr double least = 0.005;
    if (limit() < least) {
        out.busy = true;
        return out;
    }
    auto range = ax->attribute(element, "AXSelectedTextRange", limit());
    out.busy = range.error == desktop::ax::cannotComplete;
    if (!range.ok() || range.value.kind != desktop::AxValue::Kind::range) return out;
    const int at = range.value.range.location;
    const int end = at + std::max(0, range.value.range.length);
    if (at < 0) return out;
    // Eight units each side: a character or two and the white space between.
    const int from = std::max(0, at - 8);
    // Ranges first: some fields answer them and give no value (a browser's
    // text input); the whole value, read at most once, where they do not.
    bool valueRead = false;
    std::optional<std::u16string> value;
    // An app that did not answer one read in time is busy: it is not asked
    // the next one (each would wait out its limit in turn).
    bool& busy = out.busy;
    auto piece = [&](int start, int length) -> std::optional<std::u16string> {
        if (length <= 0) return std::u16string();
        if (busy || limit() < least) {
            busy = true;
            return std::nullopt;
        }
        auto p = ax->stringForRange(element, {start, length}, limit());
        if (p.ok() && p.value.kind == desktop::AxValue::Kind::text) return p.value.text;
        if (p.error == desktop::ax::cannotComplete) {
            busy = true;
            return std::nullopt;
        }
        if (!valueRead) {
            valueRead = true;
            if (limit() < least) {
                busy = true;
                return std::nullopt;
            }
            auto v = ax->attribute(element, "AXValue", limit());
            if (v.ok() && v.value.kind == desktop::AxValue::Kind::text) value = v.value.text;
            busy = v.error == desktop::ax::cannotComplete;
        }
        if (!value || static_cast<std::size_t>(start) > value->size()) return std::nullopt;
        return value->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    };
    out.before = at == 0 ? std::optional<std::u16string>(u"") : piece(from, at - from);
    if (!out.before || busy) return out;
    // A range past the end is refused: the field's length bounds the one after.
    if (limit() < least) {
        busy = true;
        return out;
    }
    auto count = ax->attribute(element, "AXNumberOfCharacters", limit());
    busy = count.error == desktop::ax::cannotComplete;
    if (count.ok() && count.value.kind == desktop::AxValue::Kind::number) {
        const int n = static_cast<int>(count.value.number);
        out.chars = n;
        if (end <= n) out.after = piece(end, std::min(8, n - end));
    }
    return out;
}

std::optional<std::u16string> FocusedField::beforeCaret(const Element& element) { return aroundCaret(element).before; }

FieldTarget::Snapshot FocusedField::snapshot() {
    const double start = Clock::now();
    auto timing = [&] { Log::write("dictation: target-resolve " + ms(Clock::now() - start) + "ms"); };
    FieldTarget::Snapshot out;
    // A busy accessibility layer may not answer in time: asked once more
    // before the take counts as having no accessibility.
    if (!isTrusted() && !isTrusted()) {
        timing();
        out.miss = "untrusted";
        return out;
    }
    auto front = desk().frontmost ? desk().frontmost() : std::nullopt;
    if (!front || front->pid <= 0) {
        timing();
        out.miss = "no-frontmost";
        return out;
    }
    const std::int32_t pid = front->pid;
    const std::string bundle = bundleOf(pid);
    const bool terminal = pid != desk().ownPid &&
                          DesktopInsert::pasteWay(bundle == "?" ? std::string() : bundle, front->wmInstance,
                                                  front->wmClass) != DesktopInsert::PasteWay::controlV;
    Probe p;
    std::optional<Ahead> readBefore;
    if (terminal) p.cgWindow = frontCGWindow(pid);
    else if ((readBefore = aheadFor(pid, front->window))) p = readBefore->probe;
    else p = probe(pid);
    // A focus known from the events alone was not read at the stop: the
    // paste looks at the field again.
    const double focusReadAt = readBefore ? readBefore->at : Clock::now();
    Log::write("dictation: focus bundle=" + bundle + " window=" + (p.axWindow ? "ax" : p.cgWindow ? "cg" : "none") +
               " element=" + (p.element ? "known" : terminal ? "unread (terminal)" : "none") + " role=" + p.roleLog +
               " subrole=" + p.subroleLog + (readBefore ? " (read ahead)" : ""));
    if (pid == desk().ownPid) {
        timing();
        out.miss = "self";
        return out;
    }
    // The text around the caret first, while the focus is where the stop found it.
    AroundCaret around;
    const double caretFrom = Clock::now();
    if (p.element && !p.isSecure) around = aroundCaret(p.element);
    if (!around.before && readBefore && readBefore->around.before) {
        bool settled = false;
        {
            std::lock_guard<std::mutex> l(aheadLock);
            settled = readBefore->aroundAt >= lastPasteOut + pasteSettles;
        }
        if (settled) {
            Log::write("dictation: the field's text did not answer in time, the text read ahead stands");
            around = readBefore->around;
        }
    }
    auto app = terminal ? appForPid(pid) : readBefore ? readBefore->app : appTarget(pid, p.element, p.axWindow);
    if (app && AppKind::isBrowser(app->bundle))
        Log::write("dictation: web kind=" + (app->host ? std::string(app->kind().rawValue()) : std::string("none")));
    if (!terminal) wakeTree(pid, bundle);
    auto watch = AppWatch::make();
    watch->start(pid);
    timing();

    auto live = std::make_shared<FieldTarget::Live>();
    live->axWindow = p.axWindow;
    if (!p.axWindow) live->cgWindow = p.cgWindow;
    live->element = p.element;
    live->isSecure = p.isSecure;
    live->secureDown = false;
    live->watch = watch;
    live->app = app;
    live->wmInstance = front->wmInstance;
    live->wmClass = front->wmClass;
    live->terminal = terminal;
    live->beforeCaret = around.before;
    live->afterCaret = around.after;
    live->readAt = focusReadAt;
    if (p.element && !p.isSecure && PasteWatch::enabled()) {
        live->charsBefore = around.chars;
        // Within what is left of the caret's limit: the paste does not need it.
        const double left = caretLimit - (Clock::now() - caretFrom);
        if (!around.chars && !around.busy && left >= 0.005) {
            const desktop::Accessibility::Promptly promptly;
            auto n = read(p.element, "AXNumberOfCharacters", left);
            if (n.ok() && n.value.kind == AxValue::Kind::number) live->charsBefore = static_cast<long long>(n.value.number);
        }
    }
    FieldTarget t;
    t.pid = pid;
    t.appName = app ? app->name : front->name;
    t.bundle = app ? app->bundle : (bundle == "?" ? std::string() : bundle);
    t.host = app && app->host ? *app->host : std::string();
    t.window = static_cast<std::uint32_t>(front->window);
    t.windowTitle = front->title;
    t.role = p.role;
    t.live = live;
    out.field = std::move(t);
    return out;
}

// ---- the wake ----

void FocusedField::prepare(std::int32_t pid) {
    if (pid <= 0 || pid == desk().ownPid || !isTrusted()) return;
    wakeTree(pid, bundleOf(pid));
}

void FocusedField::wakeTree(std::int32_t pid, const std::string& bundle) {
    const std::string key = wakeKey(pid, bundle);
    {
        std::lock_guard<std::mutex> l(wakeLock);
        if (woken.count(key)) return;
        wakeAskedAt[key] = Clock::now();
    }
    // The wake holds the accessibility layer it was asked on: it may outlive
    // the desktop's wiring by its time limits.
    std::shared_ptr<desktop::Accessibility> a = desk().ax;
    Queue::global(QoS::utility).async([a, pid, bundle, key] {
        const desktop::Accessibility::Yielding yielding;
        int code = ax::failure;
        if (a) {
            Element app = a->application(pid, 0.25);
            if (app) a->attribute(app, "AXRole", 0.25);
            code = app ? a->setAttribute(app, "AXManualAccessibility", AxValue::ofBool(true), 0.25) : ax::cannotComplete;
        }
        const std::string result = code == ax::success               ? "ok"
                                   : code == ax::cannotComplete       ? "retry:" + std::to_string(code)
                                   : code == ax::attributeUnsupported ? "unsupported"
                                                                      : "err:" + std::to_string(code);
        bool fresh = false;
        {
            std::lock_guard<std::mutex> l(wakeLock);
            if (code != ax::cannotComplete) {
                woken.insert(key);
                wakeAskedAt[key] = Clock::now();
            }
            fresh = wakeLogged.insert(key + "#" + result).second;
        }
        if (fresh) Log::write("dictation: wake-tree bundle=" + (bundle.empty() ? std::string("?") : bundle) + " manual=" + result);
    });
}

bool FocusedField::wakeSettled(std::int32_t pid, double now) {
    const std::string key = wakeKey(pid, bundleOf(pid));
    std::lock_guard<std::mutex> l(wakeLock);
    auto it = wakeAskedAt.find(key);
    if (it == wakeAskedAt.end()) return true;
    if (woken.count(key)) return now >= it->second + wakeSettleWindow;
    return false;
}

double FocusedField::settleLeft(std::int32_t pid, double now) {
    if (wakeSettled(pid, now)) return 0;
    const std::string key = wakeKey(pid, bundleOf(pid));
    std::lock_guard<std::mutex> l(wakeLock);
    auto it = wakeAskedAt.find(key);
    if (it == wakeAskedAt.end()) return 0;
    return std::clamp(wakeSettleWindow - (now - it->second), 0.0, wakeSettleWindow);
}

void FocusedField::resetWakes() {
    forgetAhead();
    {
        std::lock_guard<std::mutex> l(aheadLock);
        lastPasteOut = -1e18;
    }
    std::lock_guard<std::mutex> l(wakeLock);
    woken.clear();
    wakeAskedAt.clear();
    wakeLogged.clear();
}

}  // namespace lumra
