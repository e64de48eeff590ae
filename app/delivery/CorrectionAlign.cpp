#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "app/delivery/Correction.h"

namespace lumra {

namespace {

constexpr std::array<std::string_view, 21> reasonTexts = {
    "learned",
    "the paste is as it was",
    "only casing or punctuation changed",
    "the paste is no longer in the field",
    "the paste could be in two places",
    "a rewrite: more than two places or most of the paste changed",
    "two places changed and one of them is not a correction",
    "words added, none replaced",
    "words removed, none added",
    "more than three words replaced",
    "not a sound-alike",
    "an everyday word for another",
    "what was heard is a grammar word",
    "a Dictionary spelling changed back",
    "would need a new Dictionary word",
    "not a Dictionary word",
    "what was heard is another Dictionary word",
    "another word's rule already covers what was heard",
    "a real word with no neighbour to keep it with",
    "already learned",
    "the rule would not match the paste",
};

bool letterOrNumber(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

char32_t codePointAt(std::u16string_view s, std::size_t i) {
    char16_t a = s[i];
    if (a >= 0xD800 && a <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    return a;
}

std::size_t codePointSize(std::u16string_view s, std::size_t i) { return codePointAt(s, i) > 0xFFFF ? 2 : 1; }

// Slides a gap right past one equal word, so that it meets the change after
// it and both read as one changed place.
void normalise(std::vector<Correction::Op>& ops, const std::vector<Correction::Token>& d,
               const std::vector<Correction::Token>& f) {
    using Step = Correction::Step;
    using Op = Correction::Op;
    std::size_t k = 0;
    while (k < ops.size()) {
        Step s = ops[k].step;
        bool gapStart = (s == Step::dropped || s == Step::added) && (k == 0 || ops[k - 1].step == Step::same);
        if (!gapStart) {
            ++k;
            continue;
        }
        std::size_t r = k;
        while (r < ops.size() && ops[r].step == s) ++r;
        bool pattern = r + 1 < ops.size() && ops[r].step == Step::same && ops[r + 1].step != Step::same;
        const std::string& runKey = s == Step::dropped ? d[*ops[k].d].key : f[*ops[k].f].key;
        if (!pattern || runKey != d[*ops[r].d].key) {
            k = r;
            continue;
        }
        std::vector<Op> replaced;
        if (s == Step::dropped) {
            replaced.push_back({Step::same, ops[k].d, ops[r].f});
            for (std::size_t q = k + 1; q < r; ++q) replaced.push_back({Step::dropped, ops[q].d, std::nullopt});
            replaced.push_back({Step::dropped, ops[r].d, std::nullopt});
        } else {
            replaced.push_back({Step::same, ops[r].d, ops[k].f});
            for (std::size_t q = k + 1; q < r; ++q) replaced.push_back({Step::added, std::nullopt, ops[q].f});
            replaced.push_back({Step::added, std::nullopt, ops[r].f});
        }
        ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(k), ops.begin() + static_cast<std::ptrdiff_t>(r) + 1);
        ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(k), replaced.begin(), replaced.end());
        k += 1;
    }

}

}  // namespace

std::string_view Correction::rawValue(Reason reason) { return reasonTexts[static_cast<std::size_t>(reason)]; }

std::optional<Correction::Reason> Correction::reason(std::string_view raw) {
    for (std::size_t i = 0; i < reasonTexts.size(); ++i)
        if (reasonTexts[i] == raw) return static_cast<Reason>(i);
    return std::nullopt;
}

const std::vector<Correction::Reason>& Correction::allReasons() {
    static const std::vector<Reason> all = [] {
        std::vector<Reason> out;
        for (std::size_t i = 0; i < reasonTexts.size(); ++i) out.push_back(static_cast<Reason>(i));
        return out;
    }();
    return all;
}

bool Correction::isEdit(Reason r) {
    return r == Reason::added || r == Reason::removed || r == Reason::tooLong || r == Reason::notSoundAlike ||
           r == Reason::everyday;
}

std::vector<Correction::Token> Correction::tokens(std::string_view text) { return tokens(text::toUtf16(text)); }

std::vector<Correction::Token> Correction::tokens(std::u16string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (u_hasBinaryProperty(static_cast<UChar32>(codePointAt(text, i)), UCHAR_WHITE_SPACE)) {
            i += codePointSize(text, i);
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && !u_hasBinaryProperty(static_cast<UChar32>(codePointAt(text, i)), UCHAR_WHITE_SPACE))
            i += codePointSize(text, i);
        std::u16string_view piece = text.substr(start, i - start);
        auto chars = text::graphemes(piece);
        int first = -1, last = -1;
        for (int k = 0; k < static_cast<int>(chars.size()); ++k) {
            if (!letterOrNumber(codePointAt(piece, static_cast<std::size_t>(chars[k].location)))) continue;
            if (first < 0) first = k;
            last = k;
        }
        if (first < 0) continue;
        int coreStart = chars[first].location;
        int coreEnd = chars[last].end();
        Token t;
        t.text = text::toUtf8(piece);
        t.core = text::toUtf8(piece.substr(coreStart, coreEnd - coreStart));
        t.key = key(t.core);
        t.lead = first > 0;
        t.trail = text::toUtf8(piece.substr(coreEnd));
        t.range = {static_cast<int32_t>(start), static_cast<int32_t>(piece.size())};
        out.push_back(std::move(t));
    }
    return out;
}

std::pair<Correction::Place, bool> Correction::locate(const std::vector<Token>& d, const std::vector<Token>& f,
                                                      std::optional<int> near) {
    const int n = static_cast<int>(d.size());
    const int m = static_cast<int>(f.size());
    const std::size_t width = static_cast<std::size_t>(m) + 1;
    enum : unsigned char { none = 0, diagonal = 1, up = 2, left = 3 };
    std::vector<unsigned char> dir((static_cast<std::size_t>(n) + 1) * width, none);
    std::vector<int> previous(width, 0), current(width, 0);
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        dir[static_cast<std::size_t>(i) * width] = up;
        const std::string& dk = d[i - 1].key;
        for (int j = 0; j < m; ++j) {
            int diag = dk == f[j].key ? previous[j] - 1 : previous[j] + 1;
            int u = previous[j + 1] + 1;
            int l = current[j] + 1;
            unsigned char& cell = dir[static_cast<std::size_t>(i) * width + j + 1];
            if (diag <= u && diag <= l) {
                current[j + 1] = diag;
                cell = diagonal;
            } else if (l < u) {
                current[j + 1] = l;
                cell = left;
            } else {
                current[j + 1] = u;
                cell = up;
            }
        }
        std::swap(previous, current);
    }
    const std::vector<int>& lastRow = n > 0 ? previous : current;
    const int best = *std::min_element(lastRow.begin(), lastRow.end());

    // Each best column is traced, normalised and scored in turn; only the
    // current choice keeps its ops, the others just their ranges.
    struct Candidate {
        Place place;
        int close = 0;
        int same = 0;
        int gaps = 0;
    };
    std::optional<Candidate> chosen;
    std::vector<std::pair<int, int>> keptRanges;  // of the candidates with the lowest score
    auto better = [&](const Candidate& c, const Candidate& now) {
        if (near) {
            int dc = std::abs(c.place.end - *near), dh = std::abs(now.place.end - *near);
            if (dc != dh) return dc < dh;
        }
        if (c.same != now.same) return c.same > now.same;
        if (c.gaps != now.gaps) return c.gaps < now.gaps;
        return c.place.end < now.place.end;
    };
    for (int K = 0; K <= m; ++K) {
        if (lastRow[K] != best) continue;
        Candidate c;
        int i = n, j = K;
        std::vector<Op> ops;
        while (i > 0) {
            unsigned char step = dir[static_cast<std::size_t>(i) * width + j];
            if (step == left) {
                ops.push_back({Step::added, std::nullopt, j - 1});
                --j;
            } else if (step == diagonal) {
                Step s = d[i - 1].key == f[j - 1].key ? Step::same : Step::changed;
                ops.push_back({s, i - 1, j - 1});
                --i;
                --j;
            } else {
                ops.push_back({Step::dropped, i - 1, std::nullopt});
                --i;
            }
        }
        std::reverse(ops.begin(), ops.end());
        normalise(ops, d, f);

        for (const Op& op : ops) {
            if (op.step == Step::same)
                ++c.same;
            else if (op.step == Step::changed)
                c.close += soundAlike(d[*op.d].key, f[*op.f].key) ? 1 : 0;
            else
                ++c.gaps;
        }
        c.place = {j, K, std::move(ops)};

        // A lower score (best − 0.5 × close) means more sound-alike substitutions.
        if (!chosen || c.close > chosen->close) {
            keptRanges.assign(1, {c.place.start, c.place.end});
            chosen = std::move(c);
        } else if (c.close == chosen->close) {
            keptRanges.emplace_back(c.place.start, c.place.end);
            if (better(c, *chosen)) chosen = std::move(c);
        }
    }

    bool twice = false;
    const Place& p = chosen->place;
    if (p.start < p.end)
        for (const auto& [start, end] : keptRanges) {
            if (start < end && (end <= p.start || start >= p.end)) {
                twice = true;
                break;
            }
        }
    return {std::move(chosen->place), twice};
}

}  // namespace lumra
