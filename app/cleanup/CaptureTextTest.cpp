#include "app/cleanup/CaptureText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/cleanup/Rows.h"
#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"
#include "app/startup/InternetDate.h"
#include "tests/support/TempDir.h"

namespace lumra::Cleanup {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CaptureTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(dict_ / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
        folder_ = dir_ / "2026-03-14 09.26.53.lumra";
        fs::create_directories(folder_);
    }
    void put(const char* name, const std::string& content) { testing::writeFile(folder_ / name, content); }
    json read(const char* name) { return json::parse(testing::readFile(folder_ / name)); }
    void transcript(const json& segments, const std::string& text = "", std::optional<std::string> locale = {}) {
        json t = {{"text", text}, {"segments", segments}};
        if (locale) t["locale"] = *locale;
        put("transcript.json", t.dump());
    }

    testing::TempDir dict_;
    testing::TempDir dir_;
    fs::path folder_;
};

TEST_F(CaptureTextTest, DeliveredRecord) {
    auto at = *InternetDate::read("2026-03-14T09:26:53Z");
    auto traced = Cleanup::traced("um so yes", std::nullopt, true);
    ASSERT_TRUE(writeDelivered(traced.text, folder_, std::nullopt, traced.edits, true, at));
    json on = read(deliveredFile);
    EXPECT_EQ(on, (json{{"version", 1},
                        {"text", "So yes"},
                        {"cleanup", "fillers-3,correct-2,dictionary-2"},
                        {"at", "2026-03-14T09:26:53Z"},
                        {"edits", json::array({{{"kind", "filler"}, {"heard", "um"}, {"written", ""}}})}}));

    ASSERT_TRUE(writeDelivered("um so yes", folder_, std::string("en_GB"), std::vector<Edit>{}, false, at));
    json off = read(deliveredFile);
    EXPECT_EQ(off["cleanupOff"], true);
    EXPECT_EQ(off["locale"], "en_GB");
    EXPECT_EQ(off["edits"], json::array());

    ASSERT_TRUE(writeDelivered("x", folder_, std::nullopt, std::nullopt, true, at));
    EXPECT_FALSE(read(deliveredFile).contains("edits"));
    EXPECT_FALSE(read(deliveredFile).contains("cleanupOff"));

    std::string why;
    EXPECT_FALSE(writeDelivered("x", dir_ / "gone", std::nullopt, std::nullopt, true, at, &why));
    EXPECT_FALSE(why.empty());
}

TEST_F(CaptureTextTest, ShapeRecordAndShapedText) {
    ASSERT_TRUE(writeShape(std::string("Shaped."), std::string("m1"), 812, true, std::nullopt, folder_));
    EXPECT_EQ(read(shapeFile), (json{{"accepted", true}, {"ms", 812}, {"text", "Shaped."}, {"model", "m1"}}));
    EXPECT_EQ(shapedText(folder_), "Shaped.");

    struct Case {
        const char* shape;    // nullptr: no shape.json
        const char* concise;  // nullptr: no concise.json
        std::optional<std::string> shaped;
    };
    const Case cases[] = {
        {R"({"accepted": true, "text": "  \n "})", nullptr, std::nullopt},
        {R"({"accepted": false, "text": "no"})", nullptr, std::nullopt},
        {R"({"accepted": true, "text": " kept as is "})", nullptr, " kept as is "},
        {nullptr, R"({"accepted": true, "text": "older"})", "older"},
        {"not json", R"({"accepted": true, "text": "older"})", std::nullopt},
        {R"({"accepted": "yes", "text": "x"})", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(folder_ / shapeFile);
        fs::remove(folder_ / olderShapeFile);
        if (c.shape) put(shapeFile, c.shape);
        if (c.concise) put(olderShapeFile, c.concise);
        EXPECT_EQ(shapedText(folder_), c.shaped) << (c.shape ? c.shape : "-");
    }
}

TEST_F(CaptureTextTest, DeliveredAndPastedText) {
    EXPECT_EQ(deliveredText(folder_), "");
    transcript(json::array(), "um the plan, uh, works");
    // No delivered.json: the transcript cleaned now, whatever the take's switch was.
    EXPECT_EQ(deliveredText(folder_), "The plan, works");
    put(deliveredFile, R"({"version": 1, "text": ""})");
    EXPECT_EQ(deliveredText(folder_), "");
    put(deliveredFile, R"({"version": 1, "text": "Delivered."})");
    EXPECT_EQ(pastedText(folder_), "Delivered.");
    put(shapeFile, R"({"accepted": true, "ms": 1, "text": "Shaped."})");
    EXPECT_EQ(pastedText(folder_), "Shaped.");
    fs::remove(folder_ / shapeFile);
    put("meta.json", R"({"kind": "peer_note"})");
    EXPECT_TRUE(isNote(folder_));
    EXPECT_EQ(deliveredText(folder_), "um the plan, uh, works");
}

TEST_F(CaptureTextTest, HeardIsLenient) {
    put("transcript.json", R"({"text": 5, "segments": [{"start": "1", "end": 2, "text": "a"}], "locale": 7})");
    auto h = heard(folder_);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->text, "");
    EXPECT_FALSE(h->locale);
    ASSERT_EQ(h->segments.size(), 1u);
    EXPECT_EQ(h->segments[0], (Segment{0, 2, "a"}));
    put("transcript.json", R"({"text": "t", "segments": [{"start": 1, "end": 2.5, "text": 3}, "odd"]})");
    EXPECT_TRUE(heard(folder_)->segments.empty());
    put("transcript.json", "[]");
    EXPECT_FALSE(heard(folder_));
}

TEST_F(CaptureTextTest, RowsOnTheHeardClock) {
    std::vector<Segment> two{{0, 2, "so um the plan"}, {2, 3, "is ready"}};
    EXPECT_EQ(rows(two, std::string("So the plan is ready."), std::nullopt),
              (std::vector<Row>{{0, 2, "So the plan"}, {2, 3, "Is ready."}}));
    std::vector<Segment> firstThen{{0, 1, "first"}, {1, 2, "then"}};
    EXPECT_EQ(rows(firstThen, std::string("first, then"), std::nullopt),
              (std::vector<Row>{{0, 1, "First."}, {1, 2, "Then"}}));
    // Nothing pairs: spread over all heard words in proportion.
    std::vector<Segment> spread{{0, 1, "a b"}, {1, 2, "c d"}};
    EXPECT_EQ(rows(spread, std::string("w x y z"), std::nullopt),
              (std::vector<Row>{{0, 1, "W x"}, {1, 2, "Y z"}}));
    // Before the first anchor with no heard word before it: the anchor's segment.
    std::vector<Segment> lead{{0, 1, "alpha"}, {1, 2, "beta"}};
    EXPECT_EQ(rows(lead, std::string("new alpha beta"), std::nullopt),
              (std::vector<Row>{{0, 1, "New alpha"}, {1, 2, "Beta"}}));
    // Punctuation alone never pairs; curly and straight apostrophes and trailing marks do.
    std::vector<Segment> marks{{0, 1, "don’t -"}, {1, 2, "Paris,"}};
    EXPECT_EQ(rows(marks, std::string("don't - paris"), std::nullopt),
              (std::vector<Row>{{0, 1, "Don't -"}, {1, 2, "Paris"}}));
    // No delivered text: the segments are joined and cleaned.
    EXPECT_EQ(rows(two, std::nullopt, std::nullopt), (std::vector<Row>{{0, 2, "So the plan"}, {2, 3, "Is ready"}}));
    EXPECT_TRUE(rows(two, std::string(""), std::nullopt).empty());
    EXPECT_EQ(rows({}, std::string("just text"), std::nullopt), (std::vector<Row>{{0, 0, "Just text"}}));
    EXPECT_EQ(rows({{4, 5, "  "}}, std::string("words"), std::nullopt), (std::vector<Row>{{4, 5, "Words"}}));
}

TEST_F(CaptureTextTest, RowsOfAFolder) {
    EXPECT_TRUE(rows(folder_).empty());
    transcript(json::array(), "um text without segments");
    EXPECT_EQ(rows(folder_), (std::vector<Row>{{0, 0, "Text without segments"}}));
    transcript(json::array({{{"start", 0}, {"end", 1}, {"text", " a b "}}, {{"start", 1}, {"end", 2}, {"text", " "}}}));
    put(deliveredFile, R"({"text": ""})");
    EXPECT_TRUE(rows(folder_).empty());
    put("meta.json", R"({"kind": "peer_note"})");
    EXPECT_EQ(rows(folder_), (std::vector<Row>{{0, 1, " a b "}}));
}

}  // namespace
}  // namespace lumra::Cleanup
