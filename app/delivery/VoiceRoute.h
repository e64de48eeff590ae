#pragma once
// What the words of a finished take mean before they are delivered: a spoken
// cancel, a voice command, a send of this take or of the previous capture to an
// agent, a near miss with its reason, or nothing special. Pure: no file,
// setting, window or log is touched; callable on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct VoiceRoute {
    // One timed word of the take's transcript.
    struct Word {
        double start = 0;  // seconds from the start of the take's audio
        double end = 0;
        std::string text;  // as transcribed; may hold punctuation or several tokens
        bool operator==(const Word&) const = default;
    };

    enum class Command {
        hideOrb,
        showOrb,
        openLumra,
        openCaptures,
        openAgents,
        openDictionary,
        openShape,
        openSettings,
        copyConnectLine,
        checkForUpdates,
        sendFeedback,
    };
    // Every command, in declaration order.
    static const std::vector<Command>& allCommands();
    // The case name ("hideOrb", …), as written to the log and meta.json.
    static std::string_view rawValue(Command command);
    static std::optional<Command> commandNamed(std::string_view rawValue);

    struct Outcome {
        enum class Kind { send, sendLast, command, cancel, nearMiss, none };
        Kind kind = Kind::none;
        std::string agent;                    // send, sendLast: the agent's label
        std::string message;                  // send: the words without the phrase; cancel: the words before it
        std::string phrase;                   // send: the routing phrase as it stands in the text
        std::optional<Command> voiceCommand;  // command
        std::string reason;                   // nearMiss

        static Outcome send(std::string agent, std::string message, std::string phrase);
        static Outcome sendLast(std::string agent);
        static Outcome command(Command command);
        static Outcome cancel(std::string message);
        static Outcome nearMiss(std::string reason);
        static Outcome none() { return {}; }

        // "send", "sendLast", "command", "cancel", "nearMiss", "none".
        static std::string_view name(Kind kind);
        bool operator==(const Outcome&) const = default;
    };

    // The decision. `words` may be empty (then every pause counts as 0);
    // `agents` are the labels of the connected agents in the caller's order;
    // `locale` is the transcription locale ("en_US").
    static Outcome decide(std::string_view text, const std::vector<Word>& words, bool hasMarks,
                          bool nowhereToPaste, const std::vector<std::string>& agents, std::string_view locale);

    // ---- the pieces decide is made of (pure) ----

    // One word of a text: a run of letters and numbers (an apostrophe stays
    // when a letter follows it). Offsets are UTF-8 byte offsets of `text`.
    struct Token {
        std::string fold;  // lower-cased, diacritics folded, ’ as '
        std::size_t lower = 0;
        std::size_t upper = 0;
        bool operator==(const Token&) const = default;
    };

    // An agent as matched: its label unchanged and the folded words of it.
    struct Name {
        std::string label;
        std::vector<std::string> words;
    };

    enum class Verb { send, collect };

    // The agent named in a phrase.
    struct NameMatch {
        enum class Kind { known, ambiguous, unknown };
        Kind kind = Kind::unknown;
        std::string value;  // known: the label; ambiguous: the spoken words; unknown: the word there
        std::size_t end = 0;  // index of the first word after the name
    };

    struct Parse {
        Verb verb = Verb::send;
        NameMatch name;
        bool hadObject = false;
        bool lastPast = false;
        std::size_t end = 0;
        std::size_t nameStart = 0;
    };

    static constexpr double cancelPause = 0.5;
    static constexpr double startPause = 0.35;

    static std::vector<Token> tokens(std::string_view text);
    static std::vector<std::string> fold(std::string_view text);
    // The text between token i-1 and token i (before the first for 0, after
    // the last for tokens.size()).
    static std::string_view gap(std::string_view text, const std::vector<Token>& tokens, std::size_t i);
    static std::optional<Outcome> exact(const std::vector<std::string>& words, const std::vector<Name>& names);
    static std::optional<NameMatch> name(const std::vector<std::string>& words, std::size_t i,
                                         const std::vector<Name>& names);
    static std::optional<Parse> parse(const std::vector<std::string>& words, std::size_t from,
                                      const std::vector<Name>& names, bool fillers);
    static double pauseAfter(const std::vector<std::string>& phrase, const std::vector<Word>& words);
    static bool setApart(std::string_view text, const std::vector<Token>& tokens, const std::vector<Word>& words,
                         std::size_t name, std::size_t end);
    static std::string capitalised(std::string_view text);
    // Labels paired with their folded words; labels without words dropped.
    static std::vector<Name> names(const std::vector<std::string>& agents);
};

}  // namespace lumra
