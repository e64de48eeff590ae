#pragma once
// What the dictionary page lists and how its edits go, apart from the views:
// the two tabs (the pairs learned after pastes, the user's own words), the one
// inline editor for adding or editing a word, the row kept lit while its
// delete question is open, and every change written through the word list and
// the rules store. Main thread only; the stores do their own locking.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"

namespace lumra {

class DictionaryBook {
public:
    enum class Tab { autoLearned = 0, manual = 1 };

    struct Editing {
        bool adding = false;
        std::string id;  // the word being edited when not adding
        bool operator==(const Editing&) const = default;
        static Editing add() { return {true, {}}; }
        static Editing word(std::string id) { return {false, std::move(id)}; }
    };

    struct Pair {
        std::string wordID;
        WordRules::Learned learned;
        bool operator==(const Pair&) const = default;
        // Names the row: the word id, a line feed, what was heard.
        std::string key() const { return wordID + "\n" + learned.heard; }
    };

    // One line of the list as the page shows it.
    struct Row {
        std::string key;            // word id, or a pair's key
        std::string name;           // the accessibility name
        std::string dimmed;         // drawn dimmed first ("heard  →  "), may be empty
        std::string title;          // drawn in white
        bool editable = false;
        bool editor = false;        // the inline editor stands here
        std::optional<Pair> pair;   // on the learned tab
    };

    // The learning switch's setting.
    struct Learning {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    explicit DictionaryBook(Learning learning);

    // Reloads the stores and makes the rows of the tab shown.
    void rebuild();

    Tab tab() const { return tab_; }
    const std::optional<Editing>& editing() const { return editing_; }
    const std::vector<WordList::Word>& words() const { return words_; }
    const std::vector<Pair>& pairs() const { return pairs_; }
    const std::vector<Row>& rows() const { return rows_; }
    const std::optional<std::string>& pinned() const { return pinned_; }
    bool learning() const { return learning_.get ? learning_.get() : true; }
    std::vector<std::string> shownIDs() const;

    // Each returns whether the rows must be redrawn.
    bool show(Tab tab, const std::string& typed);
    bool startAdding(const std::string& typed);
    bool startEditing(const std::string& id, const std::string& typed);
    // save: the typed text is written (add or edit); else dropped. A write the
    // store refuses keeps the editor open with the text and a short hint.
    bool endEdit(bool save, const std::string& typed);
    // Why the last save was refused; none while nothing was refused.
    const std::optional<std::string>& hint() const { return hint_; }
    // Esc: drops an edit; false when nothing was edited.
    bool takeEsc();

    // The delete questions: the message to ask, or none when there is nothing to ask about.
    std::optional<std::string> askDelete(const std::string& id);
    std::optional<std::string> askForget(const Pair& pair);
    void unpin() { pinned_.reset(); }
    // Confirmed answers: the change is written (and logged); then rebuild.
    void confirmDelete(const std::string& id);
    void confirmForget(const Pair& pair);
    void setLearning(bool on);

    // The pairs learned for these words, newest first.
    static std::vector<Pair> learnedPairs(const std::vector<WordList::Word>& words, const WordRules::Rules& rules);
    // The text the editor opens with for a word, or none.
    std::optional<std::string> textOf(const std::string& id) const;

private:
    Learning learning_;
    Tab tab_ = Tab::autoLearned;
    std::optional<Editing> editing_;
    std::vector<WordList::Word> words_;
    std::vector<Pair> pairs_;
    std::vector<Row> rows_;
    std::optional<std::string> pinned_;
    std::optional<std::string> hint_;
};

}  // namespace lumra
