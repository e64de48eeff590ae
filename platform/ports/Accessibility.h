#pragma once
// Other apps' accessibility trees, in the terms the delivery rules use: an
// element has named attributes ("AXRole", "AXValue", "AXSelectedTextRange",
// "AXFocusedUIElement"…) read with a time limit, answers carry the error codes
// the rules branch on, and every text offset and length counts UTF-16 units.
//
// The desktop backend (AT-SPI 2, `Accessibility::atspi()`) translates its
// roles, states and interfaces onto these names in one table and runs every
// call on a thread of its own; nothing here blocks longer than the time limit
// given with the call (plus a small margin). Tests use a scripted tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::desktop {

// One element of some app's tree. Two handles of the same element are
// `same()`; a handle keeps its element reference alive.
class AxElement {
public:
    virtual ~AxElement() = default;
    virtual bool same(const AxElement& other) const = 0;
    // The process the element belongs to (0 when unknown).
    virtual std::int32_t pid() const = 0;
};
using Element = std::shared_ptr<const AxElement>;

inline bool sameElement(const Element& a, const Element& b) { return a && b && a->same(*b); }

struct AxRange {
    int location = 0;
    int length = 0;
    bool operator==(const AxRange&) const = default;
};

// Error codes of a read, as the delivery rules know them.
namespace ax {
constexpr int success = 0;
constexpr int failure = -25200;
constexpr int illegalArgument = -25201;
constexpr int invalidElement = -25202;
constexpr int cannotComplete = -25204;        // the app did not answer in time
constexpr int attributeUnsupported = -25205;  // the element has no such attribute
constexpr int notImplemented = -25208;
constexpr int apiDisabled = -25211;           // accessibility is off
constexpr int noValue = -25212;
constexpr int parameterizedUnsupported = -25213;
}  // namespace ax

// The value of an attribute.
struct AxValue {
    enum class Kind { none, text, number, boolean, range, element, elements, url };
    Kind kind = Kind::none;
    std::u16string text;  // text, url
    double number = 0;
    bool boolean = false;
    AxRange range;
    Element element;
    std::vector<Element> elements;

    static AxValue ofText(std::u16string t) {
        AxValue v;
        v.kind = Kind::text;
        v.text = std::move(t);
        return v;
    }
    static AxValue ofNumber(double n) {
        AxValue v;
        v.kind = Kind::number;
        v.number = n;
        return v;
    }
    static AxValue ofBool(bool b) {
        AxValue v;
        v.kind = Kind::boolean;
        v.boolean = b;
        return v;
    }
    static AxValue ofRange(AxRange r) {
        AxValue v;
        v.kind = Kind::range;
        v.range = r;
        return v;
    }
    static AxValue ofElement(Element e) {
        AxValue v;
        v.kind = e ? Kind::element : Kind::none;
        v.element = std::move(e);
        return v;
    }
    static AxValue ofElements(std::vector<Element> es) {
        AxValue v;
        v.kind = Kind::elements;
        v.elements = std::move(es);
        return v;
    }
    static AxValue ofUrl(std::u16string u) {
        AxValue v;
        v.kind = Kind::url;
        v.text = std::move(u);
        return v;
    }
};

// A read's answer: the error code (ax::success when it worked) and the value.
struct AxAnswer {
    int error = ax::success;
    AxValue value;
    bool ok() const { return error == ax::success; }
    static AxAnswer fail(int code) { return {code, {}}; }
    static AxAnswer of(AxValue v) { return {ax::success, std::move(v)}; }
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // While one is alive, the reads made on this thread yield: each waits
    // until no other read is waiting, so that work nobody waits for (the
    // paste watch's read-backs, reads made ahead) never holds up the reads
    // of a take's stop. One read under way is not stopped.
    class Yielding;
    // While one is alive, the reads made on this thread count their time
    // limit from when they are asked, the wait for the accessibility thread
    // included: one that could not start in time is not made (it cannot
    // complete), so the caller never waits longer than the limit it gave.
    class Promptly;

private:
    // A flag of this thread, on while one of its scopes is alive.
    template <typename Tag>
    class Scope {
    public:
        Scope() { ++depth(); }
        ~Scope() { --depth(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        static bool on() { return depth() > 0; }

    private:
        static int& depth() {
            static thread_local int d = 0;
            return d;
        }
    };

public:

    // The accessibility bus answers and toolkit accessibility is switched on.
    virtual bool trusted() = 0;
    // Switches toolkit accessibility on; says how in `how` (for the log).
    virtual bool switchOn(std::string& how) = 0;

    // The application element of a process; none when it has no tree.
    virtual Element application(std::int32_t pid, double timeout) = 0;
    // The desktop-wide element ("AXFocusedUIElement" is the focused element of
    // whatever app has the focus).
    virtual Element systemWide() = 0;
    // Whether the last focus event named `element`: known at once, without
    // asking any app or waiting for the accessibility thread (an event still
    // on its way is not counted). False where that is not known.
    virtual bool focusEventsName(const Element& element) { return false; }

    virtual AxAnswer attribute(const Element& element, const std::string& name, double timeout) = 0;
    // The names an element lists.
    virtual std::vector<std::string> attributeNames(const Element& element, double timeout) = 0;
    virtual AxAnswer settable(const Element& element, const std::string& name, double timeout) = 0;
    // "AXStringForRange" over a UTF-16 range.
    virtual AxAnswer stringForRange(const Element& element, AxRange range, double timeout) = 0;
    // Sets an attribute ("AXManualAccessibility" = true asks the app to build
    // its tree); the error code.
    virtual int setAttribute(const Element& element, const std::string& name, const AxValue& value,
                             double timeout) = 0;

    // The desktop backend; nullptr without the library's bus.
    static std::shared_ptr<Accessibility> atspi();
};

class Accessibility::Yielding : public Accessibility::Scope<Yielding> {};
class Accessibility::Promptly : public Accessibility::Scope<Promptly> {};

}  // namespace lumra::desktop
