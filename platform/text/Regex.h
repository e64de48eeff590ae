#pragma once
// ICU regular expressions (look-behind, \p{L}, \b) over UTF-16 text. A
// compiled pattern is immutable and shared between threads; each search makes
// its own matcher.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Unicode.h"

namespace lumra::text {

class Regex {
public:
    struct Match {
        Range range;
        std::vector<Range> groups;  // group 1…n; location -1 when a group did not take part
    };

    // nullptr (with a reason) when the pattern does not compile.
    static std::shared_ptr<const Regex> compile(std::u16string_view pattern, bool caseInsensitive = false,
                                                std::string* whyNot = nullptr);
    static std::shared_ptr<const Regex> compile(std::string_view utf8Pattern, bool caseInsensitive = false,
                                                std::string* whyNot = nullptr);
    // Compiles a fixed pattern of this program; a failure is a programming error.
    static std::shared_ptr<const Regex> literal(std::string_view utf8Pattern, bool caseInsensitive = false);

    // Every match, left to right, not overlapping.
    std::vector<Match> findAll(std::u16string_view text) const;
    bool search(std::u16string_view text) const;
    // The first match that starts at or after `from`.
    std::optional<Match> findFrom(std::u16string_view text, int32_t from) const;
    // Replaces every match; "$1" in the template is the first group.
    std::u16string replaceAll(std::u16string_view text, std::u16string_view replacement) const;
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    // A pattern that matches the text literally.
    static std::u16string escape(std::u16string_view text);

    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumra::text
