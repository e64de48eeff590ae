#pragma once
// Reading the focused app, window and field through the accessibility layer
// and the window manager: the snapshot a take keeps at its stop, the live
// probe the paste compares it with, the element's kind of input, the web
// host of a browser page, the app watch that notes another app coming to the
// front, and the accessibility wake with its settle time. Any thread; every
// call into another app has a time limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/FieldTarget.h"
#include "app/delivery/InsertMethod.h"
#include "app/delivery/WakeWatch.h"
#include "app/shaping/AppTarget.h"
#include "platform/ports/Accessibility.h"

namespace lumra {

// Whether another app came to the front after a field was read.
class AppWatch : public std::enable_shared_from_this<AppWatch> {
public:
    static std::shared_ptr<AppWatch> make() { return std::shared_ptr<AppWatch>(new AppWatch()); }
    ~AppWatch();
    void start(std::int32_t pid);
    void stop();
    bool appChanged() const;

private:
    AppWatch() = default;
    mutable std::mutex m_;
    bool changed_ = false;
    std::int32_t pid_ = 0;
    std::optional<int> token_;
};

struct FieldTarget::Live {
    desktop::Element axWindow;
    std::optional<std::uint64_t> cgWindow;  // only without an accessibility window
    desktop::Element element;
    bool isSecure = false;
    bool secureDown = false;  // no such state on this desktop: always false
    std::shared_ptr<AppWatch> watch;
    std::optional<AppTarget> app;
    // The front window's WM_CLASS.
    std::string wmInstance;
    std::string wmClass;
    // A terminal, known by its window class: its accessible text is not read
    // (it answers slowly, and reports a caret at the end of its whole
    // buffer); its window alone stands for the field.
    bool terminal = false;
    // The last few characters before the caret ("" at the start of the
    // field); none when they could not be read (or the field is secure).
    std::optional<std::u16string> beforeCaret;
    // The same after the caret (or the selection): "" at the field's end.
    std::optional<std::u16string> afterCaret;
    // The field's length at the stop, where the paste is read back: a paste
    // that did not grow it is never confirmed.
    std::optional<long long> charsBefore;
    // When the focused element was read (Clock seconds).
    double readAt = 0;
};

struct FocusedField {
    struct Probe {
        desktop::Element axWindow;
        std::optional<std::uint64_t> cgWindow;
        desktop::Element element;
        bool isSecure = false;
        // The element's role and subrole as read once ("" unread); for the log
        // as "missing" or "err:N" where they gave no text.
        std::string role, roleLog = "n/a", subroleLog = "n/a";
    };
    struct Live {
        desktop::Element element;
        bool isSecure = false;
    };

    static constexpr double wakeSettleWindow = 3.0;

    static FieldTarget::Snapshot snapshot();
    static Probe probe(std::int32_t pid);
    static Live liveProbe(std::int32_t front);
    static std::optional<std::uint64_t> frontCGWindow(std::int32_t pid);
    static std::optional<std::uint64_t> windowToken(const FieldTarget& target, std::int32_t front);
    static std::optional<std::uint64_t> keyWindowToken(const FieldTarget& target);
    // `role`, where the element's role is known already, spares its read.
    static InsertMethod::InputKind inputKind(const desktop::Element& element,
                                             const std::optional<std::string>& role = std::nullopt);
    // The paste's own look at the field just before it pastes: only the
    // element that has the focus now in app `pid`. Where it is the element
    // the stop read (`stop`, whose role was `stopRole`) its kind is known
    // from that role; another element has moved, and its role is not read;
    // only where the stop read none is the element now read whole.
    struct Now {
        Live live;
        InsertMethod::InputKind kind = InsertMethod::InputKind::unknown;
    };
    static Now focusNow(std::int32_t pid, const desktop::Element& stop, const std::string& stopRole);
    static std::optional<std::string> stringValue(const desktop::Element& element);
    static std::string roleOf(const desktop::Element& element);
    static std::string axAttrLog(const desktop::Element& element, const std::string& name);
    static bool isTrusted();

    // The field read ahead, while a take is under way, in app `pid` when it
    // is in front: at the stop its focus, window, role and app stand for the
    // stop's own reads while the focus events name the same element in the
    // same window. The text around the caret is read at the stop all the
    // same; the one read ahead stands only where that read is late and no
    // paste of ours went out since shortly before it. The read yields to
    // every other; `forgetAhead` drops it.
    static void readAhead(std::int32_t pid);
    static void forgetAhead();
    // Our paste or typing went out now: a text around the caret read ahead
    // before it has settled in the field does not stand.
    static void pasteWentOut();
    static constexpr double pasteSettles = 0.5;
    // A read ahead that a busy app left without its element or role is made
    // again this much later, in all this many times.
    static constexpr double aheadAgain = 0.5;
    static constexpr int aheadTries = 3;
    // The text around the caret is read at the stop within this long in all:
    // a field that answers later counts as unreadable there. An app's answer
    // comes in a few milliseconds or, busy, after a stall of hundreds, and
    // a read under way may overrun its limit by as much again.
    static constexpr double caretLimit = 0.1;

    // The accessibility wake.
    static void prepare(std::int32_t pid);
    static void wakeTree(std::int32_t pid, const std::string& bundle);
    static bool wakeSettled(std::int32_t pid, double now);
    static double settleLeft(std::int32_t pid, double now);
    // Forgets every wake and the field read ahead (tests).
    static void resetWakes();

    // The app with a browser page's host, and the app focused in a process.
    static std::optional<AppTarget> appTarget(std::int32_t pid, const desktop::Element& element,
                                              const desktop::Element& window);
    static std::optional<AppTarget> focusedIn(std::int32_t pid);
    static std::optional<AppTarget> appForPid(std::int32_t pid);
    static std::optional<std::string> addressHost(const desktop::AxAnswer& value);

    static std::string bundleOf(std::int32_t pid);
    // The last few UTF-16 units before the caret (or the selection) of a
    // text element; "" at its start; none when unreadable.
    static std::optional<std::u16string> beforeCaret(const desktop::Element& element);
    // Both sides of the caret; `after` is read only where `before` could be.
    struct AroundCaret {
        std::optional<std::u16string> before, after;
        std::optional<long long> chars;  // the field's length, where it was read
        bool busy = false;               // a read went unanswered: nothing more was asked
    };
    static AroundCaret aroundCaret(const desktop::Element& element, double limitInAll = caretLimit);
};

// Wakes the tree of each app that becomes active while a take is under way.
class AppWakeWatch : public WakeWatch {
public:
    void start() override;
    void stop() override;
    bool started() const { return token_.has_value(); }

private:
    std::optional<int> token_;
};

}  // namespace lumra
