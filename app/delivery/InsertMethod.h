#pragma once
// The rules that decide whether a take's words may be pasted into the focused
// field or must be offered to copy, and the small rules beside them: the kind
// of input an element is, what a stop does with the decision, and whether a
// take's marks may still follow its words. Pure: plain values in, a value out.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumra {

struct InsertMethod {
    enum class InputKind { text, notText, page, unknown };

    enum class StopRoute { paste, pause };

    // Paste, or copy with a short machine reason ("self", "secure-input", …).
    struct Decision {
        enum class Kind { copy, paste };
        Kind kind = Kind::copy;
        std::string reason;  // copy only

        static Decision paste() { return {Kind::paste, {}}; }
        static Decision copy(std::string reason) { return {Kind::copy, std::move(reason)}; }
        bool pastes() const { return kind == Kind::paste; }
        bool operator==(const Decision&) const = default;
    };

    // What to do with the next mark after the words were pasted.
    struct InkStep {
        enum class Kind { skip, paste, done };
        Kind kind = Kind::done;
        std::string reason;  // skip: "target-moved" or "too-late"

        static InkStep skip(std::string reason) { return {Kind::skip, std::move(reason)}; }
        static InkStep paste() { return {Kind::paste, {}}; }
        static InkStep done() { return {Kind::done, {}}; }
        bool operator==(const InkStep&) const = default;
    };

    // Everything the decision looks at, as the paste procedure gathers it.
    struct Facts {
        std::int32_t ownPid = 0;
        std::int32_t keyPid = 0;
        std::int32_t nowPid = -1;  // -1: no frontmost app
        std::optional<std::uint64_t> keyWindow;
        std::optional<std::uint64_t> nowWindow;
        bool appChanged = false;
        bool secureDown = false;
        bool secureNow = false;
        bool knownSecureField = false;
        bool originalElementKnown = false;
        bool currentElementKnown = false;
        // The paste's look at the focused element has not answered yet: the
        // last check, once it has (or its time ran out), judges the element.
        bool currentElementPending = false;
        bool elementsEqual = false;
        bool modifiersUp = false;
        bool clipboardSnapshotOK = false;
        InputKind input = InputKind::unknown;
        bool wakeSettled = false;
    };

    static constexpr double inkWindow = 4.0;  // seconds after the words' paste key

    static const std::set<std::string>& textRoles();
    static const std::set<std::string>& textAttributes();
    static const std::set<std::string>& editableAncestorAttributes();
    static constexpr const char* selectionAttribute = "AXSelectedTextRange";
    static const std::set<std::string>& webAttributes();
    static const std::set<std::string>& nativeControlRoles();

    static Decision decide(const Facts& facts);
    static InputKind inputKind(const std::optional<std::string>& role, const std::vector<std::string>& attributes,
                               bool webAreaEditable);
    static StopRoute stopRoute(const Decision& decision);
    static bool inkMayPaste(InputKind kind);
    static InkStep inkStep(int remaining, double since, bool targetHeld, double window = inkWindow);
    // Calls paste or copy (with the reason) synchronously, exactly one of them.
    static void apply(const Decision& decision, const std::function<void()>& paste,
                      const std::function<void(const std::string&)>& copy);
};

}  // namespace lumra
