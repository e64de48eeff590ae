#include "platform/text/WordTagger.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"

namespace lumra::text {

namespace {

// Closed-class words WordNet does not hold; the platform taggers call these
// neither nouns nor verbs, with the auxiliaries as verbs.
const std::unordered_set<std::string>& closedClass() {
    static const std::unordered_set<std::string> words = {
        "the", "a", "an", "to", "of", "in", "on", "at", "for", "with", "by", "from", "and", "or", "but", "nor",
        "it", "i", "you", "he", "she", "we", "they", "me", "him", "us", "them", "my", "your", "his", "her", "our",
        "their", "its", "this", "that", "these", "those", "so", "if", "not", "no", "as", "than", "then", "there",
        "here", "what", "who", "whom", "whose", "which", "how", "why", "when", "where", "because", "while",
        "although", "though", "unless", "until", "till", "since", "into", "onto", "via", "about", "over", "under",
        "oh", "ah", "uh", "um", "yeah", "yes", "ok", "okay", "hey", "wow", "sorry", "please", "mine", "yours"};
    return words;
}

const std::unordered_set<std::string>& auxiliaries() {
    static const std::unordered_set<std::string> words = {
        "is", "are", "was", "were", "am", "be", "been", "being", "do", "does", "did", "have", "has", "had",
        "will", "would", "can", "could", "shall", "should", "may", "might", "must", "isn't", "aren't", "wasn't",
        "weren't", "don't", "doesn't", "didn't", "won't", "can't", "couldn't", "shouldn't", "wouldn't"};
    return words;
}

// Words after which a noun reading wins.
const std::unordered_set<std::string>& nounCues() {
    static const std::unordered_set<std::string> words = {
        "the", "a", "an", "this", "that", "these", "those", "every", "each", "another", "some", "any", "no",
        "my", "your", "his", "her", "our", "their", "its", "whose", "at", "in", "on", "for", "with", "about",
        "after", "before", "from", "of", "into", "during", "without", "over", "under", "by", "per"};
    return words;
}

// Words after which a verb reading wins.
const std::unordered_set<std::string>& verbCues() {
    static const std::unordered_set<std::string> words = {
        "to", "will", "would", "can", "could", "should", "shall", "may", "might", "must", "let's", "please",
        "don't", "didn't", "doesn't", "won't", "can't", "couldn't", "shouldn't", "wouldn't", "i", "we", "you",
        "they", "i'll", "we'll", "you'll", "they'll", "i'd", "we'd"};
    return words;
}

const std::unordered_set<std::string>& determiners() {
    static const std::unordered_set<std::string> words = {"the", "a", "an", "this", "that", "these", "those",
                                                           "my", "your", "his", "her", "our", "their", "its"};
    return words;
}

const std::unordered_set<std::string>& beForms() {
    static const std::unordered_set<std::string> words = {"is", "am", "are", "was", "were", "be", "been",
                                                           "i'm", "we're", "you're", "they're", "it's"};
    return words;
}

bool possessive(const std::string& w) {
    return w.size() > 2 && w.compare(w.size() - 2, 2, "'s") == 0;
}

struct IndexEntry {
    int senses = 0;
    int tagged = 0;
    long firstOffset = -1;
};

class LexiconTagger final : public WordTagger {
public:
    explicit LexiconTagger(std::string folder) : folder_(std::move(folder)) {}

    LexicalClass lexicalClass(std::string_view word) const override {
        load();
        std::string w = lower(word);
        w = replaceAll(w, "’", "'");
        if (auxiliaries().count(w)) return LexicalClass::verb;
        if (closedClass().count(w)) return LexicalClass::other;
        static constexpr std::array<LexicalClass, 4> classes = {LexicalClass::noun, LexicalClass::verb,
                                                                  LexicalClass::adjective, LexicalClass::adverb};
        LexicalClass best = LexicalClass::none;
        int bestTagged = -1;
        for (std::size_t p = 0; p < 4; ++p) {
            auto entry = lookup(p, w);
            if (!entry) continue;
            // The reading seen most often in tagged text; on a tie the earlier
            // class (nouns are the commonest words of speech).
            if (entry->tagged > bestTagged) {
                best = classes[p];
                bestTagged = entry->tagged;
            }
        }
        return best;
    }

    std::vector<LexicalClass> lexicalClasses(const std::vector<std::string>& words) const override {
        load();
        std::vector<std::string> lowered;
        lowered.reserve(words.size());
        for (const auto& w : words) lowered.push_back(replaceAll(lower(w), "’", "'"));
        std::vector<LexicalClass> out;
        out.reserve(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            LexicalClass alone = lexicalClass(lowered[i]);
            const std::string& w = lowered[i];
            if (i == 0 || auxiliaries().count(w) || closedClass().count(w)) {
                out.push_back(alone);
                continue;
            }
            const std::string& before = lowered[i - 1];
            bool noun = lookup(0, w) != nullptr;
            bool verb = lookup(1, w) != nullptr;
            bool adjectiveBefore = out[i - 1] == LexicalClass::adjective && i >= 2 && determiners().count(lowered[i - 2]);
            bool ing = w.size() > 4 && w.compare(w.size() - 3, 3, "ing") == 0;
            if (noun && (nounCues().count(before) || possessive(before) || adjectiveBefore))
                out.push_back(LexicalClass::noun);
            else if (verb && (verbCues().count(before) || (ing && beForms().count(before))))
                out.push_back(LexicalClass::verb);
            else if (ing && find(0, w) && !find(1, w) && verb)
                // "meeting", "wedding": a noun of its own, a verb only as a form of another.
                out.push_back(LexicalClass::noun);
            else
                out.push_back(alone);
        }
        return out;
    }

    NameType nameType(std::string_view word) const override {
        load();
        std::string w = lower(word);
        if (w.empty()) return NameType::none;
        if (firstNames_.count(w)) return NameType::personalName;
        auto it = index_[0].find(w);
        if (it == index_[0].end() || it->second.firstOffset < 0) return NameType::none;
        auto line = dataLine(it->second.firstOffset);
        // "offset lexfile pos count word lexid word lexid …"
        auto fields = split(line, ' ');
        if (fields.size() < 5) return NameType::none;
        bool capitalized = false;
        int count = static_cast<int>(std::strtol(fields[3].c_str(), nullptr, 16));
        for (int k = 0; k < count && 4 + 2 * k < static_cast<int>(fields.size()); ++k) {
            std::string lemma = fields[4 + 2 * k];
            if (lower(lemma) == w && startsUppercase(lemma)) capitalized = true;
        }
        if (!capitalized) return NameType::none;
        int lexfile = std::atoi(fields[1].c_str());
        if (lexfile == 15) return NameType::placeName;         // noun.location
        if (lexfile == 18) return NameType::personalName;      // noun.person
        if (lexfile == 14) return NameType::organizationName;  // noun.group
        return NameType::none;
    }

private:
    static constexpr std::array<const char*, 4> pos = {"noun", "verb", "adj", "adv"};

    void load() const {
        std::call_once(once_, [this] {
            for (std::size_t p = 0; p < 4; ++p) {
                auto lines = WordLists::lines(folder_ + "/index." + pos[p]);
                if (lines) {
                    for (const std::string& line : *lines) {
                        if (line.empty() || line[0] == ' ') continue;
                        auto f = split(line, ' ');
                        if (f.size() < 4) continue;
                        IndexEntry e;
                        e.senses = std::atoi(f[2].c_str());
                        int pointers = std::atoi(f[3].c_str());
                        std::size_t k = 4 + static_cast<std::size_t>(pointers);
                        if (k + 2 < f.size()) {
                            e.tagged = std::atoi(f[k + 1].c_str());
                            e.firstOffset = std::atol(f[k + 2].c_str());
                        }
                        index_[p].emplace(f[0], e);
                    }
                }
                auto exc = WordLists::lines(folder_ + "/" + pos[p] + ".exc");
                if (exc) {
                    for (const std::string& line : *exc) {
                        auto f = split(line, ' ');
                        if (f.size() >= 2) exceptions_[p].emplace(f[0], f[1]);
                    }
                }
            }
            auto names = WordLists::lines(WordLists::namesFile);
            if (names)
                for (const std::string& n : *names) firstNames_.insert(lower(n));
            dataFd_ = ::open((folder_ + "/data.noun").c_str(), O_RDONLY | O_CLOEXEC);
        });
    }

    const IndexEntry* find(std::size_t p, const std::string& w) const {
        auto it = index_[p].find(w);
        return it == index_[p].end() ? nullptr : &it->second;
    }

    // The entry of the word or of its base form (WordNet's exceptions and detachment rules).
    const IndexEntry* lookup(std::size_t p, const std::string& raw) const {
        std::string w = replaceAll(raw, " ", "_");
        if (auto e = find(p, w)) return e;
        auto ex = exceptions_[p].find(w);
        if (ex != exceptions_[p].end())
            if (auto e = find(p, ex->second)) return e;
        static const std::vector<std::pair<const char*, const char*>> noun = {
            {"s", ""}, {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"}, {"shes", "sh"}, {"men", "man"},
            {"ies", "y"}};
        static const std::vector<std::pair<const char*, const char*>> verb = {
            {"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}};
        static const std::vector<std::pair<const char*, const char*>> adj = {
            {"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};
        const auto& rules = p == 0 ? noun : p == 1 ? verb : p == 2 ? adj : std::vector<std::pair<const char*, const char*>>{};
        for (const auto& [suffix, repl] : rules) {
            std::string_view s(suffix);
            if (w.size() > s.size() + 1 && w.compare(w.size() - s.size(), s.size(), s) == 0) {
                std::string base = w.substr(0, w.size() - s.size()) + repl;
                if (auto e = find(p, base)) return e;
            }
        }
        return nullptr;
    }

    std::string dataLine(long offset) const {
        if (dataFd_ < 0) return {};
        char buffer[2048];
        ssize_t n = ::pread(dataFd_, buffer, sizeof buffer - 1, offset);
        if (n <= 0) return {};
        std::string line(buffer, static_cast<std::size_t>(n));
        auto nl = line.find('\n');
        if (nl != std::string::npos) line.resize(nl);
        return line;
    }

    std::string folder_;
    mutable std::once_flag once_;
    mutable std::array<std::unordered_map<std::string, IndexEntry>, 4> index_;
    mutable std::array<std::unordered_map<std::string, std::string>, 4> exceptions_;
    mutable std::unordered_set<std::string> firstNames_;
    mutable int dataFd_ = -1;
};

// Never destroyed: a worker may still be building or replacing the tagger
// while the exit handlers run.
std::mutex& sharedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<const WordTagger>& sharedSlot() {
    static auto* slot = new std::shared_ptr<const WordTagger>;
    return *slot;
}

}  // namespace

std::vector<LexicalClass> WordTagger::lexicalClasses(const std::vector<std::string>& words) const {
    std::vector<LexicalClass> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(lexicalClass(w));
    return out;
}

std::shared_ptr<const WordTagger> makeLexiconTagger(const char* folder) {
    return std::make_shared<LexiconTagger>(folder);
}

std::shared_ptr<const WordTagger> WordTagger::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = makeLexiconTagger();
    return slot;
}

void WordTagger::setShared(std::shared_ptr<const WordTagger> tagger) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(tagger);
}

}  // namespace lumra::text
