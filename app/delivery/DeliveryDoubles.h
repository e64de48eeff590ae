#pragma once
// A scripted desktop for delivery's tests: an accessibility tree of named
// elements whose attributes the test sets, an in-memory clipboard, a key
// poster that records, and the frontmost app as a plain value. `install()`
// puts it behind DeliveryDesktop::shared().

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/delivery/DeliveryDesktop.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra::testing {

class ScriptedElement : public desktop::AxElement {
public:
    ScriptedElement(std::string id, std::int32_t pid) : id_(std::move(id)), pid_(pid) {}
    bool same(const desktop::AxElement& other) const override {
        auto* o = dynamic_cast<const ScriptedElement*>(&other);
        return o && o->id_ == id_;
    }
    std::int32_t pid() const override { return pid_; }
    const std::string& id() const { return id_; }

private:
    std::string id_;
    std::int32_t pid_;
};

class ScriptedAccessibility : public desktop::Accessibility {
public:
    bool on = true;
    std::map<std::string, std::map<std::string, desktop::AxAnswer>> attrs;  // element id → name → answer
    std::map<std::int32_t, std::string> apps;                               // pid → application element id
    std::map<std::string, std::int32_t> pids;                               // element id → pid
    std::vector<std::string> manual;                                         // wakes asked, by element id
    int manualAnswer = desktop::ax::success;

    desktop::Element el(const std::string& id) {
        return std::make_shared<ScriptedElement>(id, pids.count(id) ? pids[id] : 0);
    }
    void set(const std::string& id, const std::string& name, desktop::AxValue v) {
        attrs[id][name] = desktop::AxAnswer::of(std::move(v));
    }
    void fail(const std::string& id, const std::string& name, int code) {
        attrs[id][name] = desktop::AxAnswer::fail(code);
    }
    void text(const std::string& id, const std::u16string& t) { set(id, "AXValue", desktop::AxValue::ofText(t)); }
    // A text field of app `pid`, focused in window `window`.
    void field(std::int32_t pid, const std::string& app, const std::string& window, const std::string& id,
               const std::u16string& value, bool secure = false) {
        apps[pid] = app;
        pids[app] = pids[window] = pids[id] = pid;
        set(app, "AXRole", desktop::AxValue::ofText(u"AXApplication"));
        set(app, "AXFocusedWindow", desktop::AxValue::ofElement(el(window)));
        set(app, "AXFocusedUIElement", desktop::AxValue::ofElement(el(id)));
        set(window, "AXRole", desktop::AxValue::ofText(u"AXWindow"));
        set(id, "AXRole", desktop::AxValue::ofText(u"AXTextField"));
        if (secure) set(id, "AXSubrole", desktop::AxValue::ofText(u"AXSecureTextField"));
        text(id, value);
        set(id, "AXNumberOfCharacters", desktop::AxValue::ofNumber(static_cast<double>(value.size())));
        set(id, "AXSelectedTextRange", desktop::AxValue::ofRange({static_cast<int>(value.size()), 0}));
        set(id, "AXParent", desktop::AxValue::ofElement(el(window)));
        focus = id;
    }
    std::string focus;
    std::map<std::string, int> readsOf;  // attribute reads by element id
    // Reads that take their whole time limit and answer "cannot complete",
    // by attribute name ("application" for the app element), as a busy app's.
    std::set<std::string> slow;
    std::vector<std::string> asked;  // every read, as "element.name"
    // The same for the first few reads of one attribute, by "element.name".
    std::map<std::string, int> slowFirst;
    bool slowly(const std::string& what, const std::string& name, double timeout) {
        asked.push_back(what + "." + name);
        auto first = slowFirst.find(what + "." + name);
        const bool once = first != slowFirst.end() && first->second > 0;
        if (once) --first->second;
        if (!once && !slow.count(name)) return false;
        TestLoop::spend(timeout);
        return true;
    }

    bool trusted() override { return on; }
    bool switchOn(std::string& how) override {
        on = true;
        how = "scripted";
        return true;
    }
    desktop::Element application(std::int32_t pid, double timeout) override {
        if (slowly(std::to_string(pid), "application", timeout)) return nullptr;
        auto it = apps.find(pid);
        return it == apps.end() ? nullptr : el(it->second);
    }
    desktop::Element systemWide() override { return el("system"); }
    // Whether the focus events are taken to name the focused element.
    bool focusEvents = false;
    bool focusEventsName(const desktop::Element& e) override {
        return focusEvents && !focus.empty() && desktop::sameElement(e, el(focus));
    }
    desktop::AxAnswer attribute(const desktop::Element& e, const std::string& name, double timeout) override {
        auto* s = dynamic_cast<const ScriptedElement*>(e.get());
        if (!s) return desktop::AxAnswer::fail(desktop::ax::illegalArgument);
        ++readsOf[s->id()];
        if (slowly(s->id(), name, timeout)) return desktop::AxAnswer::fail(desktop::ax::cannotComplete);
        if (s->id() == "system" && name == "AXFocusedUIElement") {
            if (focus.empty()) return desktop::AxAnswer::fail(desktop::ax::noValue);
            return desktop::AxAnswer::of(desktop::AxValue::ofElement(el(focus)));
        }
        auto a = attrs.find(s->id());
        if (a == attrs.end()) return desktop::AxAnswer::fail(desktop::ax::invalidElement);
        auto b = a->second.find(name);
        if (b == a->second.end()) return desktop::AxAnswer::fail(desktop::ax::attributeUnsupported);
        if (name == "AXNumberOfCharacters" || name == "AXSelectedTextRange") {
            // Kept in step with the value.
            auto v = a->second.find("AXValue");
            if (v != a->second.end() && v->second.ok()) {
                const int n = static_cast<int>(v->second.value.text.size());
                if (name == "AXNumberOfCharacters") return desktop::AxAnswer::of(desktop::AxValue::ofNumber(n));
            }
        }
        return b->second;
    }
    std::vector<std::string> attributeNames(const desktop::Element& e, double timeout) override {
        std::vector<std::string> out;
        auto* s = dynamic_cast<const ScriptedElement*>(e.get());
        if (!s) return out;
        if (slowly(s->id(), "names", timeout)) return out;
        for (auto& [k, v] : attrs[s->id()]) out.push_back(k);
        return out;
    }
    desktop::AxAnswer settable(const desktop::Element&, const std::string&, double) override {
        return desktop::AxAnswer::of(desktop::AxValue::ofBool(false));
    }
    desktop::AxAnswer stringForRange(const desktop::Element& e, desktop::AxRange r, double t) override {
        auto v = attribute(e, "AXValue", t);
        if (!v.ok()) return v;
        if (r.location < 0 || r.location + r.length > static_cast<int>(v.value.text.size()))
            return desktop::AxAnswer::fail(desktop::ax::illegalArgument);
        return desktop::AxAnswer::of(desktop::AxValue::ofText(v.value.text.substr(r.location, r.length)));
    }
    int setAttribute(const desktop::Element& e, const std::string& name, const desktop::AxValue&, double) override {
        auto* s = dynamic_cast<const ScriptedElement*>(e.get());
        if (s && name == "AXManualAccessibility") manual.push_back(s->id());
        return manualAnswer;
    }
};

class MemoryPasteboard : public desktop::Pasteboard {
public:
    std::vector<desktop::ClipItem> items;
    long count = 0;
    bool refuseWrites = false;
    int unreadable = 0;
    std::vector<std::vector<desktop::ClipItem>> writes;
    // Runs after each write of ours (e.g. another app copying at once).
    std::function<void()> afterWrite;
    // How many times an app has read what we hold; none: cannot tell.
    std::optional<long> reads;

    long changeCount() override { return count; }
    std::optional<long> readCount() override { return reads; }
    // Whether the focused app has asked which types we hold since our last
    // write (none: it is no app that asks); paste keys said to go out.
    std::function<bool()> listed;
    int keysSaid = 0;
    bool focusHasListed() override { return listed ? listed() : true; }
    void pasteKeyGoes() override { ++keysSaid; }
    // An app reads the clipboard: what it would paste.
    std::optional<std::string> readByApp() {
        if (reads) ++*reads;
        return text();
    }
    // An owner that lists types and serves none in time.
    bool late = false;
    desktop::ClipRead read() override {
        desktop::ClipRead r;
        r.items = items;
        r.unreadableTypes = unreadable;
        if (late) {
            r.timedOut = true;
            r.unreadableTypes = static_cast<int>(items.empty() ? 1 : items.front().types.size());
            r.unreadableItem = true;
            r.items = {desktop::ClipItem{}};
        }
        return r;
    }
    std::optional<long> write(const std::vector<desktop::ClipItem>& next) override {
        ++count;
        writes.push_back(next);
        if (refuseWrites) return std::nullopt;
        items = next;
        const long mine = count;
        if (afterWrite) afterWrite();
        return mine;
    }
    std::optional<std::string> text() override {
        if (items.empty()) return std::nullopt;
        if (auto* t = items.front().find(textType)) return *t;
        return std::nullopt;
    }
    // Another app copies.
    void copyElsewhere(const std::string& t) {
        desktop::ClipItem i;
        i.types = {{textType, t}};
        items = {i};
        ++count;
    }
};

class RecordingKeys : public desktop::KeyPoster {
public:
    std::uint64_t down = 0;
    std::vector<bool> pastes;  // terminal flag of each (a key other than Control+V)
    std::vector<desktop::PasteKey> keys;
    bool refuse = false;
    std::string refusal;  // what failure() says after a refused paste
    std::function<void()> onPaste;
    std::uint64_t modifiersDown() override { return down; }
    std::string failure() const override { return refuse ? refusal : std::string(); }
    bool postPaste(bool terminal) override {
        return postPaste(terminal ? desktop::PasteKey::controlShiftV : desktop::PasteKey::controlV);
    }
    bool postPaste(desktop::PasteKey key) override {
        if (refuse) return false;
        pastes.push_back(key != desktop::PasteKey::controlV);
        keys.push_back(key);
        if (onPaste) onPaste();
        return true;
    }
    std::vector<std::string> typed;  // the words typed, one entry a call
    bool typeText(const std::string& utf8) override {
        if (refuse) return false;
        typed.push_back(utf8);
        return true;
    }
};

struct ScriptedDesktop {
    std::shared_ptr<ScriptedAccessibility> ax = std::make_shared<ScriptedAccessibility>();
    std::shared_ptr<MemoryPasteboard> board = std::make_shared<MemoryPasteboard>();
    std::shared_ptr<MemoryPasteboard> primary = std::make_shared<MemoryPasteboard>();
    std::shared_ptr<RecordingKeys> keys = std::make_shared<RecordingKeys>();
    std::map<std::int32_t, DesktopApp> running;
    std::int32_t front = -1;

    void install() {
        auto& d = DeliveryDesktop::shared();
        d.ax = ax;
        d.board = board;
        d.primary = primary;
        d.keys = keys;
        d.typesWords = false;
        d.frontmost = [this]() -> std::optional<DesktopApp> {
            auto it = running.find(front);
            if (it == running.end()) return std::nullopt;
            return it->second;
        };
        d.app = [this](std::int32_t pid) -> std::optional<DesktopApp> {
            auto it = running.find(pid);
            if (it == running.end()) return std::nullopt;
            return it->second;
        };
        d.frontWindowOf = [this](std::int32_t pid) -> std::optional<std::uint64_t> {
            auto it = running.find(pid);
            if (it == running.end()) return std::nullopt;
            return it->second.window;
        };
    }
    void app(std::int32_t pid, const std::string& bundle, const std::string& name, std::uint64_t window,
             const std::string& wmClass = {}) {
        running[pid] = DesktopApp{pid, window, bundle, name, name + " window", lowerAscii(wmClass), wmClass};
    }
    static std::string lowerAscii(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    ~ScriptedDesktop() { DeliveryDesktop::shared() = DeliveryDesktop(); }
};

}  // namespace lumra::testing
