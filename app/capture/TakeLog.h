#pragma once
// The take log: a short machine-readable protocol of every take in the app
// log, "dictation: take #<id> <event>", preceded once per run by the protocol
// line. The builders are pure; the engine writes each line with Log::write.
// Outside text (folder and app names, errors, spoken words) never reaches a
// take line raw: reasons become one token, and other lines carry outside text
// through oneLine(), so no such text can start or fake a take line.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/capture/CaptureFlow.h"

namespace lumra {

struct TakeLog {
    static constexpr int version = 2;
    static constexpr std::string_view prefix = "dictation: take #";

    enum class End { pasted, empty, copied, kept, sent, discarded, stray, failed, aborted };
    static constexpr std::array<End, 9> allEnds{End::pasted,    End::empty, End::copied, End::kept,   End::sent,
                                                End::discarded, End::stray, End::failed, End::aborted};
    static std::string_view rawValue(End end);
    static std::optional<End> endFromRaw(std::string_view text);

    // "dictation: take-protocol 2 pid <pid>"
    static std::string launch(std::int32_t pid);
    static std::string start(const CaptureFlow::ID& id, CaptureFlow::Source source);
    // Milliseconds since the press, rounded; 0 below 1 ms or when not finite.
    static std::string stop(const CaptureFlow::ID& id, CaptureFlow::Stop why, double seconds);
    static std::string route(const CaptureFlow::ID& id, bool paste, std::optional<std::string_view> reason);
    static std::string pause(const CaptureFlow::ID& id, CaptureFlow::Pause why);
    // A decision's reason that names a password field ("secure", "secure-input").
    static bool secureReason(std::string_view reason) { return reason == "secure" || reason == "secure-input"; }
    static std::string pauseAgain(const CaptureFlow::ID& id);
    static std::string resume(const CaptureFlow::ID& id);
    static std::string barRefused(const CaptureFlow::ID& id, std::string_view reason);
    static std::string end(const CaptureFlow::ID& id, End how);

    // A free reason as one word: each user-perceived character that is a single
    // ASCII letter, digit, "-", "_" or "." stays, any other becomes "-";
    // an empty result is "unknown".
    static std::string token(std::string_view text);

    // Outside text for any other log line: one line (line and paragraph
    // separators, control characters and invalid UTF-8 become blanks).
    static std::string oneLine(std::string_view text);
    // Spoken words in a log line: oneLine(), cut to 200 characters + "…".
    static std::string spoken(std::string_view text);

    // A take line taken apart (for readers of the log and for tests); none
    // when the text is not a take line of this grammar.
    struct Parsed {
        CaptureFlow::ID id;
        std::string event;  // "start key", "end pasted", …
    };
    static std::optional<Parsed> parse(std::string_view line);

    // The ids that have ended in this run. end() gives the end line for the
    // first end of an id and none for every later end, so each take gets
    // exactly one end line. Thread-safe.
    class Ended {
    public:
        std::optional<std::string> end(const CaptureFlow::ID& id, End how);
        bool contains(const CaptureFlow::ID& id) const;

    private:
        mutable std::mutex mutex_;
        CaptureFlow::IDSet ids_;
    };
};

}  // namespace lumra
