#include "app/startup/RecordingPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/startup/Timeline.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using json = nlohmann::json;
using lumra::testing::TempDir;
using lumra::testing::readFile;
using lumra::testing::writeFile;
namespace fs = std::filesystem;

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

json annotation(int n, bool withCropFile = true) {
    char id[8];
    std::snprintf(id, sizeof id, "a%02d", n);
    return json{{"id", id}, {"t", {n * 2.0, n * 2.0 + 1}}, {"crop", std::string("annotations/") + id + ".png"},
                {"app", "Editor"}, {"window", "notes.txt"}, {"text", ""}};
}

// A capture folder with a session.json and meta.json to edit per test.
struct Capture {
    TempDir dir;
    json session = {{"version", 1}, {"app", "Lumra 1.4"},
                    {"recording", {{"video", ""}, {"duration", 0}, {"width", 0}, {"height", 0}, {"startedAt", ""}}},
                    {"transcript", "transcript.json"}, {"annotations", json::array()}};
    json meta = {{"kind", "dictation"}, {"transcript", "done"}};

    Capture() { Timeline::setRowSource(nullptr); }
    ~Capture() { Timeline::setRowSource(nullptr); }

    void rows(std::vector<Timeline::Segment> rows) {
        Timeline::setRowSource([rows](const fs::path&) { return rows; });
    }
    void marks(int n, int withFiles) {
        for (int i = 1; i <= n; ++i) {
            session["annotations"].push_back(annotation(i));
            if (i <= withFiles) writeFile(dir / ("annotations/" + session["annotations"].back()["id"].get<std::string>() + ".png"), "png");
        }
    }
    std::optional<std::string> page() {
        writeFile(dir / "session.json", session.dump());
        writeFile(dir / "meta.json", meta.dump());
        return RecordingPage::render(dir.path());
    }
};

TEST(RecordingPage, NoPageWithoutARecording) {
    TempDir dir;
    EXPECT_FALSE(RecordingPage::render(dir.path()));
    EXPECT_FALSE(RecordingPage::write(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "index.html"));
    writeFile(dir / "session.json", R"({"app":"x"})");
    EXPECT_FALSE(RecordingPage::render(dir.path()));
    writeFile(dir / "session.json", R"({"recording":[]})");
    EXPECT_FALSE(RecordingPage::render(dir.path()));
    writeFile(dir / "session.json", R"({"recording":{}})");
    EXPECT_TRUE(RecordingPage::render(dir.path()));  // meta.json missing is fine
}

TEST(RecordingPage, MarksStripNeedsThreeCrops) {
    {
        Capture c;
        c.marks(2, 2);
        auto page = c.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(count(*page, "class=\"marks\""), 0);
        EXPECT_EQ(count(*page, "class=\"row mark\""), 2);
        EXPECT_NE(page->find("<span class=\"chip\">2 marks</span>"), std::string::npos);
    }
    {
        Capture c;
        c.marks(4, 3);  // the fourth crop file is missing
        auto page = c.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(count(*page, "class=\"tile\""), 3);
        EXPECT_EQ(count(*page, "class=\"still\""), 3);
        EXPECT_EQ(count(*page, "class=\"row mark\""), 4);  // its row and caption remain
        EXPECT_NE(page->find("<a class=\"tile\" href=\"#a01\"><div class=\"shot\"><img src=\"annotations/a01.png\" alt=\"\">"
                             "</div><div class=\"meta\"><span class=\"t\">0:02</span><span>Editor — notes.txt</span>"),
                  std::string::npos);
    }
}

TEST(RecordingPage, TranscriptStatus) {
    struct Row {
        const char* status;
        bool rows;
        const char* chip;   // "" for none
        const char* empty;  // "" when rows show
    };
    const Row table[] = {
        {"pending", false, "Transcribing", "Still writing the transcript. Reload in a minute."},
        {"done", true, "Transcript", ""},
        {"failed", false, "No transcript", "No transcript."},
        {"unsupported", false, "No transcript", "No transcript."},
        {"off", false, "", "No transcript."},
        {"skipped", false, "", "No transcript."},
    };
    for (const auto& r : table) {
        Capture c;
        c.meta["transcript"] = r.status;
        c.rows({{0, "Hello there."}, {4.5, "Second row."}});
        auto page = c.page();
        ASSERT_TRUE(page) << r.status;
        EXPECT_EQ(page->find("<p class=\"said\">Hello there.</p>") != std::string::npos, r.rows) << r.status;
        int chips = count(*page, "<span class=\"chip\">Transcri") + count(*page, "<span class=\"chip\">No transcript");
        EXPECT_EQ(chips, *r.chip ? 1 : 0) << r.status;
        if (*r.chip) {
            EXPECT_NE(page->find(std::string("<span class=\"chip\">") + r.chip + "</span>"), std::string::npos)
                << r.status;
        }
        if (*r.empty)
            EXPECT_NE(page->find(std::string("<p class=\"empty\">") + r.empty + "</p>"), std::string::npos) << r.status;
        else
            EXPECT_EQ(page->find("class=\"empty\""), std::string::npos);
    }
}

TEST(RecordingPage, RowsCarryTheirTimes) {
    Capture c;
    c.rows({{0, "One."}, {12.5, "Two."}});
    auto page = c.page();
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<div class=\"row\" data-t=\"0.0\"><button type=\"button\" class=\"t\" data-seek=\"0.0\">0:00"
                         "</button><p class=\"said\">One.</p></div>"),
              std::string::npos);
    EXPECT_NE(page->find("data-t=\"12.5\"><button type=\"button\" class=\"t\" data-seek=\"12.5\">0:13</button>"),
              std::string::npos);
}

TEST(RecordingPage, ChipsForSizeInkAndDuration) {
    struct Row {
        std::function<void(Capture&)> setup;
        std::vector<std::string> chips;
    };
    const Row table[] = {
        {[](Capture& c) { c.session["recording"]["duration"] = 59.5; }, {"1:00", "Voice", "Transcript"}},
        {[](Capture& c) { c.session["recording"]["duration"] = 0.4; }, {"0:00", "Voice", "Transcript"}},
        {[](Capture& c) { c.session["recording"].erase("duration"); c.meta["duration"] = 75; },
         {"1:15", "Voice", "Transcript"}},
        {[](Capture& c) { c.marks(3, 0); c.meta["ink"] = false; }, {"Voice", "3 marks", "Transcript"}},
        {[](Capture& c) { c.marks(1, 0); }, {"Voice and ink", "1 mark", "Transcript"}},
        {[](Capture& c) { c.meta["ink"] = true; }, {"Voice and ink", "Transcript"}},
        {[](Capture& c) {
             c.session["recording"]["video"] = "video.mp4";
             c.session["recording"]["width"] = 2880.9;
             c.session["recording"]["height"] = 1800;
             writeFile(c.dir / "video.mp4", "mp4");
         },
         {"Screen 2880×1800", "Transcript"}},
        {[](Capture& c) {  // named but missing on disk
             c.session["recording"]["video"] = "video.mp4";
             c.session["recording"]["width"] = 2880;
         },
         {"Voice", "Transcript"}},
        // Durations a page cannot show are clamped, never undefined.
        {[](Capture& c) { c.session["recording"]["duration"] = 1e300; }, {"1666666:39", "Voice", "Transcript"}},
        {[](Capture& c) { c.session["recording"]["duration"] = -5; }, {"Voice", "Transcript"}},
    };
    int i = 0;
    for (const auto& r : table) {
        Capture c;
        r.setup(c);
        auto page = c.page();
        ASSERT_TRUE(page) << i;
        std::string want;
        for (const auto& chip : r.chips) want += "<span class=\"chip\">" + chip + "</span>";
        EXPECT_NE(page->find("<div class=\"chips\">" + want + "</div>"), std::string::npos) << i << "\n" << *page;
        ++i;
    }
}

// session.json and meta.json are outside input read at launch: a deeply nested
// or oversized file, or one that is a link, gives no page instead of a crash.
TEST(RecordingPage, HostileFilesGiveNoPage) {
    const std::string deep = "{\"version\":1,\"annotations\":[" + std::string(300000, '[') + std::string(300000, ']') + "]}";
    {
        Capture c;
        c.marks(1, 1);
        ASSERT_TRUE(c.page());
        writeFile(c.dir / "session.json", deep);
        EXPECT_FALSE(RecordingPage::render(c.dir.path()));
        EXPECT_FALSE(RecordingPage::write(c.dir.path()));
    }
    {
        Capture c;
        ASSERT_TRUE(c.page());
        TempDir outside;
        writeFile(outside / "session.json", c.session.dump());
        fs::remove(c.dir / "session.json");
        fs::create_symlink(outside / "session.json", c.dir / "session.json");
        EXPECT_FALSE(RecordingPage::render(c.dir.path()));
    }
    {
        Capture c;
        ASSERT_TRUE(c.page());
        writeFile(c.dir / "session.json", c.session.dump() + std::string(17u << 20, ' '));
        EXPECT_FALSE(RecordingPage::render(c.dir.path()));
    }
}

TEST(RecordingPage, WidthBeyondIntegersGivesNoPage) {
    Capture c;
    c.session["recording"]["width"] = 1e300;
    EXPECT_FALSE(c.page());
}

TEST(RecordingPage, OutsideNamesNeverLeaveTheFolder) {
    TempDir outside;
    writeFile(outside / "x.m4a", "audio");
    writeFile(outside / "x.png", "png");
    Capture c;
    fs::create_symlink(outside / "x.m4a", c.dir / "linked.m4a");
    fs::create_symlink(outside / "x.png", c.dir / "linked.png");
    c.session["recording"]["video"] = "../" + outside.path().filename().string() + "/x.png";
    c.session["annotations"] = json::array({
        json{{"id", "a01"}, {"t", {1, 2}}, {"crop", "linked.png"}},
        json{{"id", "a02"}, {"t", {1, 2}}, {"crop", outside.path().string() + "/x.png"}},
        json{{"id", "a03"}, {"t", {1, 2}}, {"crop", "../x.png"}},
    });
    for (const std::string& audio : std::vector<std::string>{"linked.m4a", "../x.m4a", outside.path().string() + "/x.m4a"}) {
        c.meta["audioFile"] = audio;
        auto page = c.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->find("<audio"), std::string::npos) << audio;
        EXPECT_EQ(page->find("<video"), std::string::npos);
        EXPECT_EQ(page->find("<img"), std::string::npos);
    }
}

TEST(RecordingPage, NamesAreEncodedAndTextsEscaped) {
    Capture c;
    std::string crop = "annotations/a 1\"><script>.png";
    writeFile(c.dir / crop, "png");
    writeFile(c.dir / "take one.m4a", "m4a");
    c.meta["audioFile"] = "take one.m4a";
    c.meta["app"] = "A&B <Co>";
    c.session["annotations"] = json::array({json{{"id", "a01\"x"}, {"t", {1, 2}}, {"crop", crop},
                                                 {"app", "It's"}, {"window", "It's"}, {"text", "line 1\n<b>"}}});
    c.rows({{0, "Fish & \"chips\" <now>"}});
    auto page = c.page();
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<img src=\"annotations/a%201%22%3E%3Cscript%3E.png\" alt=\"\">"), std::string::npos);
    EXPECT_NE(page->find("<audio id=\"audio\" src=\"take%20one.m4a\" preload=\"metadata\"></audio>"), std::string::npos);
    EXPECT_NE(page->find("Fish &amp; &quot;chips&quot; &lt;now&gt;"), std::string::npos);
    EXPECT_NE(page->find("id=\"a01&quot;x\""), std::string::npos);
    EXPECT_NE(page->find("<span>It&#39;s</span></div>"), std::string::npos);  // window equals app: app only
    EXPECT_NE(page->find("<div class=\"ocr-t\">line 1\n&lt;b&gt;</div>"), std::string::npos);
    EXPECT_NE(page->find("<span>Made with A&amp;B &lt;Co&gt;</span>"), std::string::npos);
    EXPECT_EQ(page->find("<script>.png"), std::string::npos);
}

// The page title is local time; pin the zone for the test and put it back.
struct UtcZone {
    std::optional<std::string> saved;
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) saved = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(RecordingPage, TitleAndFooter) {
    UtcZone utc;
    Capture c;
    c.session["recording"]["startedAt"] = "2026-03-07T14:05:09Z";
    auto page = c.page();
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>7 Mar 2026, 14:05</title>"), std::string::npos);
    EXPECT_NE(page->find("<h1>7 Mar 2026, 14:05</h1>"), std::string::npos);
    EXPECT_EQ(RecordingPage::formatDate("2026-03-07T14:05:09.250Z"), "7 Mar 2026, 14:05");
    EXPECT_EQ(RecordingPage::formatDate("yesterday"), "yesterday");
    EXPECT_EQ(RecordingPage::formatDate(""), "");

    Capture bare;
    bare.session["recording"].erase("startedAt");
    page = bare.page();
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title></title>"), std::string::npos);
    EXPECT_NE(page->find("<span>Made with Lumra 1.4</span>"), std::string::npos);
}

TEST(RecordingPage, WriteIsWhole) {
    Capture c;
    c.page();
    EXPECT_TRUE(RecordingPage::write(c.dir.path()));
    std::string html = readFile(c.dir / "index.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("</html>"), std::string::npos);
}

TEST(RecordingPage, ClockAndEsc) {
    struct Row {
        double s;
        const char* want;
    };
    const Row rows[] = {{0, "0:00"}, {75, "1:15"}, {3600, "60:00"}, {59.5, "1:00"}, {0.4, "0:00"}, {-3, "0:00"},
                        {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
                        {1e300, "1666666:39"}};
    for (const auto& r : rows) EXPECT_EQ(RecordingPage::clock(r.s), r.want) << r.s;
    EXPECT_EQ(RecordingPage::esc("a&<>\"'é"), "a&amp;&lt;&gt;&quot;&#39;é");
}

}  // namespace
}  // namespace lumra
