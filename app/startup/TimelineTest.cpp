#include "app/startup/Timeline.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using json = nlohmann::json;
using Item = Timeline::Item;

json mark(const char* id, double t) { return json{{"id", id}, {"t", {t, t + 1}}, {"crop", std::string(id) + ".png"}}; }

std::vector<std::string> order(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == Item::Kind::said ? i.text : i.id);
    return out;
}

TEST(Timeline, MarksStandAfterTheRowTheyWereDrawnIn) {
    struct Case {
        const char* name;
        std::vector<Timeline::Segment> rows;
        json annotations;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"no rows, two marks by time", {}, json{mark("b", 5), mark("a", 2)}, {"a", "b"}},
        {"half a millisecond early still counts", {{0, "one"}, {10, "two"}}, json{mark("m", 9.9995)},
         {"one", "two", "m"}},
        {"two milliseconds early does not", {{0, "one"}, {10, "two"}}, json{mark("m", 9.998)}, {"one", "m", "two"}},
        {"rows out of time order: last row in list order", {{0, "one"}, {20, "two"}, {5, "three"}},
         json{mark("m", 6)}, {"one", "two", "three", "m"}},
        {"before the first row", {{3, "one"}}, json{mark("m", 1)}, {"m", "one"}},
        {"equal times keep annotation order", {{0, "one"}}, json{mark("x", 2), mark("y", 2)}, {"one", "x", "y"}},
        {"several marks after one row by time", {{0, "one"}, {50, "two"}}, json{mark("late", 8), mark("early", 4)},
         {"one", "early", "late", "two"}},
    };
    for (const auto& c : cases) EXPECT_EQ(order(Timeline::merge(c.rows, c.annotations)), c.want) << c.name;
}

TEST(Timeline, AnnotationWithoutTimeCountsAsZero) {
    json noT = json::array({json{{"id", "m"}}});
    EXPECT_EQ(order(Timeline::merge({{0.0005, "one"}}, noT)), (std::vector<std::string>{"one", "m"}));
    EXPECT_EQ(order(Timeline::merge({{0.5, "one"}}, noT)), (std::vector<std::string>{"m", "one"}));
    auto items = Timeline::merge({}, json::array({json{{"t", "soon"}, {"crop", 3}}, 7}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], Item::mark(0, "", "", 0));
    EXPECT_EQ(items[1], Item::mark(0, "", "", 1));
}

TEST(Timeline, StatusWithoutWordsGivesNoRows) {
    Timeline::setRowSource([](const std::filesystem::path&) {
        return std::vector<Timeline::Segment>{{0, "hello"}};
    });
    for (const char* status : {"pending", "failed", "unsupported", "off", "skipped"})
        EXPECT_TRUE(Timeline::segments("/x", status).empty()) << status;
    EXPECT_EQ(Timeline::segments("/x", "done").size(), 1u);
    EXPECT_EQ(Timeline::segments("/x", "").size(), 1u);
    Timeline::setRowSource(nullptr);
    EXPECT_TRUE(Timeline::segments("/x", "done").empty());
}

}  // namespace
}  // namespace lumra
