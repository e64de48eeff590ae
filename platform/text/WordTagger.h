#pragma once
// Word-class and name-type questions of the take-back rules. The Linux backend
// answers from a word lexicon (WordNet's index and data files) and the list of
// first names; where it knows nothing it answers none.

#include <memory>
#include <string_view>

namespace lumra::text {

enum class LexicalClass { none, noun, verb, adjective, adverb, other };
enum class NameType { none, personalName, placeName, organizationName };

class WordTagger {
public:
    virtual ~WordTagger() = default;
    // The most likely class of the word on its own.
    virtual LexicalClass lexicalClass(std::string_view word) const = 0;
    // Whether the word names a person, a place or an organisation.
    virtual NameType nameType(std::string_view word) const = 0;

    // The process's tagger: the lexicon backend, built on first use. Thread-safe.
    static std::shared_ptr<const WordTagger> shared();
    // Replaces the shared tagger (tests); nullptr restores the backend.
    static void setShared(std::shared_ptr<const WordTagger> tagger);
};

// The backend over WordNet files in a folder (index.noun, data.noun, …, *.exc)
// and a set of first names (lower case). Missing files leave it answering none.
std::shared_ptr<const WordTagger> makeLexiconTagger(const char* wordnetFolder = "/usr/share/wordnet");

}  // namespace lumra::text
