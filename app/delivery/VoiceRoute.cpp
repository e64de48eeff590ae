#include "app/delivery/VoiceRoute.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "platform/text/Unicode.h"

namespace lumra {

namespace {

using Words = std::vector<std::string>;

const std::array<std::string_view, 11> commandNames = {
    "hideOrb",      "showOrb",      "openLumra",       "openCaptures",    "openAgents",   "openDictionary",
    "openShape",    "openSettings", "copyConnectLine", "checkForUpdates", "sendFeedback",
};

const std::map<std::string, VoiceRoute::Command>& commands() {
    using C = VoiceRoute::Command;
    static const std::map<std::string, C> table = {
        {"hide the orb", C::hideOrb},
        {"hide orb", C::hideOrb},
        {"show the orb", C::showOrb},
        {"show orb", C::showOrb},
        {"open lumra", C::openLumra},
        {"open captures", C::openCaptures},
        {"open the captures", C::openCaptures},
        {"open agents", C::openAgents},
        {"open the agents", C::openAgents},
        {"open the dictionary", C::openDictionary},
        {"open dictionary", C::openDictionary},
        {"open shape", C::openShape},
        {"open the shape page", C::openShape},
        {"open settings", C::openSettings},
        {"open the settings", C::openSettings},
        {"copy the connect line", C::copyConnectLine},
        {"copy connect line", C::copyConnectLine},
        {"check for updates", C::checkForUpdates},
        {"send feedback", C::sendFeedback},
    };
    return table;
}

const std::set<std::string> escapes{"cancel", "undo"};
const std::set<std::string> leadFillers{"okay", "ok", "please"};
const std::set<std::string> sendVerbs{"send", "pass"};
const std::set<std::string> collectVerbs{"save", "add", "put"};
const std::set<std::string> routeFillers{"okay", "ok", "please", "so"};
const std::set<std::string> preps{"to", "into", "in", "for"};
const std::vector<Words> objectPhrases{{"this", "one"}, {"that", "one"}, {"this"}, {"that"}, {"it"}, {}};
const std::set<std::string> determiners{"the", "that"};
const std::set<std::string> lastWords{"last", "previous"};
const std::vector<Words> sendLastPhrases{
    {"the", "last", "one"}, {"the", "last", "capture"}, {"that", "last", "one"}, {"the", "previous", "one"}};

bool in(const std::set<std::string>& set, const Words& words, std::size_t i) {
    return i < words.size() && set.count(words[i]) > 0;
}

bool wordIs(const Words& words, std::size_t i, std::string_view w) { return i < words.size() && words[i] == w; }

bool holdsAnyOf(std::string_view text, std::initializer_list<std::string_view> marks) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

bool hardBreak(std::string_view gap) { return holdsAnyOf(gap, {".", "!", "?"}); }
bool softBreak(std::string_view gap) { return holdsAnyOf(gap, {".", "!", "?", ",", ";", ":"}); }
bool apartMark(std::string_view gap) { return holdsAnyOf(gap, {",", ".", ":", ";", "!", "?", "\u2013", "\u2014"}); }

bool holdsWhitespace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (text::isWhitespace(text::decodeUtf8(text, i))) return true;
    return false;
}

// Start of the last code point before `end`.
std::size_t backOne(std::string_view s, std::size_t end) {
    std::size_t back = end - 1;
    while (back > 0 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    return back;
}

template <typename Test>
std::string_view dropEnd(std::string_view s, Test test) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t back = backOne(s, end);
        std::size_t i = back;
        if (!test(text::decodeUtf8(s, i))) break;
        end = back;
    }
    return s.substr(0, end);
}

template <typename Test>
std::string_view dropStart(std::string_view s, Test test) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t i = start;
        if (!test(text::decodeUtf8(s, i))) break;
        start = i;
    }
    return s.substr(start);
}

bool isDash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }

// Whitespace and , ; : and dashes: what is shed between a message and the phrase after it.
bool trailingJunk(char32_t c) { return text::isWhitespace(c) || c == U',' || c == U';' || c == U':' || isDash(c); }
// Whitespace and , : . ; and dashes: what is shed between a phrase and the message after it.
bool leadingJunk(char32_t c) {
    return text::isWhitespace(c) || c == U',' || c == U':' || c == U'.' || c == U';' || isDash(c);
}

std::string joined(const Words& words, std::size_t from = 0, std::size_t to = std::string::npos) {
    to = std::min(to, words.size());
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

bool startsWith(const Words& words, std::size_t at, const Words& phrase) {
    if (at + phrase.size() > words.size()) return false;
    return std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at));
}

int rank(const VoiceRoute::Parse& p) {
    using K = VoiceRoute::NameMatch::Kind;
    switch (p.name.kind) {
        case K::known: return 3;
        case K::ambiguous: return 2;
        case K::unknown: return p.lastPast ? 0 : 1;
    }
    return 0;
}

bool isWordChar(char32_t c) { return text::isLetter(c) || text::isNumber(c); }

}  // namespace

// ---- commands and outcomes ----

const std::vector<VoiceRoute::Command>& VoiceRoute::allCommands() {
    static const std::vector<Command> all = [] {
        std::vector<Command> out;
        for (std::size_t i = 0; i < commandNames.size(); ++i) out.push_back(static_cast<Command>(i));
        return out;
    }();
    return all;
}

std::string_view VoiceRoute::rawValue(Command command) {
    auto i = static_cast<std::size_t>(command);
    return i < commandNames.size() ? commandNames[i] : std::string_view{};
}

std::optional<VoiceRoute::Command> VoiceRoute::commandNamed(std::string_view raw) {
    for (std::size_t i = 0; i < commandNames.size(); ++i)
        if (commandNames[i] == raw) return static_cast<Command>(i);
    return std::nullopt;
}

VoiceRoute::Outcome VoiceRoute::Outcome::send(std::string agent, std::string message, std::string phrase) {
    return {.kind = Kind::send, .agent = std::move(agent), .message = std::move(message), .phrase = std::move(phrase)};
}

VoiceRoute::Outcome VoiceRoute::Outcome::sendLast(std::string agent) {
    return {.kind = Kind::sendLast, .agent = std::move(agent)};
}

VoiceRoute::Outcome VoiceRoute::Outcome::command(Command command) {
    return {.kind = Kind::command, .voiceCommand = command};
}

VoiceRoute::Outcome VoiceRoute::Outcome::cancel(std::string message) {
    return {.kind = Kind::cancel, .message = std::move(message)};
}

VoiceRoute::Outcome VoiceRoute::Outcome::nearMiss(std::string reason) {
    return {.kind = Kind::nearMiss, .reason = std::move(reason)};
}

std::string_view VoiceRoute::Outcome::name(Kind kind) {
    switch (kind) {
        case Kind::send: return "send";
        case Kind::sendLast: return "sendLast";
        case Kind::command: return "command";
        case Kind::cancel: return "cancel";
        case Kind::nearMiss: return "nearMiss";
        case Kind::none: return "none";
    }
    return "none";
}

// ---- pieces ----

std::vector<VoiceRoute::Token> VoiceRoute::tokens(std::string_view text) {
    // Walk grapheme clusters; a character's class is that of its first code point.
    std::vector<Token> out;
    std::vector<std::pair<std::size_t, std::string>> chars;  // byte offset, character
    {
        std::size_t at = 0;
        for (auto& c : text::characters(text)) {
            std::size_t size = c.size();
            chars.emplace_back(at, std::move(c));
            at += size;
        }
    }
    auto kind = [&](std::size_t i) { return text::firstCodePoint(chars[i].second); };
    std::optional<std::size_t> start;
    auto close = [&](std::size_t upper) {
        if (!start) return;
        std::string piece(text.substr(*start, upper - *start));
        std::string fold = text::lower(text::stripDiacritics(piece));
        fold = text::replaceAll(fold, "\u2019", "'");
        out.push_back({std::move(fold), *start, upper});
        start.reset();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = kind(i);
        if (isWordChar(c)) {
            if (!start) start = chars[i].first;
            continue;
        }
        bool apostrophe = c == U'\'' || c == U'\u2019';
        if (start && apostrophe && i + 1 < chars.size() && text::isLetter(kind(i + 1))) continue;
        close(chars[i].first);
    }
    close(text.size());
    return out;
}

std::vector<std::string> VoiceRoute::fold(std::string_view text) {
    std::vector<std::string> out;
    for (auto& t : tokens(text)) out.push_back(std::move(t.fold));
    return out;
}

std::string_view VoiceRoute::gap(std::string_view text, const std::vector<Token>& tokens, std::size_t i) {
    if (tokens.empty()) return text;
    std::size_t from = i == 0 ? 0 : tokens[std::min(i, tokens.size()) - 1].upper;
    std::size_t to = i >= tokens.size() ? text.size() : tokens[i].lower;
    if (to < from) return {};
    return text.substr(from, to - from);
}

std::vector<VoiceRoute::Name> VoiceRoute::names(const std::vector<std::string>& agents) {
    std::vector<Name> out;
    for (const auto& label : agents) {
        auto words = fold(label);
        if (!words.empty()) out.push_back({label, std::move(words)});
    }
    return out;
}

std::optional<VoiceRoute::Outcome> VoiceRoute::exact(const Words& words, const std::vector<Name>& names) {
    std::vector<const Name*> hits;
    for (const auto& n : names)
        if (n.words == words) hits.push_back(&n);
    if (hits.size() == 1) return Outcome::sendLast(hits.front()->label);
    if (hits.size() > 1) return Outcome::nearMiss("ambiguous: " + joined(words));
    return std::nullopt;
}

std::optional<VoiceRoute::NameMatch> VoiceRoute::name(const Words& words, std::size_t i,
                                                      const std::vector<Name>& names) {
    if (i >= words.size()) return std::nullopt;
    std::vector<const Name*> kept;
    std::size_t keptLength = 0;
    for (const auto& n : names) {
        if (!startsWith(words, i, n.words)) continue;
        if (kept.empty() || n.words.size() > keptLength) {
            kept = {&n};
            keptLength = n.words.size();
        } else if (n.words.size() == keptLength) {
            kept.push_back(&n);
        }
    }
    NameMatch m;
    if (kept.size() == 1) {
        m.kind = NameMatch::Kind::known;
        m.value = kept.front()->label;
        m.end = i + keptLength;
    } else if (kept.size() > 1) {
        m.kind = NameMatch::Kind::ambiguous;
        m.value = joined(words, i, i + keptLength);
        m.end = i + keptLength;
    } else {
        m.kind = NameMatch::Kind::unknown;
        m.value = words[i];
        m.end = i + 1;
    }
    return m;
}

std::optional<VoiceRoute::Parse> VoiceRoute::parse(const Words& words, std::size_t from,
                                                   const std::vector<Name>& names, bool fillers) {
    std::size_t a = from;
    if (fillers)
        for (int k = 0; k < 2 && in(routeFillers, words, a); ++k) ++a;

    std::vector<Parse> readings;
    auto addAt = [&](Verb verb, std::size_t s, bool hadObject) {
        if (auto n = name(words, s, names)) readings.push_back({verb, *n, hadObject, false, n->end, s});
    };

    if (in(sendVerbs, words, a) || in(collectVerbs, words, a)) {
        Verb verb = in(sendVerbs, words, a) ? Verb::send : Verb::collect;
        std::size_t l = a + 1;
        for (const auto& phrase : objectPhrases) {
            if (!startsWith(words, l, phrase)) continue;
            std::size_t o = l + phrase.size();
            if (wordIs(words, o, "over")) ++o;
            if (!in(preps, words, o)) continue;
            if (wordIs(words, o + 1, "the")) addAt(verb, o + 2, !phrase.empty());
            addAt(verb, o + 1, !phrase.empty());
        }
        if (a + 2 < words.size() && in(determiners, words, a + 1) && in(lastWords, words, a + 2))
            readings.push_back({verb, {NameMatch::Kind::unknown, "", 0}, true, true, a + 3, 0});
    } else if (wordIs(words, a, "this")) {
        std::size_t l = wordIs(words, a + 1, "one") ? a + 2 : a + 1;
        if (wordIs(words, l, "is") && wordIs(words, l + 1, "for")) {
            if (wordIs(words, l + 2, "the")) addAt(Verb::send, l + 3, true);
            addAt(Verb::send, l + 2, true);
        }
    }

    if (readings.empty()) return std::nullopt;
    Parse best = readings.front();
    for (std::size_t i = 1; i < readings.size(); ++i)
        if (rank(readings[i]) > rank(best)) best = readings[i];
    return best;
}

double VoiceRoute::pauseAfter(const Words& phrase, const std::vector<Word>& words) {
    if (phrase.empty()) return 0;
    std::vector<std::pair<std::string, std::size_t>> all;  // fold, word index
    for (std::size_t w = 0; w < words.size(); ++w)
        for (auto& f : fold(words[w].text)) all.emplace_back(std::move(f), w);
    for (std::size_t p = 0; p + phrase.size() <= all.size(); ++p) {
        if (all[p].second > 11) break;
        bool equal = true;
        for (std::size_t k = 0; k < phrase.size() && equal; ++k) equal = all[p + k].first == phrase[k];
        if (!equal) continue;
        std::size_t last = all[p + phrase.size() - 1].second;
        for (std::size_t q = p + phrase.size(); q < all.size(); ++q)
            if (all[q].second > last) return words[all[q].second].start - words[last].end;
        return 0;
    }
    return 0;
}

bool VoiceRoute::setApart(std::string_view text, const std::vector<Token>& tokens, const std::vector<Word>& words,
                          std::size_t name, std::size_t end) {
    if (end >= tokens.size()) return true;
    auto g = gap(text, tokens, end);
    if (apartMark(g)) return true;
    if (g.find('-') != std::string_view::npos && holdsWhitespace(g)) return true;
    Words phrase;
    for (std::size_t i = name; i < end; ++i) phrase.push_back(tokens[i].fold);
    return pauseAfter(phrase, words) >= startPause;
}

std::string VoiceRoute::capitalised(std::string_view text) { return text.empty() ? std::string{} : text::capitalized(text); }

// ---- the decision ----

VoiceRoute::Outcome VoiceRoute::decide(std::string_view text, const std::vector<Word>& words, bool hasMarks,
                                       bool nowhereToPaste, const std::vector<std::string>& agents,
                                       std::string_view locale) {
    // 1. English only.
    if (text::lower(locale).rfind("en", 0) != 0) return Outcome::none();
    const auto toks = tokens(text);
    if (toks.empty()) return Outcome::none();
    const std::size_t n = toks.size();
    Words folds;
    for (const auto& t : toks) folds.push_back(t.fold);

    // 2. A final cancel word.
    if (escapes.count(folds.back())) {
        bool cancel = n == 1 || hardBreak(gap(text, toks, n - 1));
        if (!cancel) {
            std::vector<std::size_t> spoken;  // timed words that hold a token
            for (std::size_t w = 0; w < words.size(); ++w)
                if (!fold(words[w].text).empty()) spoken.push_back(w);
            if (spoken.size() >= 2) {
                const auto& lastWord = words[spoken.back()];
                const auto& before = words[spoken[spoken.size() - 2]];
                cancel = fold(lastWord.text).back() == folds.back() && lastWord.start - before.end >= cancelPause;
            }
        }
        if (cancel) return Outcome::cancel(std::string(dropEnd(text.substr(0, toks.back().lower), trailingJunk)));
    }

    // 3. Names.
    const auto agentNames = names(agents);
    bool routing = true;

    // 4. Commands and sending the last capture, heard only without marks.
    if (!hasMarks) {
        Words rest = folds;
        std::size_t lead = 0;
        while (lead < 2 && lead < rest.size() && leadFillers.count(rest[lead])) ++lead;
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(lead));
        if (!rest.empty() && rest.back() == "please") rest.pop_back();
        if (!rest.empty()) {
            auto hit = commands().find(joined(rest));
            if (hit != commands().end()) return Outcome::command(hit->second);
        }
        if (rest.size() >= 5 && rest[0] == "send") {
            auto phrase = std::find_if(sendLastPhrases.begin(), sendLastPhrases.end(),
                                       [&](const Words& p) { return startsWith(rest, 1, p); });
            if (phrase != sendLastPhrases.end() && rest[4] == "to") {
                Words target(rest.begin() + 5, rest.end());
                if (auto r = exact(target, agentNames)) return *r;
                if (!target.empty() && target[0] == "the")
                    if (auto r = exact(Words(target.begin() + 1, target.end()), agentNames)) return *r;
                bool named = std::any_of(agentNames.begin(), agentNames.end(),
                                         [&](const Name& nm) { return startsWith(target, 0, nm.words); });
                if (named) return Outcome::nearMiss("send last, not the whole take");
                return Outcome::nearMiss("unknown name: " + joined(target));
            }
        }
        routing = nowhereToPaste;
    }

    std::optional<std::string> note;
    auto noteOnce = [&](std::string why) {
        if (!note) note = std::move(why);
    };
    auto hardInside = [&](std::size_t from, std::size_t end) {
        for (std::size_t g = from + 1; g < end; ++g)
            if (hardBreak(gap(text, toks, g))) return true;
        return false;
    };
    // The notes every reading can give; returns the label for a send to a known agent.
    auto judge = [&](const Parse& p) -> std::optional<std::string> {
        if (p.lastPast) {
            if (routing) noteOnce("send last on a take with marks");
            return std::nullopt;
        }
        if (p.verb == Verb::collect) {
            std::string who = p.name.value;
            if (p.name.kind == NameMatch::Kind::known)
                for (const auto& nm : agentNames)
                    if (nm.label == p.name.value) {
                        who = joined(nm.words);
                        break;
                    }
            noteOnce("collection verb, no collection: " + who);
            return std::nullopt;
        }
        switch (p.name.kind) {
            case NameMatch::Kind::known: return p.name.value;
            case NameMatch::Kind::ambiguous: noteOnce("ambiguous: " + p.name.value); break;
            case NameMatch::Kind::unknown:
                if (p.hadObject) noteOnce("unknown name: " + p.name.value);
                break;
        }
        return std::nullopt;
    };

    // 5. A routing phrase at the start.
    std::optional<std::string> startLabel;
    std::size_t startEnd = 0;
    if (auto p = parse(folds, 0, agentNames, true); p && !hardInside(0, p->end)) {
        std::size_t f = p->end;
        if (wordIs(folds, f, "please") && !softBreak(gap(text, toks, f))) ++f;
        if (auto label = judge(*p)) {
            if (!routing)
                noteOnce("no marks");
            else if (setApart(text, toks, words, p->nameStart, f)) {
                startLabel = label;
                startEnd = f;
            } else {
                noteOnce("start phrase without a break");
            }
        }
    }

    // 6. "Name: message".
    if (!startLabel) {
        auto m = name(folds, 0, agentNames);
        if (m && m->kind == NameMatch::Kind::known) {
            auto g = dropStart(gap(text, toks, m->end), [](char32_t c) { return c == U' '; });
            if (!g.empty() && g.front() == ':') {
                if (routing) {
                    startLabel = m->value;
                    startEnd = m->end;
                } else {
                    noteOnce("no marks");
                }
            }
        }
    }

    // 7. A routing phrase that closes the take, after the last break.
    std::optional<std::string> endLabel;
    std::size_t endStart = 0;
    std::optional<std::size_t> b1, b2;
    if (n >= 2) {
        for (std::size_t i = n - 1; i >= 1; --i) {
            auto g = gap(text, toks, i);
            if (!b1 && hardBreak(g)) b1 = i;
            if (!b2 && softBreak(g)) b2 = i;
            if (b1 && b2) break;
        }
        for (auto k : {b1, b2}) {
            if (!k || endLabel) continue;
            auto p = parse(folds, *k, agentNames, true);
            if (!p || hardInside(*k, p->end)) continue;
            std::size_t end = p->end;
            if (wordIs(folds, end, "please")) ++end;
            if (end != n) continue;
            if (auto label = judge(*p)) {
                if (routing) {
                    endLabel = label;
                    endStart = *k;
                } else {
                    noteOnce("no marks");
                }
            }
        }
    }

    // 8. The result.
    if (startLabel && endLabel && *startLabel != *endLabel)
        return Outcome::nearMiss("two routes: " + *startLabel + ", " + *endLabel);
    if (startLabel) {
        std::size_t cut = toks[startEnd - 1].upper;
        auto message = dropEnd(dropStart(text.substr(cut), leadingJunk),
                               [](char32_t c) { return text::isWhitespace(c); });
        return Outcome::send(*startLabel, capitalised(message), std::string(text.substr(0, cut)));
    }
    if (endLabel) {
        std::string message(dropEnd(text.substr(0, toks[endStart].lower), trailingJunk));
        if (!message.empty() && text.substr(toks.back().upper).find('.') != std::string_view::npos) {
            char last = message.back();
            if (last != '.' && last != '!' && last != '?') message += '.';
        }
        std::size_t from = toks[endStart].lower;
        return Outcome::send(*endLabel, capitalised(message), std::string(text.substr(from, toks.back().upper - from)));
    }
    if (note) return Outcome::nearMiss(*note);
    if (routing) {
        std::size_t h = std::max(b1.value_or(0), b2.value_or(0));
        for (std::size_t pos = n - 1; pos > h; --pos) {
            auto p = parse(folds, pos, agentNames, false);
            if (p && p->end == n && p->verb == Verb::send && p->name.kind == NameMatch::Kind::known && !p->lastPast)
                return Outcome::nearMiss("end phrase without a break");
        }
    }
    return Outcome::none();
}

}  // namespace lumra
