#include "app/cleanup/WordRules.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "app/cleanup/DictionaryFiles.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---------------------------------------------------------------- the fold

const std::vector<WordRules::SpelledOut>& WordRules::spelledOut() {
    static const std::vector<SpelledOut> table = {
        {U'ø', "o"},  {U'Ø', "O"},  {U'ł', "l"},  {U'Ł', "L"},  {U'đ', "d"},  {U'Đ', "D"},
        {U'ð', "d"},  {U'Ð', "D"},  {U'þ', "th"}, {U'Þ', "Th"}, {U'æ', "ae"}, {U'Æ', "Ae"},
        {U'œ', "oe"}, {U'Œ', "Oe"}, {U'ß', "ss"}, {U'ẞ', "SS"}, {U'ı', "i"}};
    return table;
}

namespace {

// One character (grapheme cluster) folded.
std::string foldCharacter(std::string_view ch) {
    if (ch == "\r\n") return std::string(ch);
    if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80) return std::string(ch);
    char32_t first = text::firstCodePoint(ch);
    if (!text::isAlphabetic(first)) return std::string(ch);
    std::string stripped = text::stripDiacritics(ch);
    std::string out;
    std::size_t i = 0;
    while (i < stripped.size()) {
        std::size_t start = i;
        char32_t c = text::decodeUtf8(stripped, i);
        const char* spelled = nullptr;
        if (c >= 0x80)
            for (const auto& row : WordRules::spelledOut())
                if (row.letter == c) spelled = row.spelled;
        if (spelled)
            out += spelled;
        else
            out.append(stripped.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::string WordRules::fold(std::string_view s) {
    if (text::isAscii(s)) return std::string(s);
    std::string out;
    for (const std::string& ch : text::characters(s)) out += foldCharacter(ch);
    return out;
}

std::string WordRules::pairKey(std::string_view heard) {
    return text::replaceAll(text::lower(fold(heard)), "’", "'");
}

// ---------------------------------------------------------------- the file

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& overridePath() {
    static std::optional<fs::path> p;
    return p;
}
std::mutex& writeLock() {
    static std::mutex m;
    return m;
}

json toJson(const WordRules::Entry& e) {
    json o = json::object();
    o["spelling"] = e.spelling;
    o["engine"] = e.engine;
    o["locale"] = e.locale;
    o["built"] = e.built;
    o["recase"] = e.recase;
    o["clips"] = e.clips;
    o["heardRight"] = e.heardRight;
    json variants = json::array();
    for (const auto& v : e.variants)
        variants.push_back({{"heard", v.heard}, {"forms", v.forms}, {"count", v.count}, {"kind", v.kind}, {"why", v.why}});
    o["variants"] = std::move(variants);
    if (e.learned) {
        json learned = json::array();
        for (const auto& l : *e.learned) learned.push_back({{"heard", l.heard}, {"written", l.written}, {"at", l.at}});
        o["learned"] = std::move(learned);
    }
    return o;
}

bool str(const json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}
bool integer(const json& o, const char* key, int& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
}

std::optional<WordRules::Entry> entryFromJson(const json& o) {
    if (!o.is_object()) return std::nullopt;
    WordRules::Entry e;
    if (!str(o, "spelling", e.spelling) || !str(o, "engine", e.engine) || !str(o, "locale", e.locale) ||
        !str(o, "built", e.built) || !integer(o, "clips", e.clips) || !integer(o, "heardRight", e.heardRight))
        return std::nullopt;
    auto recase = o.find("recase");
    if (recase == o.end() || !recase->is_boolean()) return std::nullopt;
    e.recase = recase->get<bool>();
    auto variants = o.find("variants");
    if (variants == o.end() || !variants->is_array()) return std::nullopt;
    for (const json& v : *variants) {
        if (!v.is_object()) return std::nullopt;
        WordRules::Variant item;
        if (!str(v, "heard", item.heard) || !integer(v, "count", item.count) || !str(v, "kind", item.kind) ||
            !str(v, "why", item.why))
            return std::nullopt;
        auto forms = v.find("forms");
        if (forms == v.end() || !forms->is_array()) return std::nullopt;
        for (const json& f : *forms) {
            if (!f.is_string()) return std::nullopt;
            item.forms.push_back(f.get<std::string>());
        }
        e.variants.push_back(std::move(item));
    }
    auto learned = o.find("learned");
    if (learned != o.end() && !learned->is_null()) {
        if (!learned->is_array()) return std::nullopt;
        std::vector<WordRules::Learned> pairs;
        for (const json& l : *learned) {
            if (!l.is_object()) return std::nullopt;
            WordRules::Learned p;
            if (!str(l, "heard", p.heard) || !str(l, "written", p.written) || !str(l, "at", p.at)) return std::nullopt;
            pairs.push_back(std::move(p));
        }
        e.learned = std::move(pairs);
    }
    return e;
}

std::optional<WordRules::Entries> decode(const json& j) {
    if (!j.is_object()) return std::nullopt;
    int version = 0;
    if (!integer(j, "version", version) || version != WordRules::Rules::format) return std::nullopt;
    auto words = j.find("words");
    if (words == j.end() || !words->is_object()) return std::nullopt;
    WordRules::Entries entries;
    for (auto it = words->begin(); it != words->end(); ++it) {
        auto e = entryFromJson(it.value());
        if (!e) return std::nullopt;
        entries.emplace(it.key(), std::move(*e));
    }
    return entries;
}

std::string encode(const WordRules::Entries& entries) {
    json words = json::object();
    for (const auto& [id, e] : entries) words[id] = toJson(e);
    json file = json::object();
    file["version"] = WordRules::Rules::format;
    file["words"] = std::move(words);
    // Text with broken UTF-8 (from another app's field, say) is written with U+FFFD, never refused.
    return file.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

fs::path WordRules::file() {
    {
        std::lock_guard lock(overrideMutex());
        if (overridePath()) return *overridePath();
    }
    return WordList::file().parent_path() / "dictionary-rules.json";
}

void WordRules::setFileOverride(std::optional<fs::path> file) {
    std::lock_guard lock(overrideMutex());
    overridePath() = std::move(file);
}

WordRules::Read WordRules::read() { return dictionary_files::read<Read>(file(), decode); }

WordRules::Rules WordRules::load() { return Rules{Rules::format, read().words}; }

bool WordRules::update(const std::function<void(Entries&)>& change, std::string* why) {
    std::lock_guard lock(writeLock());
    fs::path path = file();
    Read r = read();
    if (r.state == State::unreadable) {
        if (why) *why = "could not read " + path.filename().string();
        return false;
    }
    change(r.words);
    std::error_code ec;
    if (!Files::makePrivateDirs(path.parent_path(), ec)) {
        if (why) *why = "could not create the folder: " + ec.message();
        return false;
    }
    // Content that did not decode is kept for the user rather than written over.
    if (r.state == State::undecodable && !Files::moveAside(path, ec)) {
        if (why) *why = "could not move the unreadable " + path.filename().string() + " aside";
        return false;
    }
    if (!Files::writeAtomic(path, encode(r.words), ec)) {
        if (why) *why = "could not write " + path.filename().string() + ": " + ec.message();
        return false;
    }
    Queue::main().async([] { Notifications::shared().post(WordRules::didChange); });
    return true;
}

WordRules::Entry WordRules::unheard(const std::string& spelling, std::optional<std::vector<Learned>> learned) {
    Entry e;
    e.spelling = spelling;
    e.recase = spelling.find(' ') != std::string::npos;
    e.learned = std::move(learned);
    return e;
}

std::optional<bool> WordRules::learn(const Learned& pair, const WordList::Word& word, std::string* why) {
    std::string key = pairKey(pair.heard);
    bool stored = false;
    bool ok = update(
        [&](Entries& entries) {
            auto it = entries.find(word.id);
            if (it != entries.end() && text::canonicallyEqual(it->second.spelling, word.word)) {
                auto& learned = it->second.learned;
                if (learned)
                    for (const auto& l : *learned)
                        if (pairKey(l.heard) == key) return;
                if (!learned) learned.emplace();
                learned->push_back(pair);
                stored = true;
                return;
            }
            entries[word.id] = unheard(word.word, std::vector<Learned>{pair});
            stored = true;
        },
        why);
    if (!ok) return std::nullopt;
    return stored;
}

std::optional<WordRules::Forgot> WordRules::forget(std::string_view heard, const std::string& wordID, std::string* why) {
    std::string key = pairKey(heard);
    {
        Read r = read();
        auto it = r.words.find(wordID);
        if (it == r.words.end() || !it->second.learned) return Forgot::nothing;
        bool any = std::any_of(it->second.learned->begin(), it->second.learned->end(),
                               [&](const Learned& l) { return pairKey(l.heard) == key; });
        if (!any) return Forgot::nothing;
    }
    bool removed = false;
    std::size_t left = 0;
    bool ok = update(
        [&](Entries& entries) {
            auto it = entries.find(wordID);
            if (it == entries.end() || !it->second.learned) return;
            std::vector<Learned> kept;
            for (const auto& l : *it->second.learned)
                if (pairKey(l.heard) != key) kept.push_back(l);
            if (kept.size() < it->second.learned->size()) {
                removed = true;
                left = kept.size();
                it->second.learned = std::move(kept);
            }
        },
        why);
    if (!ok) return std::nullopt;
    if (!removed) return Forgot::nothing;
    if (left > 0) return Forgot::pair;
    for (const auto& w : WordList::load()) {
        if (w.id != wordID) continue;
        if (w.autoAdded.value_or(false)) return WordList::remove(wordID) ? Forgot::pairAndWord : Forgot::pair;
        break;
    }
    return Forgot::pair;
}

// ---------------------------------------------------------------- the rules

std::shared_ptr<const text::Regex> WordRules::regex(std::string_view phrase) {
    auto words = text::splitWhitespace(fold(phrase));
    if (words.empty()) return nullptr;
    // Only the words are a pattern. The whole-word test around them, "not after a
    // letter, digit or apostrophe; not before a letter or digit; not before an
    // apostrophe and a letter unless that is a possessive s", is made in code
    // (wholeWord below): property classes cost a tenth of a millisecond each to
    // compile, which a thousand-word dictionary pays on every change.
    std::u16string pattern = u"(?i:";
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w) pattern += u",?\\s+";
        std::u16string word = text::toUtf16(words[w]);
        for (std::size_t i = 0; i < word.size(); ++i) {
            char16_t c = word[i];
            if (c == u'\'' || c == u'’') {
                pattern += u"['’]";
            } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < word.size()) {
                pattern += c;
                pattern += word[++i];
            } else {
                pattern += text::Regex::escape(std::u16string_view(&word[i], 1));
            }
        }
    }
    pattern += u")";
    return text::Regex::compile(pattern, false);
}

namespace {

char32_t codePointAt(std::u16string_view s, int32_t i) {
    if (i < 0 || i >= static_cast<int32_t>(s.size())) return 0;
    char16_t c = s[static_cast<std::size_t>(i)];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < static_cast<int32_t>(s.size())) {
        char16_t d = s[static_cast<std::size_t>(i) + 1];
        if (d >= 0xDC00 && d <= 0xDFFF) return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
    }
    return c;
}
char32_t codePointBefore(std::u16string_view s, int32_t i) {
    if (i <= 0 || i > static_cast<int32_t>(s.size())) return 0;
    char16_t c = s[static_cast<std::size_t>(i) - 1];
    if (c >= 0xDC00 && c <= 0xDFFF && i >= 2) {
        char16_t h = s[static_cast<std::size_t>(i) - 2];
        if (h >= 0xD800 && h <= 0xDBFF) return 0x10000 + ((h - 0xD800) << 10) + (c - 0xDC00);
    }
    return c;
}
int32_t units(char32_t c) { return c >= 0x10000 ? 2 : 1; }
bool letterOrDigit(char32_t c) { return c != 0 && (text::isLetter(c) || text::isNumber(c)); }
bool apostrophe(char32_t c) { return c == '\'' || c == 0x2019; }
bool wordCharacter(char32_t c) { return c != 0 && (text::isAlphanumeric(c) || c == '_'); }

// The phrase stands as whole words at [start, end) of the searched text.
bool wholeWord(std::u16string_view s, int32_t start, int32_t end) {
    char32_t before = codePointBefore(s, start);
    if (letterOrDigit(before) || apostrophe(before)) return false;
    char32_t after = codePointAt(s, end);
    if (letterOrDigit(after)) return false;
    if (apostrophe(after)) {
        int32_t next = end + 1;
        char32_t letter = codePointAt(s, next);
        if (letter != 0 && text::isLetter(letter)) {
            bool possessive = (letter == 's' || letter == 'S') && !wordCharacter(codePointAt(s, next + units(letter)));
            if (!possessive) return false;
        }
    }
    return true;
}

int wordCount(const std::string& phrase) { return static_cast<int>(text::split(phrase, ' ').size()); }
int characterCount(const std::string& phrase) {
    if (text::isAscii(phrase)) return static_cast<int>(phrase.size());
    return static_cast<int>(text::graphemes(text::toUtf16(phrase)).size());
}

// The maximal runs of letters and digits of a text, lower case.
template <typename Each>
void runsOf(std::u16string_view s, Each&& each) {
    std::size_t start = 0;
    bool inRun = false;
    for (std::size_t i = 0; i <= s.size();) {
        char32_t c = i < s.size() ? codePointAt(s, static_cast<int32_t>(i)) : 0;
        bool part = i < s.size() && letterOrDigit(c);
        if (part && !inRun) {
            start = i;
            inRun = true;
        } else if (!part && inRun) {
            each(s.substr(start, i - start));
            inRun = false;
        }
        i += i < s.size() ? static_cast<std::size_t>(units(c)) : 1;
    }
}

// Every match of a phrase holds each run of letters and digits of the phrase
// as a whole run of the searched text (the words are literal and the edges are
// whole-word edges), so a text that lacks one needs no search. Runs outside
// ASCII are left out, as case mapping may differ there.
std::vector<std::u16string> needlesOf(const std::string& phrase) {
    std::vector<std::u16string> out;
    std::u16string folded = text::lower(text::toUtf16(WordRules::fold(phrase)));
    runsOf(folded, [&](std::u16string_view run) {
        if (std::all_of(run.begin(), run.end(), [](char16_t c) { return c < 0x80; })) out.emplace_back(run);
    });
    return out;
}

}  // namespace

std::vector<WordRules::Rule> WordRules::rules(const std::vector<WordList::Word>& words, const Entries& entries) {
    struct Built {
        Rule rule;
        int words;
        int chars;
    };
    std::vector<Built> built;
    for (const auto& w : words) {
        const Entry* entry = nullptr;
        auto it = entries.find(w.id);
        if (it != entries.end() && text::canonicallyEqual(it->second.spelling, w.word)) entry = &it->second;
        std::vector<std::pair<std::string, std::string>> pairs;
        if (entry ? entry->recase : w.word.find(' ') != std::string::npos) pairs.emplace_back(w.word, w.word);
        if (entry) {
            for (const auto& v : entry->variants) {
                if (v.kind != "safe") continue;
                if (v.forms.empty())
                    pairs.emplace_back(v.heard, w.word);
                else
                    for (const auto& f : v.forms) pairs.emplace_back(f, w.word);
            }
            if (entry->learned)
                for (const auto& l : *entry->learned) pairs.emplace_back(l.heard, l.written);
        }
        for (auto& [phrase, written] : pairs) {
            auto re = regex(phrase);
            if (!re) continue;
            int n = wordCount(phrase);
            int c = characterCount(phrase);
            auto needles = needlesOf(phrase);
            built.push_back({Rule{std::move(phrase), std::move(written), std::move(re), std::move(needles)}, n, c});
        }
    }
    std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
        if (a.words != b.words) return a.words > b.words;
        return a.chars > b.chars;
    });
    std::vector<Rule> out;
    out.reserve(built.size());
    for (auto& b : built) out.push_back(std::move(b.rule));
    return out;
}

std::vector<WordRules::Match> WordRules::matches(std::string_view textUtf8, const std::vector<Rule>& rules) {
    std::vector<Match> accepted;
    if (rules.empty()) return accepted;
    std::u16string original = text::toUtf16(textUtf8);
    bool folded = !text::isAscii(textUtf8);
    std::u16string searched;
    std::vector<text::Range> source;  // per unit of the searched text
    if (folded) {
        for (const text::Range& g : text::graphemes(original)) {
            std::u16string ch = original.substr(g.location, g.length);
            std::u16string f = text::toUtf16(foldCharacter(text::toUtf8(ch)));
            searched += f;
            for (std::size_t k = 0; k < f.size(); ++k) source.push_back(g);
        }
    } else {
        searched = original;
    }
    std::u16string lowered = text::lower(searched);
    // Letters that match ASCII letters only under case-insensitive matching.
    bool quickTest = lowered.size() == searched.size() && searched.find_first_of(u"\u017F\u212A") == std::u16string::npos;
    std::unordered_set<std::u16string_view> runs;
    if (quickTest) runsOf(lowered, [&](std::u16string_view run) { runs.insert(run); });
    std::vector<bool> covered(original.size(), false);
    for (const Rule& rule : rules) {
        if (!rule.regex) continue;
        if (quickTest && !std::all_of(rule.needles.begin(), rule.needles.end(),
                                      [&](const std::u16string& n) { return runs.count(n) != 0; }))
            continue;
        int32_t from = 0;
        while (auto m = rule.regex->findFrom(searched, from)) {
            text::Range r = m->range;
            if (r.length == 0 || !wholeWord(searched, r.location, r.end())) {
                from = r.location + 1;
                continue;
            }
            from = r.end();
            if (folded) {
                if (r.length == 0) continue;
                if (r.end() > static_cast<int32_t>(source.size())) continue;
                const text::Range& first = source[r.location];
                const text::Range& last = source[r.end() - 1];
                if (r.location > 0 && source[r.location - 1] == first) continue;
                if (r.end() < static_cast<int32_t>(source.size()) && source[r.end()] == last) continue;
                r = {first.location, last.end() - first.location};
            }
            bool overlaps = false;
            for (int32_t k = r.location; k < r.end(); ++k)
                if (covered[k]) {
                    overlaps = true;
                    break;
                }
            if (overlaps) continue;
            for (int32_t k = r.location; k < r.end(); ++k) covered[k] = true;
            accepted.push_back({r, rule.written});
        }
    }
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Match& a, const Match& b) { return a.range.location < b.range.location; });
    for (Match& m : accepted) {
        if (!text::startsLowercaseLetter(m.written)) continue;
        std::u16string_view there = std::u16string_view(original).substr(m.range.location, m.range.length);
        if (!text::isUppercase(text::firstCodePoint(there)) || !text::isLetter(text::firstCodePoint(there))) continue;
        std::string before = text::trim(text::toUtf8(std::u16string_view(original).substr(0, m.range.location)),
                                        [](char32_t c) { return c == ' ' || c == '\t'; });
        char32_t last = text::lastCodePoint(before);
        if (before.empty() || last == '.' || last == '!' || last == '?') m.written = text::capitalized(m.written);
    }
    return accepted;
}

WordRules::Replaced WordRules::replaced(std::string_view textUtf8, const std::vector<Rule>& rules) {
    Replaced out;
    if (rules.empty()) {
        out.text = std::string(textUtf8);
        return out;
    }
    auto found = matches(textUtf8, rules);
    if (found.empty()) {
        out.text = std::string(textUtf8);
        return out;
    }
    std::u16string original = text::toUtf16(textUtf8);
    std::u16string result;
    int32_t cursor = 0;
    for (const Match& m : found) {
        if (m.range.location < cursor) continue;
        result.append(original, cursor, m.range.location - cursor);
        result += text::toUtf16(m.written);
        std::string there = text::toUtf8(std::u16string_view(original).substr(m.range.location, m.range.length));
        if (there != m.written) out.changes.push_back({there, m.written});
        cursor = m.range.end();
    }
    result.append(original, cursor);
    out.text = text::toUtf8(result);
    return out;
}

std::string WordRules::apply(std::string_view text, const std::vector<Rule>& rules) { return replaced(text, rules).text; }

std::optional<std::string> WordRules::fingerprint(const std::vector<Rule>& rules) {
    if (rules.empty()) return std::nullopt;
    uint64_t hash = 14695981039346656037ull;
    auto feed = [&](std::string_view bytes) {
        for (unsigned char b : bytes) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
    };
    for (const Rule& r : rules) {
        feed(text::lower(fold(r.phrase)));
        feed("\x1F");
        feed(r.written);
        feed("\x1E");
    }
    uint32_t folded = static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08" PRIx32, folded);
    return std::string(buffer);
}

// ---------------------------------------------------------------- in force

namespace {

struct Cache {
    std::string key;
    std::shared_ptr<const std::vector<WordRules::Rule>> rules;
    std::optional<std::string> fingerprint;
};

std::mutex& cacheLock() {
    static std::mutex m;
    return m;
}
std::optional<Cache>& cached() {
    static std::optional<Cache> c;
    return c;
}
std::atomic<int> builds{0};

// Changes whenever the file is replaced: an atomic write gives a new inode, and
// nanosecond times and the size catch rewrites in place.
std::string stamp(const fs::path& path) {
    struct stat st {};
    std::string out = path.string() + "@";
    if (::stat(path.c_str(), &st) != 0) return out + "none#";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%lld.%09ld#%lld#%llu:%llu", static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return out + buffer;
}

Cache inForce() {
    std::string key = stamp(WordList::file()) + "|" + stamp(WordRules::file());
    std::lock_guard lock(cacheLock());
    if (cached() && cached()->key == key) return *cached();
    auto list = WordList::load();
    auto entries = WordRules::read().words;
    auto rules = std::make_shared<const std::vector<WordRules::Rule>>(WordRules::rules(list, entries));
    Cache c{key, rules, WordRules::fingerprint(*rules)};
    cached() = c;
    ++builds;
    return c;
}

}  // namespace

std::shared_ptr<const std::vector<WordRules::Rule>> WordRules::current() { return inForce().rules; }
std::optional<std::string> WordRules::currentFingerprint() { return inForce().fingerprint; }
std::string WordRules::apply(std::string_view text) { return apply(text, *current()); }
int WordRules::buildCount() { return builds.load(); }

}  // namespace lumra
