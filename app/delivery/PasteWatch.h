#pragma once
// After a paste: following the field for up to a minute to see what the user
// does to the pasted words, learning dictionary words and pairs from the
// corrections when the watch ends, and the two diagnostic read-back lines.
// Everything but `pasted` and `willPaste` runs on the read-back queue. Field
// texts live only in the running watch and are never logged: read-back lines
// carry lengths and yes/no answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery/Correction.h"
#include "app/delivery/FieldTarget.h"
#include "platform/ports/Accessibility.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

struct PasteWatch {
    // The result of reading a text attribute.
    struct Value {
        enum class Kind { text, missing, failure };
        Kind kind = Kind::missing;
        std::u16string text;
        std::string reason;  // missing: "none" or "not-string"
        int code = 0;        // failure
    };
    struct Source {
        desktop::Element element;
        std::string via;
        Value value;
    };
    struct Caret {
        std::optional<desktop::AxRange> range;
        std::string why;
    };
    struct Ranged {
        std::optional<std::u16string> text;
        std::string why;
    };

    static constexpr double watchFor = 60;
    static constexpr double findFor = 4;
    static constexpr int findReads = 3;
    static constexpr double every = 1;
    static constexpr double typing = 0.25;
    static constexpr double typingFor = 2;
    static constexpr int valueLimit = 20000;
    static constexpr int failuresAllowed = 3;
    static constexpr double lexiconIdle = 600;
    static constexpr int searchLimit = 2000000;
    static constexpr double delays[2] = {0.5, 3.0};

    static const Queue& queue();

    // "learnFromCorrections", true when absent.
    static bool learning();
    static void setLearning(bool on);
    // "pasteReadback", on when absent only in builds that are not releases.
    static bool enabled();

    // The paste queue announces a paste key about to go out.
    static void willPaste();
    // A paste was sent (main thread).
    static void pasted(const std::string& text, const FieldTarget& field, int marks, bool learn = true);

    // ---- field reads (read-back queue; time limit 0.5 s on each) ----
    static Value value(const desktop::Element& element);
    static Source textSource(const desktop::Element& element);
    static Caret caret(const desktop::Element& element);
    static Ranged string(const desktop::Element& element, desktop::AxRange range);
    static desktop::Element element(const desktop::Element& element, const std::string& name);

    // ---- the read-back line ----
    static std::string read(const FieldTarget& field, const std::u16string& delivered, int marks);
    static std::string found(const std::u16string& needle, const std::u16string& text);
    static std::string ends(const std::u16string& text, const std::u16string& needle);
    static std::u16string loose(const std::u16string& text);
    static std::optional<desktop::AxRange> window(int endingAt, int delivered);

    // At quit: waits for the read under way and ends every later one before
    // it touches the desktop; `reopen` undoes it (a new desktop wired).
    static void close();
    static void reopen();

    // Forgets the watch and the counters (tests).
    static void resetForTesting();

    struct Following;

private:
    static void begin(const std::string& text, int paste, int post, const FieldTarget& field, double started);
    static void poll(std::shared_ptr<Following> f, std::optional<std::u16string> first);
    static void again(std::shared_ptr<Following> f, double elapsed);
    static void finish(std::shared_ptr<Following> f, const std::string& why);
    static Correction::Judge judge();
    static void letGo();
    static void readback(const FieldTarget& field, const std::u16string& delivered, int marks, double delay,
                         int paste);
};

}  // namespace lumra
