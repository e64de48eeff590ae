#include <algorithm>

#include "app/cleanup/Lexicon.h"
#include "app/delivery/Correction.h"

namespace lumra {

namespace {

using Tokens = std::vector<Correction::Token>;

std::string joinedTexts(const Tokens& t, Correction::Span s) {
    std::string out;
    for (int i = s.lo; i < s.hi; ++i) {
        if (i > s.lo) out += ' ';
        out += t[i].text;
    }
    return out;
}

std::string joinedKeys(const Tokens& t, Correction::Span s) {
    std::string out;
    for (int i = s.lo; i < s.hi; ++i) {
        if (i > s.lo) out += ' ';
        out += t[i].key;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view by) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += by;
        out += parts[i];
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool ask(const std::function<bool(const std::string&)>& f, const std::string& word) { return f && f(word); }

// The whole of `text` matched by one of the rules.
bool wholly(const std::string& text, const std::vector<WordRules::Rule>& rules) {
    const auto length = static_cast<int32_t>(text::toUtf16(text).size());
    for (const auto& m : WordRules::matches(text, rules))
        if (m.range.location == 0 && m.range.length == length) return true;
    return false;
}

}  // namespace

Correction::Judge Correction::Judge::of(std::shared_ptr<const WordHearing::Lexicon> lexicon) {
    Judge j;
    if (!lexicon) return j;
    j.known = [lexicon](const std::string& w) { return lexicon->known(w); };
    j.everyday = [lexicon](const std::string& w) { return lexicon->everyday(w); };
    j.name = [lexicon](const std::string& w) { return lexicon->name(w); };
    j.grammar = [](const std::string& w) { return WordHearing::Lexicon::function().count(w) > 0; };
    return j;
}

Correction::Context::Context(std::vector<Token> d, std::vector<Token> f, const std::vector<Op>& ops,
                             const std::vector<WordList::Word>& words, WordRules::Entries entries, Judge judge,
                             std::string at)
    : d(std::move(d)), f(std::move(f)), entries(std::move(entries)), judge(std::move(judge)), at(std::move(at)) {
    for (const Op& op : ops)
        if (op.step == Step::same && op.d && op.f) {
            dToF[*op.d] = *op.f;
            fToD[*op.f] = *op.d;
        }
    for (const auto& w : words) {
        std::vector<std::string> keys;
        for (const auto& t : tokens(w.word)) keys.push_back(t.key);
        if (!keys.empty()) dictionary.push_back({w, std::move(keys)});
    }
}

bool Correction::Context::everyday(const std::vector<Token>& run) const {
    return std::all_of(run.begin(), run.end(),
                       [&](const Token& t) { return ask(judge.everyday, t.key) && !ask(judge.name, t.key); });
}

std::optional<std::pair<WordList::Word, Correction::Span>> Correction::Context::dictionaryWord(
    Span around, const std::vector<Token>& words, const std::map<int, int>& unchanged) const {
    if (around.empty() || dictionary.empty()) return std::nullopt;
    std::optional<std::pair<WordList::Word, Span>> best;
    const int count = static_cast<int>(words.size());
    for (const auto& entry : dictionary) {
        const int k = static_cast<int>(entry.keys.size());
        if (k < around.size()) continue;
        if (best && best->second.size() >= k) continue;
        for (int start = std::max(0, around.hi - k); start <= around.lo; ++start) {
            if (start + k > count) break;
            bool match = true;
            for (int q = 0; q < k - 1 && match; ++q) match = words[start + q].key == entry.keys[q];
            if (match) {
                const std::string& lastKey = words[start + k - 1].key;
                match = lastKey == entry.keys[k - 1] || lastKey == entry.keys[k - 1] + "'s";
            }
            if (!match) continue;
            // The word's tokens outside the changed place must have stayed as they were, in one run.
            bool accepted = true;
            int previous = -1;  // mapped indexes are never negative
            for (int idx = start; idx < start + k && accepted; ++idx) {
                if (idx >= around.lo && idx < around.hi) {
                    previous = -1;
                    continue;
                }
                auto it = unchanged.find(idx);
                if (it == unchanged.end()) {
                    accepted = false;
                    break;
                }
                if (previous >= 0 && it->second != previous + 1) accepted = false;
                previous = it->second;
            }
            if (!accepted) continue;
            best = std::make_pair(entry.word, Span{start, start + k});
            break;
        }
    }
    return best;
}

std::optional<std::string> Correction::Context::newName(Span range) const {
    if (range.empty() || range.size() > 3) return std::nullopt;
    std::vector<std::string> cores;
    for (int i = range.lo; i < range.hi; ++i) cores.push_back(f[i].core);
    std::string& lastCore = cores.back();
    if (text::characters(lastCore).size() > 2 && (endsWith(lastCore, "'s") || endsWith(lastCore, "\u2019s"))) {
        auto chars = text::characters(lastCore);
        chars.resize(chars.size() - 2);
        lastCore = text::join(chars, "");
    }
    for (const auto& core : cores) {
        if (core.empty() || !text::startsUppercase(core)) return std::nullopt;
        std::string k = key(core);
        if (ask(judge.everyday, k) || ask(judge.grammar, k)) return std::nullopt;
    }
    return join(cores, " ");
}

std::optional<std::pair<int, bool>> Correction::Context::neighbour(const std::vector<int>& indices, bool after) const {
    if (indices.empty()) return std::nullopt;
    const int count = static_cast<int>(d.size());
    auto taken = [&](int i, bool before) {
        if (i < 0 || i >= count || !dToF.count(i) || ask(judge.grammar, d[i].key)) return false;
        if (before) {
            const Token& first = d[indices.front()];
            return (d[i].trail.empty() || d[i].trail == ",") && !first.lead;
        }
        const Token& last = d[indices.back()];
        return (last.trail.empty() || last.trail == ",") && !d[i].lead;
    };
    if (taken(indices.front() - 1, true)) return std::make_pair(indices.front() - 1, true);
    if (after && taken(indices.back() + 1, false)) return std::make_pair(indices.back() + 1, false);
    return std::nullopt;
}

std::string Correction::Context::neighbourSpelling(int i) const {
    auto it = dToF.find(i);
    if (it == dToF.end()) return d[i].core;
    std::string spelling = f[it->second].core;
    bool startsSentence = i == 0 || d[i - 1].trail.find_first_of(".!?") != std::string::npos;
    const std::string& k = d[i].key;
    if (startsSentence && ask(judge.everyday, k) && !ask(judge.name, k) && !spelling.empty()) {
        auto chars = text::characters(spelling);
        chars[0] = text::lower(chars[0]);
        spelling = text::join(chars, "");
    }
    return spelling;
}

Correction::Finding Correction::Context::finding(const Region& region) const {
    const Span old = region.oldRange, now = region.newRange;
    Finding out;
    out.heard = joinedTexts(d, old);
    out.written = joinedTexts(f, now);
    auto verdict = [&](Reason r) {
        out.reason = r;
        return out;
    };

    if (now.empty()) return verdict(Reason::removed);
    if (old.empty()) return verdict(Reason::added);
    if (old.size() >= 4 || now.size() >= 4) return verdict(Reason::tooLong);

    const std::string heardKeys = joinedKeys(d, old);
    const std::string writtenKeys = joinedKeys(f, now);
    const bool sameLetters = letters(heardKeys) == letters(writtenKeys);
    if (sameLetters && old.size() == now.size()) return verdict(Reason::casingOrPunctuation);

    auto target = dictionaryWord(now, f, fToD);
    if (!target && dictionaryWord(old, d, dToF)) return verdict(Reason::undone);

    if (!sameLetters) {
        auto dist = distances(heardKeys, writtenKeys);
        if (dist.sound > soundCeiling || dist.letters > letterCeiling) return verdict(Reason::notSoundAlike);
        std::vector<Token> heardRun(d.begin() + old.lo, d.begin() + old.hi);
        std::vector<Token> writtenRun(f.begin() + now.lo, f.begin() + now.hi);
        if (everyday(heardRun) && everyday(writtenRun)) return verdict(Reason::everyday);
    }

    std::optional<std::string> name;
    if (!target) {
        name = newName(now);
        if (!name) {
            for (int i = now.lo; i < now.hi; ++i) {
                const Token& t = f[i];
                bool odd = !ask(judge.known, t.key) || ask(judge.name, t.key) ||
                           (!t.core.empty() && text::startsUppercase(t.core) && !ask(judge.everyday, t.key));
                if (odd) return verdict(Reason::newWord);
            }
            return verdict(Reason::notInDictionary);
        }
        WordList::Word provisional{"", *name, Time{}, std::nullopt};
        target = std::make_pair(provisional, now);
    }

    const WordList::Word& word = target->first;
    const Span wordRange = target->second;
    int spanStart = old.lo, spanEnd = old.hi;
    // dictionaryWord accepted the window only with its outer tokens in fToD.
    if (wordRange.lo < now.lo)
        if (auto it = fToD.find(wordRange.lo); it != fToD.end()) spanStart = it->second;
    if (wordRange.hi > now.hi)
        if (auto it = fToD.find(wordRange.hi - 1); it != fToD.end()) spanEnd = it->second + 1;
    std::vector<int> indices;
    for (int i = spanStart; i < spanEnd; ++i) indices.push_back(i);

    std::vector<std::string> heard;
    for (int i : indices) heard.push_back(d[i].key);
    bool possessiveKept = true;
    const std::string wordKey = key(word.word);
    if (!heard.empty() && endsWith(heard.back(), "'s") && !endsWith(wordKey, "'s")) {
        heard.back().resize(heard.back().size() - 2);
        possessiveKept = false;
    }
    std::string phrase = join(heard, " ");

    if (indices.size() == 1 && ask(judge.grammar, phrase)) return verdict(Reason::grammarWord);

    for (const auto& other : dictionary)
        if (other.word.id != word.id && join(other.keys, " ") == phrase) return verdict(Reason::otherWord);
    for (const auto& other : dictionary) {
        if (other.word.id == word.id) continue;
        if (wholly(phrase, WordRules::rules({other.word}, entries))) return verdict(Reason::covered);
    }

    std::string written, why;
    std::vector<std::string> nonWords;
    for (const auto& h : heard)
        if (!ask(judge.known, h)) nonWords.push_back(h);
    std::optional<std::string> keptWithName;
    for (int i : indices) {
        if (i >= old.lo && i < old.hi) continue;
        if (ask(judge.name, d[i].key) && !ask(judge.grammar, d[i].key)) {
            keptWithName = d[i].core;
            break;
        }
    }
    if (letters(phrase) == letters(word.word)) {
        why = "the spelling, split or joined";
        written = word.word;
    } else if (!nonWords.empty()) {
        why = "not a word: " + join(nonWords, ", ");
        written = word.word;
    } else if (keptWithName) {
        why = "a real word, kept with the name " + *keptWithName;
        written = word.word;
    } else {
        auto n = neighbour(indices, possessiveKept);
        if (!n) return verdict(Reason::noNeighbour);
        if (n->second) {
            indices.insert(indices.begin(), n->first);
            phrase = d[n->first].key + " " + phrase;
            written = neighbourSpelling(n->first) + " " + word.word;
            why = "a real word, kept with the word before";
        } else {
            indices.push_back(n->first);
            phrase = phrase + " " + d[n->first].key;
            written = word.word + " " + neighbourSpelling(n->first);
            why = "a real word, kept with the word after";
        }
    }

    if (auto e = entries.find(word.id); e != entries.end() && e->second.learned)
        for (const auto& pair : *e->second.learned)
            if (key(pair.heard) == phrase) return verdict(Reason::known);

    WordRules::Learned learned{phrase, written, at};

    // The lesson must match the text it was drawn from, or it would never fire.
    WordList::Word alone{word.id, word.word, word.added, std::nullopt};
    WordRules::Entry entry;
    entry.spelling = word.word;
    entry.learned = std::vector<WordRules::Learned>{learned};
    WordRules::Entries one{{word.id, entry}};
    std::vector<std::string> heardTexts;
    for (int i : indices) heardTexts.push_back(d[i].text);
    if (WordRules::matches(join(heardTexts, " "), WordRules::rules({alone}, one)).empty())
        return verdict(Reason::noMatch);

    Lesson lesson;
    lesson.learned = learned;
    lesson.why = why;
    if (name) {
        lesson.word = Lesson::Word::newWord(*name);
        lesson.why += "; adds \"" + *name + "\" to the Dictionary";
    } else {
        lesson.word = Lesson::Word::known(word.id);
    }
    out.reason = Reason::learned;
    out.lesson = std::move(lesson);
    return out;
}

}  // namespace lumra
