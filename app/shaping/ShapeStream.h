#pragma once
// Shapes a take while the user still speaks: finished groups of sentences are
// sent one at a time to the shaper, and accepted answers are kept so that the
// outcome at the stop is mostly assembled from pieces.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/shaping/AppKind.h"
#include "app/shaping/AppTarget.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeOptions.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

class ShapeEngine;

class ShapeStream : public std::enable_shared_from_this<ShapeStream> {
public:
    using Answer = std::function<void(std::optional<std::string>)>;
    // Shapes one text: (system prompt, text, timeout seconds, completion called once).
    using Shaper = std::function<void(const std::string& system, const std::string& text, double timeout, Answer done)>;

    struct Key {
        std::string system;
        std::string text;
        bool operator==(const Key& other) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    // A request in flight: its key and a way to await its answer (called once, on any thread).
    struct Asking {
        Key key;
        std::function<void(Answer)> await;
    };
    struct Snapshot {
        std::unordered_map<Key, std::string, KeyHash> kept;
        // Answers that came and were refused: the helper decodes greedily, so
        // the same request would only be refused again.
        std::unordered_map<Key, std::string, KeyHash> refused;
        std::optional<Asking> asking;
    };
    struct Counts {
        std::int64_t sent = 0;
        std::int64_t kept = 0;
    };

    static inline double settle = 0.25;          // debounce after a heard piece
    static constexpr double patience = 10.0;     // timeout of every live request

    // Gives up a request the shaper was asked for, which then answers nothing
    // (or comes all the same): the take's words no longer hold its text.
    using GiveUp = std::function<void(const Key& key)>;

    static std::shared_ptr<ShapeStream> make(ShapeOptions options, std::optional<AppKind> kind,
                                             std::optional<std::vector<std::string>> dictionary, Shaper shaper,
                                             GiveUp giveUp = nullptr);

    // Any thread; returns at once. heard: the next piece of the take;
    // heardSoFar: the take's words so far, in place of all heard before.
    void heard(const std::string& text, const std::optional<std::string>& locale);
    void heardSoFar(const std::string& text, const std::optional<std::string>& locale);
    void retarget(std::optional<AppKind> kind);
    void end();
    void counts(std::function<void(Counts)> done);
    void stopped(std::function<void(Snapshot)> done);

    // The take's outcome at the stop, built on what was shaped live. Never fails;
    // `done` runs once on a shaping queue.
    void outcome(const std::string& text, const std::optional<std::string>& locale, const ShapeOptions& options,
                 const std::optional<AppTarget>& app, std::shared_ptr<const ShapeEngine> engine,
                 std::optional<std::vector<std::string>> dictionary, std::function<void(Shape::Outcome)> done);

    const ShapeOptions& options() const { return options_; }

    struct State;

private:
    ShapeStream(ShapeOptions options, std::optional<AppKind> kind, std::optional<std::vector<std::string>> dictionary,
                Shaper shaper, GiveUp giveUp);
    void add(std::string text, std::optional<std::string> locale, bool whole);
    void consider();
    void send(const Key& key);
    void answered(const Key& key, std::optional<std::string> answer);

    ShapeOptions options_;
    Shaper shaper_;
    GiveUp giveUp_;
    Queue queue_;
    std::shared_ptr<State> state_;
};

}  // namespace lumra
