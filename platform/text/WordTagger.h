#pragma once
// Word-class and name-type questions of the take-back rules. The Linux backend
// answers from a word lexicon (WordNet's index and data files) and the list of
// first names; where it knows nothing it answers none.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::text {

enum class LexicalClass { none, noun, verb, adjective, adverb, other };
enum class NameType { none, personalName, placeName, organizationName };

class WordTagger {
public:
    virtual ~WordTagger() = default;
    // The most likely class of the word on its own.
    virtual LexicalClass lexicalClass(std::string_view word) const = 0;
    // The class of each word of a text, read in its context ("the call" is a
    // noun, "to call" a verb). Without a reading of context: each word alone.
    virtual std::vector<LexicalClass> lexicalClasses(const std::vector<std::string>& words) const;
    // Whether the word names a person, a place or an organisation.
    virtual NameType nameType(std::string_view word) const = 0;

    // The process's tagger: the lexicon backend, built on first use. Thread-safe.
    static std::shared_ptr<const WordTagger> shared();
    // Replaces the shared tagger (tests); nullptr restores the backend.
    static void setShared(std::shared_ptr<const WordTagger> tagger);
};

// The backend over WordNet files in a folder (index.noun, data.noun, …, *.exc)
// and a set of first names (lower case). Missing files leave it answering none.
// In context it chooses between a word's noun and verb readings by the word
// before: a determiner, possessive, preposition or adjective asks for a noun;
// "to", a modal or a subject pronoun for a verb.
std::shared_ptr<const WordTagger> makeLexiconTagger(const char* wordnetFolder = "/usr/share/wordnet");

}  // namespace lumra::text
