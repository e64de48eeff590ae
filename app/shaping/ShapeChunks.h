#pragma once
// The sentence rules live shaping cuts heard text with: where sentences end,
// how a sentence opens (a spoken take-back stays with what it corrects), and
// which groups of finished sentences can be shaped now. Positions are byte
// offsets into the UTF-8 text that was passed in.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct ShapeChunks {
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;  // exclusive
        bool operator==(const Range& other) const = default;
    };
    struct Sentence {
        Range range;
        int words = 0;
    };
    enum class Opener { takeBack, other, unknown };

    static constexpr int fullWords = 20;
    static constexpr int mostWords = 40;

    static bool endsSentence(std::string_view text);
    static std::vector<Sentence> sentences(std::string_view text);
    static int wordCount(std::string_view text);
    static Opener opener(std::string_view sentence, bool complete);
    static std::vector<std::vector<std::size_t>> groups(const std::vector<Sentence>& sentences, std::string_view text);
    static std::vector<Range> ready(std::string_view text, bool lastComplete);
    static std::vector<Range> chunks(std::string_view text);
    static std::string join(const std::vector<std::string>& pieces);
    static bool abbreviated(std::string_view text, std::size_t mark, std::size_t from);
    static const std::vector<std::vector<std::string>>& cues();
};

}  // namespace lumra
