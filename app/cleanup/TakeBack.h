#pragma once
// Spoken take-backs ("meet at five, sorry, six"): the words, the fixed word
// sets, the judgements on kinds of words, and the one-firing rule engine.
// English only. Pure apart from the word tagger; safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/cleanup/Cleanup.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordTagger.h"

namespace lumra::Cleanup::Rules {

// One word of a text.
struct W {
    std::string text;    // as written
    std::string lower;   // lower-cased, U+2019 turned into "'"
    text::Range range;   // UTF-16
    bool sentenceStart = false;
    bool operator==(const W&) const = default;
};

using WordSet = std::unordered_set<std::string>;

const std::vector<std::vector<std::string>>& cueList();
const WordSet& interjections();
const WordSet& numberWords();
const WordSet& timeGlue();
const WordSet& colours();
const WordSet& days();
const std::vector<std::pair<std::string, WordSet>>& kinds();
const WordSet& function();
const std::unordered_map<std::string, WordSet>& skipAfter();
const WordSet& vocatives();
const WordSet& questionWords();
const WordSet& beOpeners();
const WordSet& auxOpeners();
const WordSet& repairCues();
const WordSet& questionLeadIns();
const WordSet& clauseVerbs();
const WordSet& clauseOpeners();
const WordSet& subjectPronouns();
const WordSet& tagVerbs();
const WordSet& scopeWords();
const WordSet& rateUnits();
const WordSet& clauseJoins();
const WordSet& placeWords();

std::vector<W> words(std::string_view text);
bool isNumberish(const W& word);
std::optional<std::string> kind(const std::vector<W>& words);
bool isRange(const std::vector<W>& words);
std::optional<std::string> headKind(const std::vector<W>& words);
std::optional<std::pair<std::string, int>> sameKind(const std::vector<W>& x, const std::vector<W>& y);
bool neverCapitalised(const W& word);
bool redoesRange(const std::vector<W>& words, int xFirst, int yLast);

// The first take-back that applies, or nothing. Uses the shared tagger unless one is given.
std::optional<std::pair<std::string, Fire>> fireOnce(std::string_view text);
std::optional<std::pair<std::string, Fire>> fireOnce(std::string_view text, const text::WordTagger& tagger);

}  // namespace lumra::Cleanup::Rules
