#include "app/session/SessionManifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/startup/Log.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using lumra::testing::ScopedHome;
using lumra::testing::TempDir;
using lumra::testing::readFile;
using lumra::testing::writeFile;
namespace fs = std::filesystem;

SessionManifest dictation() {
    SessionManifest m;
    m.app = "Lumra 1.4";
    m.recording.duration = 12.3456;
    m.recording.startedAt = "2026-03-01T09:15:02Z";
    return m;
}

SessionAnnotation mark() {
    SessionAnnotation a;
    a.id = "a01";
    a.t = {0, 1.5};
    a.color = "#FF0000";
    a.bbox = {10, 20, 30, 40};
    a.app = "Editor";
    a.window = "say \"hi\"\\\t\x07 café 👍";
    a.crop = "annotations/a01.png";
    a.clean = "annotations/a01-clean.png";
    return a;
}

TEST(SessionManifest, BaseFileLayout) {
    const std::string want =
        "{\n"
        "  \"version\": 1,\n"
        "  \"app\": \"Lumra 1.4\",\n"
        "  \"recording\": {\n"
        "    \"video\": \"\",\n"
        "    \"duration\": 12.346,\n"
        "    \"width\": 0,\n"
        "    \"height\": 0,\n"
        "    \"startedAt\": \"2026-03-01T09:15:02Z\"\n"
        "  },\n"
        "  \"transcript\": \"transcript.json\",\n"
        "  \"annotations\": []\n"
        "}";
    std::string got = dictation().render();
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 12);  // thirteen lines, no final newline
}

TEST(SessionManifest, AnnotationLayoutAndOptionalKeys) {
    auto m = dictation();
    m.annotations.push_back(mark());
    auto second = mark();
    second.id = "a02";
    second.sentence = "Look here.";
    second.text = "OK";
    second.windowShot = "annotations/a02-window.jpg";
    second.size = std::vector<std::int64_t>{800, 600};
    m.annotations.push_back(second);
    std::string text = m.render();
    const std::string first =
        "    {\n"
        "      \"id\": \"a01\",\n"
        "      \"t\": [0, 1.5],\n"
        "      \"stroke\": \"freehand\",\n"
        "      \"color\": \"#FF0000\",\n"
        "      \"bbox\": [10, 20, 30, 40],\n"
        "      \"said\": \"\",\n"
        "      \"text\": \"\",\n"
        "      \"app\": \"Editor\",\n"
        "      \"window\": \"say \\\"hi\\\"\\\\\\t\\u0007 café 👍\",\n"
        "      \"crop\": \"annotations/a01.png\",\n"
        "      \"clean\": \"annotations/a01-clean.png\",\n"
        "      \"strokes\": 1\n"
        "    },\n";
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find("      \"said\": \"\",\n      \"sentence\": \"Look here.\",\n      \"text\": \"OK\","),
              std::string::npos);
    EXPECT_NE(text.find("      \"strokes\": 1,\n      \"windowShot\": \"annotations/a02-window.jpg\",\n"
                        "      \"size\": [800, 600]\n    }\n  ]\n}"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"screen\""), std::string::npos);
}

TEST(SessionManifest, RoundTripGivesTheSameBytes) {
    TempDir dir;
    auto m = dictation();
    m.annotations.push_back(mark());
    std::error_code ec;
    ASSERT_TRUE(m.write(dir.path(), ec)) << ec.message();
    std::string bytes = readFile(dir / "session.json");
    auto back = SessionManifest::read(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->annotations.at(0).text, std::optional<std::string>(""));  // absent is written as ""
    EXPECT_EQ(back->annotations.at(0).window, m.annotations[0].window);
    TempDir again;
    ASSERT_TRUE(back->write(again.path(), ec));
    EXPECT_EQ(readFile(again / "session.json"), bytes);
}

TEST(SessionManifest, ReaderRefusesWhatIsNotTheFormat) {
    auto withMark = [](const std::string& edit) {
        auto m = dictation();
        m.annotations.push_back(mark());
        nlohmann::json j = nlohmann::json::parse(m.render());
        if (edit == "no crop") j["annotations"][0].erase("crop");
        if (edit == "null app") j["annotations"][0]["app"] = nullptr;
        if (edit == "fraction") j["annotations"][0]["strokes"] = 1.5;
        if (edit == "string width") j["recording"]["width"] = "0";
        if (edit == "extra") j["annotations"][0]["extra"] = 1;
        if (edit == "whole float") j["recording"]["width"] = 3.0;
        if (edit == "long t") j["annotations"][0]["t"] = {1, 2, 3};
        if (edit == "null sentence") j["annotations"][0]["sentence"] = nullptr;
        if (edit == "no recording") j.erase("recording");
        return SessionManifest::decode(j.dump());
    };
    EXPECT_FALSE(withMark("no crop"));
    EXPECT_FALSE(withMark("null app"));
    EXPECT_FALSE(withMark("fraction"));
    EXPECT_FALSE(withMark("string width"));
    EXPECT_FALSE(withMark("no recording"));
    EXPECT_TRUE(withMark("extra"));
    EXPECT_TRUE(withMark("whole float"));
    EXPECT_TRUE(withMark("long t"));
    EXPECT_TRUE(withMark("null sentence"));
    EXPECT_FALSE(SessionManifest::decode("[1]"));
    EXPECT_FALSE(SessionManifest::decode("{"));
    TempDir dir;
    EXPECT_FALSE(SessionManifest::read(dir.path()));
}

TEST(SessionManifest, NonFiniteNumbersKeepTheFileValid) {
    ScopedHome home;
    auto m = dictation();
    m.recording.duration = std::nan("");
    auto a = mark();
    a.t = {std::numeric_limits<double>::infinity(), 1};
    m.annotations.push_back(a);
    auto back = SessionManifest::decode(m.render());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recording.duration, 0);
    EXPECT_EQ(back->annotations[0].t, (std::vector<double>{0, 1}));
}

TEST(SessionManifest, BaseFromMeta) {
    nlohmann::json meta = {{"kind", "dictation"}, {"held", true}, {"app", "Lumra 1.4"}, {"duration", 4.25},
                           {"startedAt", "2026-03-01T09:15:02Z"}};
    auto m = SessionManifest::base(meta, "NOW");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->app, "Lumra 1.4");
    EXPECT_EQ(m->recording, (SessionRecording{"", 4.25, 0, 0, "2026-03-01T09:15:02Z"}));
    EXPECT_EQ(m->transcript, "transcript.json");
    EXPECT_TRUE(m->annotations.empty());

    auto bare = SessionManifest::base({{"kind", "dictation"}, {"held", true}}, "NOW");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->app, "Lumra");
    EXPECT_EQ(bare->recording.duration, 0);
    EXPECT_EQ(bare->recording.startedAt, "NOW");

    EXPECT_FALSE(SessionManifest::base({{"kind", "dictation"}, {"held", false}}, "NOW"));
    EXPECT_FALSE(SessionManifest::base({{"kind", "note"}, {"held", true}}, "NOW"));
    EXPECT_FALSE(SessionManifest::base({{"kind", "dictation"}, {"held", "true"}}, "NOW"));
}

TEST(SessionManifest, WriteBaseRefusesAndWritesNothing) {
    TempDir dir;
    EXPECT_TRUE(SessionManifest::writeBase(dir.path(), "NOW").has_value());  // no meta.json
    writeFile(dir / "meta.json", R"({"kind":"dictation","held":false})");
    EXPECT_EQ(SessionManifest::writeBase(dir.path(), "NOW"), std::string(SessionManifest::refusal));
    EXPECT_FALSE(fs::exists(dir / "session.json"));
    writeFile(dir / "meta.json", R"({"kind":"dictation","held":true,"app":"Lumra 1.4","duration":2})");
    EXPECT_EQ(SessionManifest::writeBase(dir.path(), "2026-03-01T09:15:02Z"), std::nullopt);
    auto m = SessionManifest::read(dir.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->recording.startedAt, "2026-03-01T09:15:02Z");
    EXPECT_EQ(m->recording.duration, 2);
}

TEST(SessionManifest, PathsStayInsideTheFolder) {
    TempDir outside;
    TempDir dir;
    writeFile(dir / "annotations/a01.png", "png");
    writeFile(outside / "secret.png", "secret");
    fs::create_symlink(outside / "secret.png", dir / "annotations/a02.png");
    fs::create_symlink(outside.path(), dir / "out");
    fs::create_symlink("a01.png", dir / "annotations/a03.png");
    struct Row {
        const char* path;
        bool ok;
    };
    const Row rows[] = {
        {"annotations/a01.png", true}, {"video.mp4", true},  // need not exist
        {"annotations/a03.png", true},                        // a link that stays inside
        {"", false}, {"/etc/passwd", false}, {"../x.png", false}, {"annotations/../../x", false},
        {"annotations/a02.png", false}, {"out/secret.png", false}, {".", false}, {"annotations/..", false},
    };
    for (const auto& r : rows) EXPECT_EQ(SessionManifest::resolve(dir.path(), r.path).has_value(), r.ok) << r.path;
    EXPECT_FALSE(SessionManifest::resolve(dir.path(), std::string_view("a\0b", 3)));
}

TEST(SessionManifest, FinishRewritesAndRunsTheMarkSteps) {
    ScopedHome home;
    TempDir dir;
    EXPECT_FALSE(SessionManifest::finish(dir.path()));  // nothing to finish
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log").find("session: no readable session.json in " +
                                                         dir.path().filename().string()),
              std::string::npos);
    auto m = dictation();
    m.annotations.push_back(mark());
    std::error_code ec;
    ASSERT_TRUE(m.write(dir.path(), ec));
    int ran = 0;
    SessionManifest::setMarkSteps([&](const fs::path&, SessionManifest& manifest) {
        ++ran;
        EXPECT_TRUE(SessionManifest::Claim::held(dir.path()));
        manifest.annotations[0].said = "look at this";
    });
    EXPECT_TRUE(SessionManifest::finish(dir.path()));
    SessionManifest::setMarkSteps(nullptr);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(SessionManifest::read(dir.path())->annotations[0].said, "look at this");
    EXPECT_FALSE(SessionManifest::Claim::held(dir.path()));
}

// The steps index t, bbox and size by position: a mark whose arrays have
// another length never reaches them and is written back as it was read.
TEST(SessionManifest, MarksWithShortArraysSkipTheStepsAndStayAsTheyWere) {
    ScopedHome home;
    TempDir dir;
    auto m = dictation();
    m.annotations.push_back(mark());
    auto shortT = mark();
    shortT.id = "a02";
    shortT.t = {0.5};
    auto shortBox = mark();
    shortBox.id = "a03";
    shortBox.bbox = {1, 2, 3};
    auto shortSize = mark();
    shortSize.id = "a04";
    shortSize.size = std::vector<std::int64_t>{640};
    auto last = mark();
    last.id = "a05";
    last.size = std::vector<std::int64_t>{640, 480};
    for (auto* a : {&shortT, &shortBox, &shortSize, &last}) m.annotations.push_back(*a);
    std::error_code ec;
    ASSERT_TRUE(m.write(dir.path(), ec));
    auto before = SessionManifest::read(dir.path());
    ASSERT_TRUE(before);

    std::vector<std::string> seen;
    SessionManifest::setMarkSteps([&](const fs::path&, SessionManifest& manifest) {
        for (auto& a : manifest.annotations) {
            seen.push_back(a.id);
            ASSERT_EQ(a.t.size(), 2u);
            ASSERT_EQ(a.bbox.size(), 4u);
            a.said = "said at " + std::to_string(a.t[1]) + " in " + std::to_string(a.bbox[3]);
        }
    });
    EXPECT_TRUE(SessionManifest::finish(dir.path()));
    SessionManifest::setMarkSteps(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a01", "a05"}));

    auto back = SessionManifest::read(dir.path());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->annotations.size(), 5u);
    EXPECT_EQ(back->annotations[0].id, "a01");
    EXPECT_NE(back->annotations[0].said, "");
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_TRUE(back->annotations[i] == before->annotations[i]) << i;
    EXPECT_EQ(back->annotations[4].id, "a05");
    EXPECT_NE(back->annotations[4].said, "");
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log").find("session: mark a03 of " + dir.path().filename().string()),
              std::string::npos);
}

// Two finishing runs of one folder never overlap: the second waits.
TEST(SessionManifest, ClaimsOfOneFolderDoNotOverlap) {
    TempDir dir;
    std::atomic<bool> second{false};
    std::thread other;
    {
        SessionManifest::Claim first(dir.path());
        SessionManifest::Claim again(dir.path());  // the same thread may nest
        other = std::thread([&] {
            SessionManifest::Claim claim(dir / ".");
            second = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(second.load());
        TempDir elsewhere;
        SessionManifest::Claim unrelated(elsewhere.path());  // other folders are free
    }
    other.join();
    EXPECT_TRUE(second.load());
}

TEST(SessionManifest, HexStringClamps) {
    EXPECT_EQ(SessionManifest::hexString(1, 0, 0), "#FF0000");
    EXPECT_EQ(SessionManifest::hexString(0.5, 0.5, 0.5), "#808080");
    EXPECT_EQ(SessionManifest::hexString(1.7, -0.2, std::nan("")), "#FF0000");
}

TEST(SessionManifest, GeometryNeedsRealSizes) {
    SessionManifest::Geometry g{0, 0, 1440, 900, 2880, 1800, 0};
    EXPECT_TRUE(g.usable());
    for (auto broken : {SessionManifest::Geometry{0, 0, 0, 900, 2880, 1800, 0},
                        SessionManifest::Geometry{0, 0, 1440, 900, 0, 1800, 0},
                        SessionManifest::Geometry{0, 0, 1440, 900, 2880, 0, 0},
                        SessionManifest::Geometry{0, 0, std::nan(""), 900, 2880, 1800, 0}})
        EXPECT_FALSE(broken.usable());
}

}  // namespace
}  // namespace lumra
