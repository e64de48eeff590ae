#include "app/startup/KeepAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "platform/store/Paths.h"
#include "platform/store/Trash.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using json = nlohmann::json;
using lumra::testing::ScopedHome;
using lumra::testing::TempDir;
using lumra::testing::readFile;
using lumra::testing::writeFile;
namespace fs = std::filesystem;
using Setting = KeepAudio::Setting;
using Clock = std::chrono::system_clock;

json finished(std::string startedAt = "2026-03-01T09:00:00Z") {
    return json{{"kind", "dictation"}, {"sessionReady", true}, {"transcript", "done"}, {"audioFile", "audio.m4a"},
                {"startedAt", std::move(startedAt)}};
}

// A capture with its audio and transcript, ready to lose its audio.
fs::path capture(const fs::path& library, const std::string& name, const json& meta) {
    fs::path dir = library / name;
    writeFile(dir / "meta.json", meta.dump());
    writeFile(dir / "transcript.json", "{}");
    writeFile(dir / "audio.m4a", "audio");
    return dir;
}

json metaOf(const fs::path& dir) { return json::parse(readFile(dir / "meta.json")); }

std::string logText() {
    Log::flush();
    std::error_code ec;
    fs::path file = Paths::logs() / "Lumra.log";
    return fs::exists(file, ec) ? readFile(file) : std::string();
}

class KeepAudioTest : public ::testing::Test {
protected:
    ScopedHome home;
    TempDir library;
    std::vector<fs::path> trashed;
    void SetUp() override {
        Trash::setHomeTrashForTesting(home.path() / "Trash");
        KeepAudio::setDiscard([this](const fs::path& file, std::error_code& ec) {
            trashed.push_back(file);
            return Trash::move(file, ec).has_value();
        });
    }
    void TearDown() override { KeepAudio::setDiscard(nullptr); }
};

TEST(KeepAudioRules, SettingsAndTheRule) {
    EXPECT_EQ(KeepAudio::settingFromRaw("days30"), Setting::days30);
    EXPECT_EQ(KeepAudio::settingFromRaw("30days"), std::nullopt);
    EXPECT_EQ(KeepAudio::title(Setting::days30), "30 days");
    EXPECT_EQ(KeepAudio::title(Setting::forever), "Forever");
    struct Row {
        Setting s;
        double age;
        std::optional<std::string_view> transcript;
        bool video, want;
    };
    const Row rows[] = {
        {Setting::never, 0, "done", false, true},          {Setting::forever, 1e9, "done", false, false},
        {Setting::days30, 2591999, "done", false, false},  {Setting::days30, 2592000, "done", false, true},
        {Setting::never, 0, "pending", false, false},      {Setting::never, 0, std::nullopt, false, false},
        {Setting::never, 0, "done", true, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(KeepAudio::shouldRemove(r.s, r.age, r.transcript, r.video), r.want) << r.age;
}

TEST(KeepAudioRules, AudioNameCheck) {
    for (const char* ok : {"audio.m4a", "audio-1.m4a", "take one.m4a", "take two.m4a"}) EXPECT_TRUE(KeepAudio::isSafeAudioName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x.m4a", "a/b.m4a", "a\\b.m4a", "audio.mp3", "/etc/x.m4a", "audio.M4A",
                            "../../x.m4a", "audio.wav", ".m4a"})
        EXPECT_FALSE(KeepAudio::isSafeAudioName(bad)) << bad;
    EXPECT_FALSE(KeepAudio::isSafeAudioName(std::string_view("a\0.m4a", 6)));
    EXPECT_EQ(KeepAudio::audioName(json{{"audioFile", "audio-joined.m4a"}}), "audio-joined.m4a");
    EXPECT_EQ(KeepAudio::audioName(json{{"audioFile", "../../x.m4a"}}, "x.lumra"), "audio.m4a");
    EXPECT_EQ(KeepAudio::audioName(json{{"audioFile", 3}}), "audio.m4a");
    EXPECT_EQ(KeepAudio::audioName(json::object()), "audio.m4a");
}

TEST_F(KeepAudioTest, NeverMovesEveryFinishedCapturesAudioToTheTrash) {
    auto dir = capture(library.path(), "2026-03-01_090000.lumra", finished());
    KeepAudio::sweep(library.path(), Setting::never, Clock::now());
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_EQ(trashed, (std::vector<fs::path>{dir / "audio.m4a"}));
    EXPECT_EQ(metaOf(dir)["audio"], "removed");
    EXPECT_TRUE(fs::exists(dir / "transcript.json"));
    EXPECT_NE(logText().find("keep audio: never — 1 capture lost their audio"), std::string::npos);
    // Nothing was deleted: the file is in the Trash.
    EXPECT_EQ(readFile(home.path() / "Trash/files/audio.m4a"), "audio");

    trashed.clear();
    KeepAudio::sweep(library.path(), Setting::never, Clock::now());  // already removed: skipped
    EXPECT_TRUE(trashed.empty());
}

TEST_F(KeepAudioTest, ForeverTouchesNothing) {
    auto dir = capture(library.path(), "2026-03-01_090000.lumra", finished());
    KeepAudio::sweep(library.path(), Setting::forever, Clock::now());
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    EXPECT_TRUE(trashed.empty());
}

TEST_F(KeepAudioTest, ThirtyDaysByTheCapturesDate) {
    using namespace std::chrono;
    auto started = sys_days{year{2026} / 3 / 1} + hours{9};
    auto keep = capture(library.path(), "a.lumra", finished("2026-03-01T09:00:00Z"));
    KeepAudio::sweep(library.path(), Setting::days30, started + days{29} + hours{23});
    EXPECT_TRUE(fs::exists(keep / "audio.m4a"));
    KeepAudio::sweep(library.path(), Setting::days30, started + days{30});
    EXPECT_FALSE(fs::exists(keep / "audio.m4a"));
}

TEST_F(KeepAudioTest, DateFromTheFolderNameOrItsCreation) {
    json meta = finished();
    meta.erase("startedAt");
    auto named = library.path() / "2026-03-01_090000.lumra";
    EXPECT_EQ(KeepAudio::takeDate(named, meta), RecordingPackage::date("2026-03-01_090000.lumra"));
    auto unnamed = capture(library.path(), "notes.lumra", meta);
    auto created = KeepAudio::takeDate(unnamed, meta);
    if (created) {
        // Made just now: far from thirty days old, so days30 keeps it.
        KeepAudio::sweep(library.path(), Setting::days30, Clock::now());
        EXPECT_TRUE(fs::exists(unnamed / "audio.m4a"));
    }
    EXPECT_FALSE(KeepAudio::takeDate(library.path() / "missing", meta));
}

TEST_F(KeepAudioTest, CapturesThatKeepTheirAudio) {
    struct Row {
        const char* why;
        std::function<void(json&, const fs::path&)> edit;
    };
    const Row rows[] = {
        {"not a dictation", [](json& m, const fs::path&) { m["kind"] = "note"; }},
        {"session not ready", [](json& m, const fs::path&) { m["sessionReady"] = false; }},
        {"transcript failed", [](json& m, const fs::path&) { m["transcript"] = "failed"; }},
        {"transcript pending", [](json& m, const fs::path&) { m["transcript"] = "pending"; }},
        {"has a video", [](json&, const fs::path& d) { writeFile(d / "video.mp4", "v"); }},
        {"no transcript.json", [](json&, const fs::path& d) { fs::remove(d / "transcript.json"); }},
        {"audio name with a slash", [](json& m, const fs::path&) { m["audioFile"] = "sub/audio.m4a"; }},
        {"audio name leaving the folder", [](json& m, const fs::path&) { m["audioFile"] = "../audio.m4a"; }},
        {"not an m4a", [](json& m, const fs::path&) { m["audioFile"] = "meta.json"; }},
        {"audio missing", [](json&, const fs::path& d) { fs::remove(d / "audio.m4a"); }},
    };
    for (const auto& r : rows) {
        TempDir lib;
        json meta = finished();
        auto dir = capture(lib.path(), "x.lumra", meta);
        writeFile(lib / "audio.m4a", "neighbour");
        r.edit(meta, dir);
        writeFile(dir / "meta.json", meta.dump());
        trashed.clear();
        KeepAudio::sweep(lib.path(), Setting::never, Clock::now());
        EXPECT_TRUE(trashed.empty()) << r.why;
        EXPECT_FALSE(metaOf(dir).contains("audio")) << r.why;
        EXPECT_EQ(readFile(lib / "audio.m4a"), "neighbour") << r.why;
    }
}

TEST_F(KeepAudioTest, FinishingRemovesOnlyWithNeverAndLeavesTheStampToTheCaller) {
    json meta = finished();
    meta.erase("sessionReady");  // finishing does not wait for it
    auto dir = capture(library.path(), "x.lumra", meta);
    EXPECT_FALSE(KeepAudio::remove(dir, meta, Setting::days30, 0, true));
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    EXPECT_TRUE(KeepAudio::remove(dir, meta, Setting::never, 0, true));
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_FALSE(metaOf(dir).contains("audio"));
}

TEST_F(KeepAudioTest, AFailedMoveKeepsTheFileAndTheRecord) {
    KeepAudio::setDiscard([](const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::permission_denied);
        return false;
    });
    auto dir = capture(library.path(), "x.lumra", finished());
    std::string before = readFile(dir / "meta.json");
    KeepAudio::sweep(library.path(), Setting::never, Clock::now());
    EXPECT_EQ(readFile(dir / "audio.m4a"), "audio");
    EXPECT_EQ(readFile(dir / "meta.json"), before);
    EXPECT_NE(logText().find("keep audio: could not trash x.lumra/audio.m4a: "), std::string::npos);
    EXPECT_EQ(logText().find("lost their audio"), std::string::npos);
}

TEST_F(KeepAudioTest, SweepSkipsWhatIsNoCapture) {
    auto plain = capture(library.path(), "holiday", finished());
    writeFile(library / "broken.lumra/meta.json", "{nope");
    writeFile(library / "array.lumra/meta.json", "[]");
    KeepAudio::sweep(library.path(), Setting::never, Clock::now());
    EXPECT_TRUE(fs::exists(plain / "audio.m4a"));
    EXPECT_TRUE(trashed.empty());
    KeepAudio::sweep(library / "missing", Setting::never, Clock::now());  // silently nothing
}

// Folders another process can plant in the library: a link to a folder outside
// is no capture, a meta.json that is a link is not read, and a deeply nested
// meta.json is refused by the bounded parser instead of exhausting the stack.
TEST_F(KeepAudioTest, LinksAndHostileMetaAreNoCapture) {
    TempDir outside;
    auto far = capture(outside.path(), "far.lumra", finished());
    fs::create_directory_symlink(far, library / "linked.lumra");
    auto own = capture(library.path(), "own.lumra", finished());
    fs::remove(own / "meta.json");
    fs::create_symlink(far / "meta.json", own / "meta.json");
    writeFile(library / "deep.lumra/audio.m4a", "audio");
    writeFile(library / "deep.lumra/meta.json", std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_FALSE(KeepAudio::readMeta(own));
    EXPECT_FALSE(KeepAudio::readMeta(library / "deep.lumra"));
    KeepAudio::sweep(library.path(), Setting::never, Clock::now());
    EXPECT_TRUE(fs::exists(far / "audio.m4a"));
    EXPECT_TRUE(fs::exists(own / "audio.m4a"));
    EXPECT_TRUE(trashed.empty());
}

}  // namespace
}  // namespace lumra
