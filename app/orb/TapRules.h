#pragma once
// The router every global input event of the key listener goes through: it
// holds the start-key and hold trackers and the pen and Esc rules, and answers
// each event with whether to withhold it and the effects to carry out. Pure:
// the facts that cost a system call come in as callbacks, asked only when a
// rule needs them, in a fixed order. Owned by the listener, main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/orb/KeyTypes.h"
#include "app/orb/PenRules.h"
#include "app/orb/StartKeyPress.h"

namespace lumra {

struct TapRules {
    struct Effect {
        enum class Kind {
            holdUp,
            strokeBegin,
            strokeMove,
            startKey,
            heldAlone,
            holdDown,
            secureInput,
            secureBlocked,
            esc,
            holdPress,
            handBack,
            strokeEnd,
            lostPress,
            undo,
            clear
        };
        Kind kind;
        HoldEnd end = HoldEnd::tap;  // holdUp
        KeyPoint start;              // strokeBegin
        KeyPoint point;              // strokeBegin (current), strokeMove
        bool operator==(const Effect& o) const;
        static Effect of(Kind k) { return {k}; }
        static Effect holdUp(HoldEnd e) { return {Kind::holdUp, e}; }
        static Effect strokeBegin(KeyPoint s, KeyPoint p) { return {Kind::strokeBegin, HoldEnd::tap, s, p}; }
        static Effect strokeMove(KeyPoint p) { return {Kind::strokeMove, HoldEnd::tap, {}, p}; }
    };
    struct Out {
        bool keep = false;
        std::vector<Effect> effects;
        bool operator==(const Out&) const = default;
    };

    using Ask = std::function<bool()>;
    using AskTime = std::function<double()>;
    using AskPoint = std::function<std::optional<KeyPoint>()>;

    HoldKey key = HoldKey::fn;
    StartKeyPress press;
    StartKeyPress hold;
    DrawPen pen;
    EscKey esc;
    bool secureNoted = false;
    std::set<std::int64_t> keptDowns;

    TapRules() : TapRules(HoldKey::fn, HoldKey::off, PenKeys::standard()) {}
    TapRules(HoldKey key, HoldKey holdKey, PenKeys pen);

    Out flags(std::uint64_t flags, std::optional<std::int64_t> keyCode, double at, std::int64_t userData,
              const Ask& secure, const Ask& recording, const Ask& buttonDown, const AskPoint& pointer);
    Out keyDown(std::int64_t keyCode, std::uint64_t flags, bool autorepeat, std::int64_t userData,
                const AskTime& time, const Ask& wantsEsc, const Ask& recording);
    Out keyUp(std::int64_t keyCode, std::int64_t userData);
    Out mouseDown(KeyPoint at, std::uint64_t flags, std::int64_t userData, const AskTime& time,
                  const Ask& recording);
    Out mouseDragged(KeyPoint to, std::int64_t userData, const AskTime& time);
    Out mouseUp(KeyPoint at, std::int64_t userData, const AskTime& time);
    Out interrupted(std::int64_t userData, const AskTime& time);
    Out scrolled(bool momentum, bool moved, const AskTime& time);
    Out systemDefined(std::int64_t subtype, std::int64_t data1, const AskTime& time);
    Out tapRestarted(std::uint64_t flags, const Ask& buttonDown, const AskTime& time);

    bool isPressing() const { return press.isDown || hold.isDown; }

    // A pen action into the answer: anything but pass withholds the event.
    static void route(const PenHold::Action& action, KeyPoint at, Out& out);

private:
    static void add(const StartKeyPress::Action& action, Out& out);
    void disturbDown(double at, std::int64_t userData, Out& out);
    void spoilDown(std::optional<double> at, Out& out);
    void losePress(Out& out);
};

}  // namespace lumra
