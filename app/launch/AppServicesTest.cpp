// The app's wiring without a take: the stand-ins keep every take in its
// folder, every port the engine calls is set, and the launch helpers.

#include <future>

#include <gtest/gtest.h>

#include "app/launch/AppLaunch.h"
#include "app/launch/AppServices.h"
#include "app/capture/DictationDoubles.h"
#include "app/launch/DictationWiring.h"
#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Files.h"
#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

TEST(AppStandIns, NothingIsPastedOrCopied) {
    TestLoop loop;
    wiring::NoPaste paste;
    FieldTarget field{77, "Editor", "editor", "", 3, "Draft", "text"};

    std::optional<Insert::Decision> decision;
    std::optional<FieldTarget> judged;
    paste.decision("…", field, std::nullopt, false, true, [&](Insert::Decision d, std::optional<FieldTarget> f) {
        EXPECT_TRUE(Queue::onMain());
        decision = d;
        judged = f;
    });

    bool posted = false;
    std::optional<std::pair<Insert::Outcome, std::string>> delivered;
    paste.deliver("words", field, std::nullopt, {}, 0.5, true, [&] { posted = true; },
                  [&](Insert::Outcome o, std::string why) { delivered.emplace(o, why); });

    std::optional<bool> copied;
    paste.copyTranscript("words", std::nullopt, [&](bool ok) { copied = ok; });
    EXPECT_FALSE(decision || delivered || copied) << "every answer comes later, on the main queue";
    loop.runUntilIdle();

    ASSERT_TRUE(decision);
    EXPECT_EQ(*decision, Insert::Decision::copy(wiring::NoPaste::reason));
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->pid, 77) << "the field read is handed back";
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->first, Insert::Outcome::offerCopy);
    EXPECT_FALSE(posted) << "no paste key went out";
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied) << "a copy that cannot take keeps the capture";
}

// The wired ports act on the real rooms: a capture folder made, marked,
// stamped and written through them is one the library lists.
TEST(AppStandIns, TheWiredPortsActOnTheRealRooms) {
    namespace fs = std::filesystem;
    ScopedHome home;
    auto s = wiring::appServices(wiring::noDesktop());
    const fs::path library = s.saveDir();
    EXPECT_EQ(library.parent_path().parent_path(), home.path()) << library;
    std::error_code ec;
    ASSERT_TRUE(Files::makePrivateDirs(library, ec));
    auto dir = s.makeFolder(library, std::chrono::system_clock::now(), ec);
    ASSERT_TRUE(dir) << ec.message();
    s.markPackage(*dir);
    ASSERT_FALSE(s.meta->create(*dir, nlohmann::json{{"kind", "dictation"}, {"held", true}}));
    EXPECT_EQ(s.recordings(library), std::vector<fs::path>{*dir});
    EXPECT_FALSE(s.writeSession(*dir, "Lumra", 1.5, "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(fs::exists(*dir / "session.json"));
    EXPECT_EQ(s.sessionCrops(*dir), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_FALSE(s.audioDuration(*dir / "audio.m4a"));
    EXPECT_EQ(s.wordCount("one two three"), 3);
    EXPECT_EQ(s.micDeviceUID(), std::nullopt);

    // The stand-ins: no field is read. A folder without ink has no marks; a
    // library without listeners has no agents.
    auto snap = s.snapshotField();
    EXPECT_FALSE(snap.ready());
    EXPECT_EQ(snap.miss, wiring::noFieldReason);
    EXPECT_FALSE(s.ink->hasMarks(home.path()));
    EXPECT_TRUE(s.agents->live().empty());
    EXPECT_TRUE(s.inkTake);
    EXPECT_EQ(s.agents->toolPath(), s.cliPath);
    EXPECT_EQ(s.cliPath.filename(), "lumra");
    EXPECT_TRUE(s.cliPath.is_absolute());
    EXPECT_EQ(s.micAccess(), MicAccess::authorized);
    // With no still pending the manifest waits for nothing (the answer comes on the main queue).
    std::promise<void> waited;
    s.beforeManifest(home.path(), [&] { waited.set_value(); });
    EXPECT_EQ(waited.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

struct ListedMic : FakeAudio {
    std::vector<AudioDevice> inputDevices() override { return {{"usb-1", "Desk mic"}, {"hdmi", "Screen"}}; }
};

// Live shaping ends the take's open sentence as the stop writes it, so the
// answer it gets ahead is for the stop's own words.
TEST(AppStandIns, LiveShapingEndsTheOpenSentenceAsTheStopDoes) {
    struct Case {
        const char* soFar;
        const char* stop;
    };
    const std::vector<Case> cases = {
        {"So we meet at noon", "So we meet at noon."},
        {"Did you change the settings", "Did you change the settings?"},
        {"It went well. What time is it", "It went well. What time is it?"},
        {"Have a good day", "Have a good day."},
        {"Had he known he would have come", "Had he known he would have come."},
        {"It ended.", "It ended."},
        {"Is it done?  ", "Is it done?"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dictation::endedAtStop(c.soFar), c.stop) << c.soFar;

    ShapeHooks::reset();
    EXPECT_FALSE(ShapeHooks::shared().endedAtStop);
    ScopedHome home;
    auto s = wiring::appServices(wiring::noDesktop());
    ASSERT_TRUE(ShapeHooks::shared().endedAtStop) << "the app's live shaping shapes the open sentence ahead";
    EXPECT_EQ(ShapeHooks::shared().endedAtStop("Where are you"), "Where are you?");
    ShapeHooks::reset();
}

TEST(AppLaunchHelpers, ChosenMicIsAttachedOnlyWhenListed) {
    ListedMic mic;
    struct Case {
        AudioSystem* audio;
        std::string uid;
        bool attached;
    };
    for (const Case& c : {Case{&mic, "usb-1", true}, Case{&mic, "hdmi", true}, Case{&mic, "usb-2", false},
                          Case{&mic, "", false}, Case{nullptr, "usb-2", true}})
        EXPECT_EQ(AppLaunch::attached(c.audio, c.uid), c.attached) << c.uid << (c.audio ? "" : " without audio");
}

struct ParkingOrb : FakeOrb {
    std::vector<std::pair<bool, std::string>> parks;
    int rings = 0;
    void setParked(bool parked, const std::string& reason) override { parks.emplace_back(parked, reason); }
    void showRing() override { ++rings; }
};

TEST(AppLaunchHelpers, OnlyOrbCommandsReachTheEngine) {
    TestLoop loop;
    auto orb = std::make_shared<ParkingOrb>();
    Dictation::Services services;
    services.orb = orb;
    auto engine = Dictation::make(services);
    struct Case {
        std::string command;
        bool handled;
        std::vector<std::pair<bool, std::string>> parks;
        int rings;
    };
    const Case cases[] = {
        {"hideOrb", true, {{true, "voice"}}, 0},
        {"showOrb", true, {{false, "voice"}}, 1},
        {"openSettings", false, {}, 0},
        {"", false, {}, 0},
    };
    for (auto& c : cases) {
        orb->parks.clear();
        orb->rings = 0;
        bool handled = false;
        Queue::main().async([&] { handled = AppLaunch::engineCommand(*engine, c.command); });
        loop.runUntilIdle();
        EXPECT_EQ(handled, c.handled) << c.command;
        EXPECT_EQ(orb->parks, c.parks) << c.command;
        EXPECT_EQ(orb->rings, c.rings) << c.command;
    }
}


TEST(AppLaunchHelpers, OpenedLocationShowsItsCapturePage) {
    ScopedHome home;
    namespace fs = std::filesystem;
    auto capture = [&](const std::string& name) {
        fs::path dir = home.path() / name;
        writeFile(dir / "meta.json", R"({"title":"t","kind":"dictation","startedAt":"2026-03-07T14:05:00Z"})");
        writeFile(dir / "transcript.json", R"({"version":1,"text":"hello there","segments":[],"words":[]})");
        writeFile(dir / "session.json", R"({"recording":{"duration":2.0},"annotations":[]})");
        return dir;
    };
    fs::path a = capture("2026-03-07_140500.lumra");
    fs::path b = capture("2026-03-07_140600.lumra");
    writeFile(b / "audio.m4a", "x");
    fs::path c = capture("2026-03-07_140700.lumra");
    writeFile(c / "index.html", "<p>kept</p>");
    writeFile(home.path() / "notes.txt", "x");
    fs::path plain = home.path() / "2026-03-07_140800.lumra";
    fs::create_directories(plain);
    struct Case {
        fs::path location;
        std::optional<fs::path> page;
    };
    const Case cases[] = {
        {a, a / "index.html"},                          // the folder: its page is written
        {b / "audio.m4a", b / "index.html"},            // a file in it: the folder's page
        {b / "gone.txt", b / "index.html"},             // nothing there: still the parent's page
        {c, c / "index.html"},                          // a page already there is shown as it is
        {home.path() / "missing" / "x", std::nullopt},  // no folder to hold a page
        {home.path(), std::nullopt},                    // not a capture folder
        {home.path() / "notes.txt", std::nullopt},      // a file outside any capture
        {plain, std::nullopt},                          // the extension, but no meta.json
    };
    for (auto& k : cases) EXPECT_EQ(AppLaunch::pageToOpen(k.location), k.page) << k.location;
    EXPECT_EQ(readFile(c / "index.html"), "<p>kept</p>");
    EXPECT_NE(readFile(a / "index.html").find("<html"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.path() / "index.html"));
    EXPECT_FALSE(fs::exists(plain / "index.html"));
}

}  // namespace
}  // namespace lumra::testing
