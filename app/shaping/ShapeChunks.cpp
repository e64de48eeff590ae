#include "app/shaping/ShapeChunks.h"

#include <algorithm>
#include <unordered_set>

#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeText.h"
#include "platform/text/Unicode.h"

namespace lumra {

using namespace shapetext;

namespace {

// One user-perceived character: its byte range and code points.
struct Ch {
    std::size_t start, end;
    std::vector<UChar32> cps;
    UChar32 first() const { return cps.empty() ? 0 : cps[0]; }
};

std::vector<Ch> chars(std::string_view text) {
    std::vector<Ch> out;
    for (auto [a, b] : graphemes(text)) {
        Ch ch{a, b, {}};
        for (auto& cp : codePoints(text.substr(a, b - a))) ch.cps.push_back(cp.c);
        out.push_back(std::move(ch));
    }
    return out;
}

bool enderCp(UChar32 c) { return c == 0x2E || c == 0x21 || c == 0x3F || c == 0x2026; }
bool closerCp(UChar32 c) {
    return c == 0x22 || c == 0x27 || c == 0x201D || c == 0x2019 || c == 0x29 || c == 0x5D || c == 0xBB;
}
bool openerCp(UChar32 c) { return c == 0x22 || c == 0x27 || c == 0x201C || c == 0x2018 || c == 0x28; }

bool isEnder(const Ch& ch) { return ch.cps.size() == 1 && enderCp(ch.cps[0]); }
bool onlyClosers(const Ch& ch) {
    return !ch.cps.empty() && std::all_of(ch.cps.begin(), ch.cps.end(), closerCp);
}
bool white(const Ch& ch) { return text::isWhitespace(ch.first()); }

const std::unordered_set<std::string>& abbreviations() {
    static const auto* s = new std::unordered_set<std::string>{"mr", "mrs", "ms", "dr",  "prof", "st",
                                                               "jr", "sr",  "vs", "e.g", "i.e"};
    return *s;
}

const std::unordered_set<std::string>& leadIns() {
    static const auto* s = new std::unordered_set<std::string>{"oh",  "uh",   "um", "ah",  "er",  "erm",
                                                               "ehm", "hmm",  "mhm", "well", "okay", "ok",
                                                               "so",  "and",  "but", "yeah", "hey"};
    return *s;
}

}  // namespace

const std::vector<std::vector<std::string>>& ShapeChunks::cues() {
    static const auto* list = [] {
        auto* c = new std::vector<std::vector<std::string>>{
            {"oops"}, {"correction"}, {"never", "mind"}, {"nevermind"}, {"forget", "that"},
            {"let", "me", "rephrase"}, {"rather"}, {"or"}, {"not"}, {"hang", "on"}, {"hold", "on"}};
        auto& hooks = ShapeHooks::shared();
        if (hooks.takeBackCues)
            for (auto& cue : hooks.takeBackCues()) c->push_back(cue);
        return c;
    }();
    return *list;
}

bool ShapeChunks::endsSentence(std::string_view text) {
    auto cs = chars(text);
    std::size_t a = 0, b = cs.size();
    while (a < b && white(cs[a])) ++a;
    while (b > a && white(cs[b - 1])) --b;
    while (a < b && onlyClosers(cs[a])) ++a;
    while (b > a && onlyClosers(cs[b - 1])) --b;
    if (a == b) return false;
    return isEnder(cs[b - 1]);
}

int ShapeChunks::wordCount(std::string_view text) {
    int n = 0;
    for (auto& piece : text::splitWhitespace(text)) {
        for (auto& cp : codePoints(piece))
            if (text::isAlphabetic(cp.c) || isNumeric(cp.c)) {
                ++n;
                break;
            }
    }
    return n;
}

namespace {

// The ender at character mi closes an abbreviation; the sentence starts at byte `from`.
bool abbreviatedAt(std::string_view text, const std::vector<Ch>& cs, std::size_t mi, std::size_t from) {
    if (mi >= cs.size() || !(cs[mi].cps.size() == 1 && cs[mi].cps[0] == 0x2E)) return false;
    std::size_t wi = mi;
    while (wi > 0 && cs[wi - 1].start >= from && !white(cs[wi - 1])) --wi;
    if (mi - wi == 1 && text::isUppercase(cs[wi].first())) return true;
    std::string word = text::lower(text.substr(cs[wi].start, cs[mi].start - cs[wi].start));
    auto wcs = codePoints(word);
    std::size_t a = 0, b = wcs.size();
    while (a < b && openerCp(wcs[a].c)) ++a;
    while (b > a && openerCp(wcs[b - 1].c)) --b;
    std::string trimmed = a == b ? std::string() : word.substr(wcs[a].at, wcs[b - 1].at + wcs[b - 1].len - wcs[a].at);
    return abbreviations().count(trimmed) > 0;
}

}  // namespace

bool ShapeChunks::abbreviated(std::string_view text, std::size_t mark, std::size_t from) {
    auto cs = chars(text);
    for (std::size_t i = 0; i < cs.size(); ++i)
        if (cs[i].start == mark) return abbreviatedAt(text, cs, i, from);
    return false;
}

std::vector<ShapeChunks::Sentence> ShapeChunks::sentences(std::string_view text) {
    std::vector<Sentence> out;
    auto cs = chars(text);
    std::size_t n = cs.size();
    std::size_t i = 0;
    auto add = [&](std::size_t startByte, std::size_t endByte) {
        Sentence s;
        s.range = {startByte, endByte};
        s.words = wordCount(text.substr(startByte, endByte - startByte));
        out.push_back(s);
    };
    while (i < n) {
        while (i < n && white(cs[i])) ++i;
        if (i >= n) break;
        std::size_t start = i;
        ++i;  // the first character never ends its own sentence
        bool closed = false;
        while (i < n) {
            if (!isEnder(cs[i])) {
                ++i;
                continue;
            }
            std::size_t mark = i;
            while (i < n && isEnder(cs[i])) ++i;
            while (i < n && onlyClosers(cs[i])) ++i;
            std::size_t candidate = i;
            if (candidate >= n) break;  // runs on to the end
            if (!white(cs[candidate])) continue;
            std::size_t j = candidate;
            while (j < n && white(cs[j])) ++j;
            if (j >= n) continue;  // trailing white space stays in the last sentence
            if (text::isLowercase(cs[j].first())) continue;
            if (abbreviatedAt(text, cs, mark, cs[start].start)) continue;
            add(cs[start].start, cs[candidate].start);
            closed = true;
            break;
        }
        if (!closed) {
            add(cs[start].start, text.size());
            break;
        }
    }
    return out;
}

ShapeChunks::Opener ShapeChunks::opener(std::string_view sentence, bool complete) {
    std::string low = text::lower(sentence);
    std::vector<std::string> words;
    std::string cur;
    for (auto& cp : codePoints(low)) {
        UChar32 c = cp.c == 0x2019 ? '\'' : cp.c;
        if (text::isAlphabetic(c) || isNumeric(c) || c == '\'') {
            if (c == '\'') cur += '\'';
            else cur.append(low, cp.at, cp.len);
        } else if (!cur.empty()) {
            words.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    std::size_t k = 0;
    while (k < words.size() && leadIns().count(words[k])) ++k;
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
    if (rest.empty()) return complete ? Opener::other : Opener::unknown;
    for (auto& cue : cues()) {
        if (cue.size() <= rest.size() && std::equal(cue.begin(), cue.end(), rest.begin())) return Opener::takeBack;
    }
    if (!complete) {
        for (auto& cue : cues())
            if (rest.size() < cue.size() && std::equal(rest.begin(), rest.end(), cue.begin())) return Opener::unknown;
    }
    return Opener::other;
}

std::vector<std::vector<std::size_t>> ShapeChunks::groups(const std::vector<Sentence>& sentences, std::string_view text) {
    std::vector<std::vector<std::size_t>> out;
    int total = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto& s = sentences[i];
        if (i == 0) {
            out.push_back({0});
            total = s.words;
            continue;
        }
        auto body = text.substr(s.range.start, s.range.end - s.range.start);
        bool join = opener(body, true) == Opener::takeBack ||
                    (total < fullWords && total + s.words <= mostWords);
        if (join) {
            out.back().push_back(i);
            total += s.words;
        } else {
            out.push_back({i});
            total = s.words;
        }
    }
    return out;
}

std::vector<ShapeChunks::Range> ShapeChunks::ready(std::string_view text, bool lastComplete) {
    auto all = sentences(text);
    std::vector<Range> out;
    if (all.empty()) return out;
    std::vector<Sentence> used = all;
    if (!lastComplete) used.pop_back();
    auto gs = groups(used, text);
    if (!lastComplete) {
        const auto& last = all.back();
        auto o = opener(text.substr(last.range.start, last.range.end - last.range.start), false);
        if ((o == Opener::takeBack || o == Opener::unknown) && !gs.empty()) gs.pop_back();
    }
    for (auto& g : gs) out.push_back({used[g.front()].range.start, used[g.back()].range.end});
    return out;
}

std::vector<ShapeChunks::Range> ShapeChunks::chunks(std::string_view text) { return ready(text, true); }

std::string ShapeChunks::join(const std::vector<std::string>& pieces) {
    std::string out;
    bool first = true;
    for (auto& p : pieces) {
        if (p.empty()) continue;
        if (first) {
            out = p;
            first = false;
            continue;
        }
        bool lf = out.find('\n') != std::string::npos || p.find('\n') != std::string::npos;
        out += lf ? "\n\n" : " ";
        out += p;
    }
    return out;
}

}  // namespace lumra
