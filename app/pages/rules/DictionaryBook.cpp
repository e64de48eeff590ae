#include "app/pages/rules/DictionaryBook.h"

#include <algorithm>

#include "app/startup/Log.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace {
const char* const kLeft = "\u201C";
const char* const kRight = "\u201D";
}  // namespace

DictionaryBook::DictionaryBook(Learning learning) : learning_(std::move(learning)) {}

std::vector<DictionaryBook::Pair> DictionaryBook::learnedPairs(const std::vector<WordList::Word>& words,
                                                               const WordRules::Rules& rules) {
    struct Gathered {
        Pair pair;
        std::size_t order;
    };
    std::vector<Gathered> all;
    for (const auto& w : words) {
        auto it = rules.words.find(w.id);
        if (it == rules.words.end() || it->second.spelling != w.word || !it->second.learned) continue;
        for (const auto& l : *it->second.learned) all.push_back({Pair{w.id, l}, all.size()});
    }
    std::stable_sort(all.begin(), all.end(), [](const Gathered& a, const Gathered& b) {
        if (a.pair.learned.at != b.pair.learned.at) return a.pair.learned.at > b.pair.learned.at;
        return a.order > b.order;
    });
    std::vector<Pair> out;
    out.reserve(all.size());
    for (auto& g : all) out.push_back(std::move(g.pair));
    return out;
}

void DictionaryBook::rebuild() {
    auto all = WordList::load();
    words_.clear();
    for (const auto& w : all)
        if (!w.autoAdded.value_or(false)) words_.push_back(w);
    std::reverse(words_.begin(), words_.end());
    if (editing_ && !editing_->adding && !textOf(editing_->id)) editing_.reset();

    rows_.clear();
    pairs_.clear();
    if (tab_ == Tab::manual) {
        if (editing_ && editing_->adding) rows_.push_back(Row{"", "", "", "", false, true, std::nullopt});
        for (const auto& w : words_) {
            if (editing_ && !editing_->adding && editing_->id == w.id)
                rows_.push_back(Row{w.id, w.word, "", w.word, true, true, std::nullopt});
            else
                rows_.push_back(Row{w.id, w.word, "", w.word, true, false, std::nullopt});
        }
    } else {
        pairs_ = learnedPairs(all, WordRules::load());
        for (const auto& p : pairs_)
            rows_.push_back(Row{p.key(), p.learned.heard + " \u2192 " + p.learned.written,
                                p.learned.heard + "  \u2192  ", p.learned.written, false, false, p});
    }
}

std::vector<std::string> DictionaryBook::shownIDs() const {
    std::vector<std::string> ids;
    if (tab_ == Tab::manual)
        for (const auto& w : words_) ids.push_back(w.id);
    else
        for (const auto& p : pairs_) ids.push_back(p.key());
    return ids;
}

std::optional<std::string> DictionaryBook::textOf(const std::string& id) const {
    for (const auto& w : words_)
        if (w.id == id) return w.word;
    return std::nullopt;
}

bool DictionaryBook::show(Tab tab, const std::string& typed) {
    if (tab == tab_) return false;
    endEdit(true, typed);
    if (editing_) return true;  // refused: the editor stays with its text
    tab_ = tab;
    pinned_.reset();
    rebuild();
    return true;
}

bool DictionaryBook::startAdding(const std::string& typed) {
    if (tab_ != Tab::manual) show(Tab::manual, typed);
    if (tab_ != Tab::manual) return true;
    if (editing_ && editing_->adding) return false;  // keeps what was typed
    endEdit(true, typed);
    if (editing_) return true;
    editing_ = Editing::add();
    rebuild();
    return true;
}

bool DictionaryBook::startEditing(const std::string& id, const std::string& typed) {
    if (editing_ && !editing_->adding && editing_->id == id) return false;
    if (!textOf(id)) return false;
    endEdit(true, typed);
    if (editing_) return true;
    if (!textOf(id)) return true;  // gone with the save
    editing_ = Editing::word(id);
    rebuild();
    return true;
}

bool DictionaryBook::endEdit(bool save, const std::string& typed) {
    if (!editing_) return false;
    Editing was = *editing_;
    editing_.reset();
    hint_.reset();
    const std::string tidy = WordList::tidy(typed);
    if (save && !tidy.empty()) {
        std::optional<WordList::Word> stored = was.adding ? WordList::add(typed, false) : WordList::edit(was.id, typed);
        if (!stored) {
            Log::write(was.adding ? std::string("window: could not add a word") : "window: word " + was.id + " not changed");
            // Refused: the editor stays open with what was typed, and says why.
            bool taken = false;
            for (const auto& w : WordList::load())
                if (w.id != was.id && text::lower(w.word) == text::lower(tidy)) taken = true;
            hint_ = taken ? "Already in the dictionary" : "Could not save";
            editing_ = was;
        }
    }
    rebuild();
    return true;
}

bool DictionaryBook::takeEsc() { return endEdit(false, {}); }

std::optional<std::string> DictionaryBook::askDelete(const std::string& id) {
    auto text = textOf(id);
    if (!text) return std::nullopt;
    pinned_ = id;
    return std::string("Delete ") + kLeft + *text + kRight + "?";
}

std::optional<std::string> DictionaryBook::askForget(const Pair& pair) {
    pinned_ = pair.key();
    return std::string("Delete ") + kLeft + pair.learned.heard + " \u2192 " + pair.learned.written + kRight + "?";
}

void DictionaryBook::confirmDelete(const std::string& id) {
    if (!WordList::remove(id)) Log::write("window: could not remove word " + id);
    rebuild();
}

void DictionaryBook::confirmForget(const Pair& pair) {
    std::string why;
    auto result = WordRules::forget(pair.learned.heard, pair.wordID, &why);
    const std::string said = "dictionary: forgot \"" + pair.learned.heard + "\" to \"" + pair.learned.written + "\"";
    if (!result)
        Log::write("window: could not forget a learned pair of word " + pair.wordID + ": " + why);
    else if (*result == WordRules::Forgot::nothing)
        Log::write("window: a learned pair of word " + pair.wordID + " was already gone");
    else if (*result == WordRules::Forgot::pair)
        Log::write(said + " in the window");
    else
        Log::write(said + " in the window, and the word Lumra added for it");
    rebuild();
}

void DictionaryBook::setLearning(bool on) {
    if (learning_.set) learning_.set(on);
    Log::write(std::string("window: learning from corrections ") + (learning() ? "on" : "off"));
}

}  // namespace lumra
