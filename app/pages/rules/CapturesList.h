#pragma once
// The captures list as values: rows grouped by day into cards, the day titles,
// the duration and facts texts, the search words, what typing starts and what
// the empty list says.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/rules/KeyStroke.h"

namespace lumra {

struct CapturesList {
    using Date = std::chrono::system_clock::time_point;

    enum class State { words, noWords, pending };
    enum class Slice { first, middle, last, only };

    // What a row of the list needs of a capture.
    struct Row {
        Date date{};
        double duration = 0;
        std::int64_t marks = 0;
        State state = State::words;
        std::string text;
    };

    struct Item {
        enum class Kind { heading, capture, space };
        Kind kind = Kind::space;
        std::string title;       // heading
        std::size_t capture = 0;  // capture: its place in the list given
        Slice slice = Slice::only;
        double height = 0;        // every kind: its row height
    };

    // The rows of the table for the kept captures, in order: per day a heading
    // (14-point spaces around it but none above the first), then the day's
    // captures as one card; a 16-point space at the end; nothing for no capture.
    // `dayOf` gives a capture's day (any number that is the same for one day).
    static std::vector<Item> items(const std::vector<Row>& rows, const std::vector<std::size_t>& kept,
                                   const std::function<std::int64_t(Date)>& dayOf,
                                   const std::function<std::string(Date)>& dayTitle);

    // The local calendar day of a date, as a day count.
    static std::int64_t localDay(Date date);
    // "Today", "Yesterday", the day and month, or the day, month and year.
    static std::string dayTitle(Date date, Date now);
    // The time of day in the user's locale ("jj:mm").
    static std::string time(Date date);
    // The day title, ", " and the time.
    static std::string title(Date date, Date now);

    // "1 sec" … "59 sec", "1 min", "2 min 5 sec", "1 hr", "1 hr 1 min". A
    // duration that is no finite number, or negative, counts as 0; a huge one
    // is held at 99 999 999 seconds.
    static std::string duration(double seconds);
    // The duration, then ", 1 mark" or ", N marks" when there are marks.
    static std::string facts(double seconds, std::int64_t marks);

    // The search text folded and split at white space and line breaks.
    static std::vector<std::string> searchWords(const std::string& text,
                                                const std::function<std::string(const std::string&)>& fold);

    // The words a row shows (the first 300 characters) and its spoken label.
    static std::string wordsShown(State state, const std::string& text);
    static std::string spokenLabel(const std::string& time, State state, const std::string& text,
                                   const std::string& facts);
    // A capture opens when it is not still being transcribed.
    static bool opens(State state) { return state != State::pending; }

    // A key typed on the page starts a search: the box shown, not already being
    // edited, no Control, Option or Command, and a letter or digit first.
    static bool startsSearch(const KeyStroke& key, bool searchShown, bool editing);

    // Page Up, Page Down, Home and End without modifiers move the list as in
    // any list; the search field keeps them while it is being edited.
    enum class Scroll { none, pageUp, pageDown, top, bottom };
    static Scroll scrollOf(const KeyStroke& key, bool editing);
    // The list's new offset for a scroll, within [lowest, highest].
    static int scrolled(Scroll scroll, int offset, int page, int lowest, int highest);

    // What the empty library says, from the start key ("off", "shortcut", others)
    // with the shortcut's display text or the key's title.
    static std::string emptyText(const std::string& holdKey, const std::string& shortcutDisplay,
                                 const std::string& keyTitle);

    // The row Tab lands on when nothing is selected: the first capture row from
    // the first visible one, else the first capture row; none when there is none.
    static std::optional<std::size_t> chooseFirst(const std::vector<Item>& items, long firstVisible);
};

}  // namespace lumra
