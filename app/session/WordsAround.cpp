#include <algorithm>
#include <numeric>

#include "app/session/SessionManifest.h"

namespace lumra {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool endsSentence(std::string_view text) {
    auto t = trimmed(text);
    if (t.empty()) return false;
    char c = t.back();
    return c == '.' || c == '?' || c == '!';
}

std::string joined(const std::vector<Transcript::Word>& words, const std::vector<std::size_t>& indices) {
    std::string out;
    for (auto i : indices) {
        if (!out.empty()) out += ' ';
        out += words[i].text;
    }
    return out;
}

}  // namespace

std::vector<std::optional<std::size_t>> SessionManifest::owners(const std::vector<Transcript::Word>& words,
                                                                const std::vector<std::pair<double, double>>& marks) {
    std::vector<std::optional<std::size_t>> out(words.size());
    if (marks.empty()) return out;
    std::vector<std::size_t> order(marks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return marks[a].first < marks[b].first; });
    for (std::size_t w = 0; w < words.size(); ++w) {
        double s = words[w].start;
        bool found = false;
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (marks[*it].first <= s + lead) {
                found = true;
                if (s <= marks[*it].second + lag) out[w] = *it;
                break;
            }
        }
        if (!found && s >= marks[order.front()].first - before) out[w] = order.front();
    }
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> SessionManifest::sentenceRange(
    const std::vector<Transcript::Word>& words, double a, double b) {
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].start >= a && words[i].start <= b) {
            if (!first) first = i;
            last = i;
        }
    }
    if (!first) return std::nullopt;
    std::size_t lo = *first, hi = *last;
    while (lo > 0) {
        const auto& prev = words[lo - 1];
        if (!(prev.end >= a - reach) || endsSentence(prev.text) || !(words[lo].start - prev.end < pause)) break;
        --lo;
    }
    while (hi + 1 < words.size()) {
        const auto& next = words[hi + 1];
        if (!(next.start <= b + reach) || endsSentence(words[hi].text) || !(next.start - words[hi].end < pause)) break;
        ++hi;
    }
    return std::make_pair(lo, hi);
}

void SessionManifest::bind(std::vector<SessionAnnotation>& annotations, const std::vector<Transcript::Word>& words) {
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < annotations.size(); ++i)
        if (annotations[i].t.size() == 2) usable.push_back(i);
    std::vector<std::pair<double, double>> marks;
    for (auto i : usable) marks.emplace_back(annotations[i].t[0], annotations[i].t[1]);

    auto owned = owners(words, marks);
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    std::vector<Range> ranges;
    for (auto& m : marks) ranges.push_back(sentenceRange(words, m.first - before, m.second + lag));

    // Marks whose sentences overlap carry one united sentence.
    std::vector<std::size_t> order(marks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return marks[a].first < marks[b].first; });
    std::vector<Range> united = ranges;
    std::vector<std::size_t> members;
    Range open;
    auto close = [&] {
        for (auto m : members) united[m] = open;
        members.clear();
        open.reset();
    };
    for (auto k : order) {
        if (!ranges[k]) {
            close();
            continue;
        }
        if (open && ranges[k]->first <= open->second) {
            open->first = std::min(open->first, ranges[k]->first);
            open->second = std::max(open->second, ranges[k]->second);
            members.push_back(k);
            continue;
        }
        close();
        open = ranges[k];
        members.push_back(k);
    }
    close();

    for (std::size_t k = 0; k < usable.size(); ++k) {
        auto& a = annotations[usable[k]];
        std::vector<std::size_t> mine;
        for (std::size_t w = 0; w < words.size(); ++w)
            if (owned[w] && *owned[w] == k) mine.push_back(w);
        a.said = joined(words, mine);
        std::vector<std::size_t> sentence;
        if (united[k])
            for (auto w = united[k]->first; w <= united[k]->second; ++w) sentence.push_back(w);
        a.sentence = joined(words, sentence);
        if (!mine.empty()) a.t[1] = std::max(a.t[1], hundredths(words[mine.back()].end));
    }
}

}  // namespace lumra
