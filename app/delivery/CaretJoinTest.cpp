#include "app/delivery/CaretJoin.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/text/Unicode.h"

namespace lumra {
namespace {

TEST(CaretJoinTest, WordsInsertedAtTheCaretJoinTheTextAroundItAsAPersonWouldWriteThem) {
    struct Case {
        std::optional<std::u16string> before;
        std::string words;
        std::optional<std::u16string> after;
        std::string pasted;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        // Nothing readable: the words as they are.
        {none, "Go forward ten meters.", none, "Go forward ten meters."},
        {none, "Go forward ten meters.", u". He", "Go forward ten meters"},
        // The start of the field, of a line, of a sentence: capitals stay.
        {u"", "Go forward.", u"", "Go forward."},
        {u"Stop.\n", "Go forward.", u"", "Go forward."},
        {u"Stop. ", "Go forward.", u"", "Go forward."},
        {u"Stop!", "Go forward.", u"", " Go forward."},
        {u"he said.\" ", "Go on.", u"", "Go on."},
        // Inside a sentence: no capital, one space where the words would run on.
        {u"We should ", "Go forward ten meters.", u"", "go forward ten meters."},
        {u"Then: we", "Go forward ten meters.", u"", " go forward ten meters."},
        {u"one, ", "Two.", none, "two."},
        {u"and then ", "A dog.", u"", "a dog."},
        // ... except for names, "I", and words spelled with inner capitals.
        {u"Dear ", "John", u"", "John"},
        {u"Mr ", "Dashwood came.", u"", "Dashwood came."},
        {u"so ", "I think so.", u"", "I think so."},
        {u"so ", "I'm in.", u"", "I'm in."},
        {u"with ", "NASA data.", u"", "NASA data."},
        {u"my ", "iPhone.", u"", "iPhone."},
        // A mark already after the caret: no second full stop.
        {u"frightening", "It was.", u". He", " it was"},
        {u"it was ", "Frightening.", u". He", "frightening"},
        {u"it was ", "Frightening.", u", he said", "frightening"},
        {u"Stop. ", "Wait.", u"? No", "Wait"},
        // A sentence going on after the caret: no full stop, a space before it.
        {u"We should ", "Go quickly.", u"forward", "go quickly "},
        {u"We should go", "Quickly.", u" forward.", " quickly"},
        {u"buy ", "Ten.", u"9 apples", "ten "},
        // A new sentence after the caret keeps the full stop.
        {u"", "Stop here.", u"Then go.", "Stop here. "},
        {u"Stop. ", "Wait here.", u" Then go.", "Wait here."},
        // An ellipsis, a question, words without a stop: as they are.
        {u"so ", "Well...", u", no", "well..."},
        {u"so ", "Really?", u". No", "really?"},
        {u"so ", "Well", u". No", "well"},
        {u"", "", u"", ""},
    };
    const std::set<std::string> names{"John", "Dashwood", "I"};
    const CaretJoin::KeepsCapital keeps = [&](std::string_view w) { return names.count(std::string(w)) > 0; };
    for (const auto& c : cases) {
        EXPECT_EQ(CaretJoin::fit(c.before, c.words, c.after, keeps), c.pasted)
            << (c.before ? text::toUtf8(*c.before) : std::string("<unreadable>")) << " | " << c.words << " | "
            << (c.after ? text::toUtf8(*c.after) : std::string("<unreadable>"));
    }
}

TEST(CaretJoinTest, WithoutTheWordListNoCapitalChanges) {
    EXPECT_EQ(CaretJoin::fit(u"We should ", "Go forward.", u"", nullptr), "Go forward.");
    EXPECT_EQ(CaretJoin::fit(u"We should", "Go forward.", u". He", nullptr), " Go forward");
}

}  // namespace
}  // namespace lumra
