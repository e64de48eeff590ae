#include <gtest/gtest.h>

#include "app/shaping/Shape.h"

namespace lumra {
namespace {

std::string words(int n, const char* w = "word") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
    return s;
}

struct Case {
    std::string input;
    std::string output;
    std::optional<std::string> reason;
    std::vector<std::string> dictionary = {};
};

TEST(ShapeAccept, EachRejectionWord) {
    const Case cases[] = {
        {"send the report today", " \n\t ", "empty"},
        {"send the report today", "42 !!", "empty"},
        {words(10), words(11), "longer"},
        {words(10), words(10), std::nullopt},
        {words(30), words(6), std::nullopt},
        {words(30), words(5), "shorter"},
        {words(29), "word", std::nullopt},
        {"we meet at twenty-one hours", "We meet at 21 hours.", std::nullopt},
        {"call me at 007 please", "Call me at 7 please.", std::nullopt},
        {"the first item is milk", "The 1st item is milk.", std::nullopt},
        {"buy milk eggs and bread", "Buy:\n1. milk\n2. eggs\n3. bread", std::nullopt},
        {"buy milk eggs and bread", "Buy:\n1. milk\n3. eggs and bread", "number"},
        {"buy milk and eggs today", "Buy 3 milk and eggs today.", "number"},
        {"ask paris about it today", "Ask Paris about it today.", std::nullopt},
        {"ask her about it today", "Ask Paris about it today.", "name"},
        {"ask her about it today. Paris is nice", "Ask her about it. Paris is nice.", std::nullopt},
        {"ask her about it today please", "Ask her about it.\nParis", std::nullopt},
        {"so i think i'm late today", "So I think I'm late today.", std::nullopt},
        {"so i think I\u2019m late today", "So I think I\u2019M late.", std::nullopt},
        {"tell anna the plan now", "Tell Anna's team the plan.", std::nullopt},
        {"tell anna the plan now", "Tell Anna\u2019s plan now.", std::nullopt},
        {"send it to the team", "Send it to kubernetes team.", "name", {"Kubernetes"}},
        {"send it to kubernetes team", "Send it to Kubernetes team.", std::nullopt, {"Kubernetes"}},
        {"send it to the bigkube team", "Send it to the bigkube team.", std::nullopt, {"kube"}},
        {"send the files over now", "Send our files over now.", "we"},
        {"send the files over now", "Let's send the files.", "we"},
        {"send us the files over now", "Send our files over now.", std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(Shape::accept(c.input, c.output, c.dictionary), c.reason) << c.input << " -> " << c.output;
}

TEST(ShapeAccept, LanguageOfShortTexts) {
    struct Case {
        const char* text;
        std::optional<std::string> code;
    } cases[] = {
        {"Please send me the report by Friday so I can read it over the weekend.", "en"},
        {"Envoie-moi le rapport avant vendredi pour que je puisse le lire ce week-end.", "fr"},
        {"Schick mir den Bericht bis Freitag, damit ich ihn am Wochenende lesen kann.", "de"},
        {"Envíame el informe antes del viernes para que pueda leerlo el fin de semana.", "es"},
        // Both written forms of Norwegian count as one language.
        {"Send meg rapporten innen fredag slik at jeg kan lese den i helgen.", "nb"},
        {"Send meg rapporten innan fredag slik at eg kan lese han i helga.", "nb"},
        {"Stuur me het rapport voor vrijdag zodat ik het in het weekend kan lezen.", "nl"},
        // Two languages, neither with nine tenths of the text.
        {"I think we should move the meeting to Thursday afternoon because half of the team is travelling on "
         "Wednesday and cannot join. Je pense que nous devrions déplacer la réunion à jeudi après-midi parce que "
         "la moitié de l'équipe voyage mercredi et ne peut pas venir.",
         std::nullopt},
        {"Ich denke, wir sollten das Treffen verschieben, weil das halbe Team am Mittwoch reist. Creo que deberíamos "
         "mover la reunión porque la mitad del equipo viaja el miércoles.",
         std::nullopt},
        // Too little to tell.
        {"Hello there", std::nullopt},
        {"ok", std::nullopt},
        {"the the the", std::nullopt},
        {"", std::nullopt},
        {"12 34 56 !!", std::nullopt},
        {"\xff\xfe not text", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Shape::language(c.text), c.code) << c.text;
}

TEST(ShapeAccept, LanguageOnlyFromSixWordsAndWhenSure) {
    // Ten words of English, answered in other languages and in English.
    const std::string en = "please send the quarterly report to the whole team today";
    ASSERT_EQ(Shape::wordCount(en), 10);
    struct Case {
        const char* output;
        std::optional<std::string> reason;
    } cases[] = {
        {"Envoyez le rapport trimestriel à toute l'équipe aujourd'hui.", "language"},
        {"Send kvartalsrapporten til hele teamet i dag, takk.", "language"},
        {"Bitte schicken Sie den Quartalsbericht heute an das Team.", "language"},
        {"Please send the quarterly report to the whole team today.", std::nullopt},
        {"Send the quarterly report to the team today, please.", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Shape::accept(en, c.output, {}), c.reason) << c.output;
    // A plain English answer is never taken for a neighbouring language.
    EXPECT_EQ(Shape::accept("okay so the new build is broken can you check the logs",
                            "The new build is broken. Can you check the logs?", {}),
              std::nullopt);
    // Below six input words the language is not looked at.
    EXPECT_EQ(Shape::accept("send it to them now", "schicken sie es jetzt", {}), std::nullopt);
    // An input the identifier cannot place never rejects.
    EXPECT_EQ(Shape::accept("ok ok ok ok ok ok ok ok", "bitte schicken sie den bericht heute.", {}), std::nullopt);
}

TEST(ShapeAccept, NumbersList) {
    struct N {
        const char* text;
        std::vector<std::string> numbers;
    } cases[] = {
        {"twenty-one", {"21"}},
        {"twenty one", {"21"}},
        {"twenty  one", {"20", "1"}},
        {"twenty first", {"20", "1"}},
        {"twenty ten", {"20", "10"}},
        {"007 and 000", {"7", "0"}},
        {"Thirty-Five cats, 3.5 dogs", {"35", "3", "5"}},
        {"the 1st of may", {"1"}},
        {"nothing here", {}},
    };
    for (auto& c : cases) EXPECT_EQ(Shape::numbersList(c.text), c.numbers) << c.text;
}

TEST(ShapeAccept, Capitalised) {
    EXPECT_EQ(Shape::capitalised("Hello Anna. Then Bob came"), (std::vector<std::string>{"Anna.", "Bob"}));
    EXPECT_EQ(Shape::capitalised("see \u201CParis\u201D now"), (std::vector<std::string>{"Paris\u201D"}));
    EXPECT_EQ(Shape::capitalised("one\nTwo three Four"), (std::vector<std::string>{"Four"}));
    EXPECT_EQ(Shape::capitalised("say I'm here and I\u2019ll go"), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::capitalised("it is 42 Then more"), (std::vector<std::string>{"Then"}));
    EXPECT_EQ(Shape::capitalised("done. 42 Then"), (std::vector<std::string>{}));
}

TEST(ShapeAccept, Names) {
    std::vector<std::string> dict = {"Zoë", "New  York", "kube", "", "Zoë"};
    EXPECT_EQ(Shape::names("I met zoe in new york", dict), (std::vector<std::string>{"Zoë", "New York"}));
    EXPECT_EQ(Shape::names("bigkube runs", dict), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::names("a kube, b", dict), (std::vector<std::string>{"kube"}));
    EXPECT_EQ(Shape::names("anything", {}), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::names("c++ rocks", {"C++", "a.b"}), (std::vector<std::string>{"C++"}));
    EXPECT_EQ(Shape::names("axb", {"a.b"}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace lumra
