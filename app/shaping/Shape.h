#pragma once
// Shared rules of shaping: measuring a text, the time budget, the record of one
// attempt, the acceptance test, and the choice of engine and plan for a take.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shaping/AppTarget.h"
#include "app/shaping/ShapeOptions.h"

namespace lumra {

class ShapeEngine;
class ShapeStream;

// The stored shaping choice ("none", "cloud", "local").
enum class ShapeModel { none, cloud, local };
std::optional<ShapeModel> shapeModelFromRaw(std::string_view raw);
std::string_view rawValue(ShapeModel model);

struct Shape {
    static constexpr int minWords = 4;
    static constexpr double budgetBase = 2.0;
    static constexpr double budgetPerWord = 0.02;
    static constexpr double budgetCeiling = 15.0;

    // Word-tokenizer tokens that hold at least one letter.
    static int wordCount(std::string_view text);
    static bool worthAsking(std::string_view text);
    // min(2 + 0.02 × words, 15) seconds.
    static double budget(std::string_view text);

    // The record of one shaping attempt.
    struct Outcome {
        std::optional<std::string> text;
        std::optional<std::string> model;
        std::int64_t ms = 0;
        std::optional<std::int64_t> serverMs;
        bool accepted = false;
        std::optional<std::string> reason;
        int wordsIn = 0;
        int wordsOut = 0;
        std::optional<std::string> stream;

        // "accepted 840 ms (server 300 ms, 12 to 11 words)", "fallback timeout 2001 ms".
        std::string logLine() const;
        bool operator==(const Outcome& other) const = default;
    };

    // Whole milliseconds since `start` (Clock::now seconds), halves away from zero.
    static std::int64_t elapsedMs(double start);

    // Nothing when the answer may replace the words, else one rejection word:
    // "empty", "longer", "shorter", "language", "number", "name" or "we".
    static std::optional<std::string> accept(std::string_view input, std::string_view output,
                                             const std::vector<std::string>& dictionary);
    // The dictionary entries found in the text as whole words, with blanks collapsed.
    static std::vector<std::string> names(std::string_view text, const std::vector<std::string>& dictionary);

    // Internal steps of the acceptance test, exposed for their tables of cases.
    static std::vector<std::string> tokens(std::string_view text);
    static std::optional<std::string> language(std::string_view text);
    static std::vector<std::string> numbersList(std::string_view text);
    static std::vector<std::string> capitalised(std::string_view text);

    // The engine chosen for one take and the options asked of it.
    struct Plan {
        std::shared_ptr<const ShapeEngine> engine;
        ShapeOptions options;
    };

    // The model in effect: the setting, except local becomes none where the helper cannot run.
    static ShapeModel chosen();
    static bool conciseUsable();
    static std::shared_ptr<const ShapeEngine> engine(std::optional<ShapeModel> model = std::nullopt);
    static bool usable();
    static std::optional<Plan> plan();
    // The live shaping stream of a take (local engine and "shapeStream" not false only).
    static std::shared_ptr<ShapeStream> stream(const std::optional<Plan>& plan, std::optional<int> pid);
};

}  // namespace lumra
