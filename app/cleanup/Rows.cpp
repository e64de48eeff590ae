#include "app/cleanup/Rows.h"

#include <utility>

#include "platform/text/Unicode.h"

namespace lumra::Cleanup {

namespace {

std::string keyOf(const std::string& word, char side, std::size_t i) {
    std::string k = text::trim(text::replaceAll(text::lower(word), "’", "'"),
                               [](char32_t c) { return text::isPunctuationOrSymbol(c); });
    if (k.empty()) return std::string("\x01") + side + std::to_string(i);
    return k;
}

// Pairs of (heard index, delivered index) that a shortest edit script keeps,
// in ascending order (Myers' algorithm).
std::vector<std::pair<int, int>> anchors(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    const int maxD = n + m;
    // Very long texts that share almost nothing would need a quadratic trace;
    // past this they simply stay unpaired and are spread by position.
    const int limit = 4000;
    std::vector<std::vector<int>> trace;
    std::vector<int> v(2 * static_cast<std::size_t>(maxD) + 3, 0);
    const int offset = maxD + 1;
    int found = -1;
    for (int d = 0; d <= std::min(maxD, limit); ++d) {
        for (int k = -d; k <= d; k += 2) {
            int x;
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        if (found >= 0) break;
    }
    std::vector<std::pair<int, int>> out;
    if (found < 0) return out;
    int x = n, y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& prev = trace[d - 1];  // indices -(d-1)..(d-1)
        auto at = [&](int k) { return prev[k + (d - 1)]; };
        int k = x - y;
        int prevK;
        if (k == -d || (k != d && at(k - 1) < at(k + 1)))
            prevK = k + 1;
        else
            prevK = k - 1;
        int prevX = at(prevK);
        int prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x;
            --y;
            out.emplace_back(x, y);
        }
        x = prevX;
        y = prevY;
    }
    while (x > 0 && y > 0) {
        --x;
        --y;
        out.emplace_back(x, y);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

std::string mendRow(const std::vector<std::string>& words) {
    std::string s = text::join(words, " ");
    if (!s.empty() && (s.back() == ',' || s.back() == ';' || s.back() == ':')) s.back() = '.';
    return text::capitalizeFirstLetter(s);
}

std::vector<Row> rows(const std::vector<Segment>& segments, const std::optional<std::string>& deliveredIn,
                      const std::optional<std::string>& locale) {
    std::vector<std::string> trimmed;
    for (const Segment& s : segments) trimmed.push_back(text::trimWhitespace(s.text));
    std::string delivered;
    if (deliveredIn) {
        delivered = *deliveredIn;
    } else {
        std::vector<std::string> parts;
        for (const auto& t : trimmed)
            if (!t.empty()) parts.push_back(t);
        delivered = traced(text::join(parts, " "), locale, true).text;
    }
    std::vector<std::string> said = text::splitWhitespace(delivered);
    if (said.empty()) return {};
    if (segments.empty()) return {Row{0, 0, mendRow(said)}};
    std::vector<std::string> heardWords;
    std::vector<int> segmentOf;
    for (std::size_t s = 0; s < trimmed.size(); ++s)
        for (auto& w : text::splitWhitespace(trimmed[s])) {
            heardWords.push_back(std::move(w));
            segmentOf.push_back(static_cast<int>(s));
        }
    if (heardWords.empty()) return {Row{segments[0].start, segments[0].end, mendRow(said)}};

    std::vector<std::string> heardKeys, saidKeys;
    for (std::size_t i = 0; i < heardWords.size(); ++i) heardKeys.push_back(keyOf(heardWords[i], 'h', i));
    for (std::size_t i = 0; i < said.size(); ++i) saidKeys.push_back(keyOf(said[i], 's', i));

    auto pairs = anchors(heardKeys, saidKeys);
    std::vector<int> owner(said.size(), 0);
    for (const auto& [h, d] : pairs) owner[d] = segmentOf[h];
    pairs.emplace_back(static_cast<int>(heardWords.size()), static_cast<int>(said.size()));
    int ph = -1, pd = -1;
    for (const auto& [h, d] : pairs) {
        int gd = d - pd - 1;
        int gh = h - ph - 1;
        for (int k = 0; k < gd; ++k) {
            int index = pd + 1 + k;
            if (gh > 0)
                owner[index] = segmentOf[ph + 1 + (k * gh) / gd];
            else if (ph >= 0)
                owner[index] = segmentOf[ph];
            else
                owner[index] = segmentOf[std::min(h, static_cast<int>(heardWords.size()) - 1)];
        }
        ph = h;
        pd = d;
    }

    std::vector<Row> out;
    std::vector<std::string> collected;
    int current = owner[0];
    auto emit = [&] {
        if (collected.empty()) return;
        const Segment& s = segments[static_cast<std::size_t>(current)];
        out.push_back({s.start, s.end, mendRow(collected)});
        collected.clear();
    };
    for (std::size_t i = 0; i < said.size(); ++i) {
        if (owner[i] != current) {
            emit();
            current = owner[i];
        }
        collected.push_back(said[i]);
    }
    emit();
    return out;
}

std::vector<Row> rows(const std::filesystem::path& folder) {
    auto h = heard(folder);
    std::vector<Segment> segments = h ? h->segments : std::vector<Segment>{};
    if (isNote(folder)) {
        std::vector<Row> out;
        for (const Segment& s : segments)
            if (!text::trimWhitespace(s.text).empty()) out.push_back({s.start, s.end, s.text});
        return out;
    }
    auto delivered = readDelivered(folder);
    if (!segments.empty()) return rows(segments, delivered, h ? h->locale : std::nullopt);
    std::string t;
    if (delivered)
        t = *delivered;
    else if (h)
        t = traced(h->text, h->locale, true).text;
    if (t.empty()) return {};
    return {Row{0, 0, t}};
}

}  // namespace lumra::Cleanup
