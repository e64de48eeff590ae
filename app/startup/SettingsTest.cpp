#include "app/startup/Settings.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/startup/Log.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Defaults;
using lumra::KeepAudio;
using lumra::Settings;
using lumra::testing::readFile;
using lumra::testing::ScopedHome;
using lumra::testing::writeFile;
using nlohmann::json;
using Name = Settings::ShortcutName;

namespace {

struct SettingsTest : ::testing::Test {
    ScopedHome home;
    fs::path folder = home.path() / "defaults";
    fs::path file() const { return folder / "app.lumra.Lumra.json"; }
    Defaults& d() { return Defaults::standard(); }
    void SetUp() override { Defaults::resetStandardForTesting(folder.string()); }
    void TearDown() override { Settings::setDeviceLookup(nullptr); }
    // Starts the store with exactly these stored keys, then launches.
    void launchWith(const json& stored) {
        fs::create_directories(folder);
        writeFile(file(), stored.dump());
        Settings::registerDefaults();
    }
    json onDisk() const { return fs::exists(file()) ? json::parse(readFile(file())) : json::object(); }
};

}  // namespace

TEST_F(SettingsTest, AFreshInstallReadsTheDefaults) {
    Settings::registerDefaults();
    EXPECT_EQ(Settings::penWidthIndex(), 1);
    EXPECT_EQ(Settings::penWidth(), 6);
    EXPECT_EQ(Settings::fadeHold(), 3.0);
    EXPECT_EQ(Settings::drawKey(), "control");
    EXPECT_TRUE(Settings::shareUsage());
    EXPECT_TRUE(Settings::voiceCommands());
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{49, 768}));
    EXPECT_EQ(Settings::shortcut(Name::hold), (Settings::Combo{49, 768}));
    EXPECT_EQ(Settings::shortcut(Name::undo), (Settings::Combo{6, 0}));
    EXPECT_EQ(Settings::shortcut(Name::clear), (Settings::Combo{8, 0}));
    EXPECT_EQ(Settings::holdKey(), "fn");
    EXPECT_EQ(Settings::holdToCapture(), "fn");
    EXPECT_FALSE(Settings::holdToCaptureChosen());
    EXPECT_EQ(Settings::shapeModel(), "none");
    EXPECT_TRUE(Settings::shapeCleanup());
    EXPECT_TRUE(Settings::shapeAdapt());
    EXPECT_FALSE(Settings::shapeConcise());
    EXPECT_FALSE(Settings::shapeCloudWhileDownloading());
    EXPECT_EQ(Settings::keepAudio(), KeepAudio::Setting::never);
    EXPECT_EQ(Settings::penColorName(), Settings::PenColor::blue);
    EXPECT_EQ(Settings::penColor(), lumra::Theme::blue());
    auto& colors = Settings::penColors();
    EXPECT_EQ(colors[1], lumra::Theme::red());
    EXPECT_EQ(colors[2], lumra::Theme::green());
    EXPECT_EQ(colors[3], lumra::Theme::Color::srgb(1.0, 0.839, 0.039));
    EXPECT_EQ(colors[4], lumra::Theme::Color::white(1, 1));
    EXPECT_EQ(Settings::recordingsTotal(), 0);
    EXPECT_FALSE(Settings::transcriptLocale());
    EXPECT_FALSE(Settings::micDeviceUID());
    EXPECT_FALSE(Settings::onboardingStep());
    EXPECT_EQ(Settings::saveDirURL(), lumra::Paths::documents() / "Lumra");
    EXPECT_EQ(Settings::saveDirPath(), (lumra::Paths::documents() / "Lumra").string());
    // Registered defaults are never written.
    EXPECT_EQ(onDisk(), json::object());
}

TEST_F(SettingsTest, MigrationsAtLaunch) {
    struct Case {
        json stored;
        json expectAfter;  // keys that must hold these values afterwards
    } cases[] = {
        {{{"penColorIndex", 0}}, {{"penColor", "red"}, {"penColorIndex", 0}}},
        {{{"penColorIndex", 1}}, {{"penColor", "blue"}}},
        {{{"penColorIndex", 9}}, {{"penColor", "white"}}},
        {{{"penColorIndex", -3}}, {{"penColor", "red"}}},
        {{{"penColorIndex", 2}, {"penColor", "yellow"}}, {{"penColor", "yellow"}}},
        {{{"persistDrawings", true}}, {{"fadeHold", 0.0}, {"persistDrawings", true}}},
        {{{"persistDrawings", true}, {"fadeHold", 6.0}}, {{"fadeHold", 6.0}}},
        {{{"canvasRect", "1,2,3,4"}, {"canvasVisible", true}, {"shortcut.canvas", "1,2"}, {"keep", 1}},
         {{"keep", 1}}},
    };
    for (auto& c : cases) {
        launchWith(c.stored);
        json after = onDisk();
        for (auto& [k, v] : c.expectAfter.items()) EXPECT_EQ(after[k], v) << c.stored.dump() << " " << k;
        for (auto k : {"canvasRect", "canvasVisible", "shortcut.canvas"}) EXPECT_FALSE(after.contains(k));
    }
    launchWith({{"persistDrawings", false}});
    EXPECT_FALSE(onDisk().contains("fadeHold"));
    EXPECT_EQ(Settings::fadeHold(), 3.0);
}

TEST_F(SettingsTest, UnusableStoredValuesReadAsDefaults) {
    launchWith({{"penColor", "purple"},
                {"penWidthIndex", 5},
                {"drawKey", "hyper"},
                {"holdKey", "rightCommand"},
                {"holdToCapture", "option"},
                {"shortcut.undo", "z"},
                {"shortcut.clear", "12"},
                {"shortcut.dictate", "7,,abc,256"},
                {"shortcut.hold", "1,2,3"},
                {"shapeModel", "gpu"},
                {"shapeCleanup", "no"},
                {"shapeAdapt", false},
                {"keepAudio", "weekly"},
                {"fadeHold", "soon"},
                {"recordingsTotal", "many"}});
    EXPECT_EQ(Settings::penColorName(), Settings::PenColor::blue);
    EXPECT_EQ(Settings::penColorIndex(), 0);
    EXPECT_EQ(Settings::penWidthIndex(), 2);
    EXPECT_EQ(Settings::penWidth(), 10);
    EXPECT_EQ(Settings::drawKey(), "control");
    EXPECT_EQ(Settings::holdKey(), "command");
    EXPECT_EQ(Settings::holdToCapture(), "shortcut");
    EXPECT_TRUE(Settings::holdToCaptureChosen());
    EXPECT_EQ(Settings::shortcut(Name::undo), (Settings::Combo{6, 0}));
    EXPECT_EQ(Settings::shortcut(Name::clear), (Settings::Combo{8, 0}));
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{7, 256}));
    EXPECT_EQ(Settings::shortcut(Name::hold), (Settings::Combo{49, 768}));
    EXPECT_EQ(Settings::shapeModel(), "none");
    EXPECT_TRUE(Settings::shapeCleanup());
    EXPECT_FALSE(Settings::shapeAdapt());
    EXPECT_EQ(Settings::keepAudio(), KeepAudio::Setting::never);
    EXPECT_EQ(Settings::fadeHold(), 3.0);
    EXPECT_EQ(Settings::recordingsTotal(), 0);

    d().set("penWidthIndex", -1);
    EXPECT_EQ(Settings::penWidthIndex(), 0);
    Settings::setPenColorIndex(7);
    EXPECT_EQ(onDisk()["penColor"], "white");
    Settings::setPenWidthIndex(9);  // stored as given
    EXPECT_EQ(onDisk()["penWidthIndex"], 9);
}

TEST_F(SettingsTest, StartAndHoldKeys) {
    Settings::registerDefaults();
    struct Case {
        std::optional<std::string> holdKey, holdToCapture;
        std::string expectKey, expectHold;
    } cases[] = {
        {std::nullopt, std::nullopt, "fn", "fn"},
        {"rightOption", std::nullopt, "option", "shortcut"},
        {"command", "fn", "command", "fn"},
        {"shortcut", "off", "shortcut", "off"},
        {"off", std::nullopt, "off", "off"},
        {"bogus", "rightOption", "fn", "fn"},
        {"fn", "shortcut", "fn", "shortcut"},
    };
    for (auto& c : cases) {
        d().remove("holdKey");
        d().remove("holdToCapture");
        if (c.holdKey) d().set("holdKey", *c.holdKey);
        if (c.holdToCapture) d().set("holdToCapture", *c.holdToCapture);
        EXPECT_EQ(Settings::holdKey(), c.expectKey) << c.holdKey.value_or("-");
        EXPECT_EQ(Settings::holdToCapture(), c.expectHold) << c.holdToCapture.value_or("-");
    }
    Settings::setShortcut(Name::undo, {6, 256});
    auto pen = Settings::penKeys();
    EXPECT_EQ(pen.modifier, "control");
    EXPECT_EQ(pen.undo, (Settings::Combo{6, 256}));
    EXPECT_EQ(onDisk()["shortcut.undo"], "6,256");
}

TEST_F(SettingsTest, FramesAndPointsRoundTripAsText) {
    struct Read {
        std::string stored;
        std::optional<Settings::Rect> expected;
    } reads[] = {
        {"1,2,3", std::nullopt},
        {"1,2,3,4", Settings::Rect{1, 2, 3, 4}},
        {"1,x,2,3,4", Settings::Rect{1, 2, 3, 4}},
        {"1, 2,3,4", std::nullopt},  // " 2" is not a number
        {"1,,2,3,4,", Settings::Rect{1, 2, 3, 4}},
        {"nan,2,3,4", std::nullopt},
        {"1.5,-2e1,300,400", Settings::Rect{1.5, -20, 300, 400}},
    };
    for (auto& r : reads) {
        d().set("settingsFrame", r.stored);
        EXPECT_EQ(Settings::settingsFrame(), r.expected) << r.stored;
    }
    Settings::setSettingsFrame(Settings::Rect{12, 0.1, 800, 600.5});
    EXPECT_EQ(onDisk()["settingsFrame"], "12.0,0.1,800.0,600.5");
    Settings::setSettingsFrame(Settings::Rect{100, 100, -50, 20});
    EXPECT_EQ(onDisk()["settingsFrame"], "50.0,100.0,50.0,20.0");
    Settings::setSettingsFrame(std::nullopt);
    EXPECT_FALSE(onDisk().contains("settingsFrame"));

    Settings::setSphereOrigin(Settings::Point{0.30000000000000004, -7});
    EXPECT_EQ(onDisk()["sphereOrigin"], "0.30000000000000004,-7.0");
    EXPECT_EQ(Settings::sphereOrigin(), (Settings::Point{0.30000000000000004, -7}));
    d().set("sphereOrigin", "1,2,3");
    EXPECT_FALSE(Settings::sphereOrigin());
    Settings::setSphereOrigin(std::nullopt);
    EXPECT_FALSE(onDisk().contains("sphereOrigin"));
}

TEST_F(SettingsTest, AMissingMicIsLoggedOncePerId) {
    bool attached = false;
    Settings::setDeviceLookup([&](const std::string&) { return attached; });
    d().set("micDeviceUID", "CADefaultDeviceAggregate-123");
    EXPECT_FALSE(Settings::micDeviceUID());
    Settings::setMicDeviceUID(std::string("usb-mic"));
    EXPECT_FALSE(Settings::micDeviceUID());
    EXPECT_FALSE(Settings::micDeviceUID());
    attached = true;
    EXPECT_EQ(Settings::micDeviceUID(), "usb-mic");
    attached = false;
    EXPECT_FALSE(Settings::micDeviceUID());
    EXPECT_EQ(onDisk()["micDeviceUID"], "usb-mic");  // the choice stays for when it comes back
    ASSERT_TRUE(lumra::Log::flush());
    std::string log = readFile(lumra::Paths::logs() / "Lumra.log");
    std::string line = "settings: chosen mic usb-mic is not attached — using the system default";
    std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    std::size_t second = log.find(line, first + 1);
    ASSERT_NE(second, std::string::npos);  // logged again after it was seen attached
    EXPECT_EQ(log.find(line, second + 1), std::string::npos);
    Settings::setMicDeviceUID(std::nullopt);
    EXPECT_FALSE(onDisk().contains("micDeviceUID"));
}

TEST_F(SettingsTest, TheLibraryFolderSetting) {
    struct Case {
        std::string stored;
        fs::path expected;
    } cases[] = {
        {"", lumra::Paths::documents() / "Lumra"},
        {"~/Captures", home.path() / "Captures"},
        {"relative/dir", lumra::Paths::documents() / "Lumra"},
        {"/srv/captures", "/srv/captures"},
    };
    for (auto& c : cases) {
        Settings::setSaveDirPath(c.stored);
        EXPECT_EQ(onDisk()["saveDirPath"], c.stored);  // stored as given
        EXPECT_EQ(Settings::saveDirURL(), c.expected) << c.stored;
    }
}

TEST_F(SettingsTest, OptionalsRemoveTheirKey) {
    Settings::setTranscriptLocale(std::string("de-DE"));
    Settings::setOnboardingStep(std::string("drawing"));
    EXPECT_EQ(Settings::transcriptLocale(), "de-DE");
    EXPECT_EQ(Settings::onboardingStep(), "drawing");
    Settings::setTranscriptLocale(std::nullopt);
    Settings::setOnboardingStep(std::nullopt);
    EXPECT_EQ(onDisk(), json::object());
    Settings::setKeepAudio(KeepAudio::Setting::days30);
    EXPECT_EQ(onDisk()["keepAudio"], "days30");
    EXPECT_EQ(Settings::keepAudio(), KeepAudio::Setting::days30);
    Settings::setShapeModel("local");
    EXPECT_EQ(Settings::shapeModel(), "local");
}

TEST_F(SettingsTest, RecordingCountsAreNeverLost) {
    Settings::setRecordingsTotal(10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10; ++i) Settings::addRecording();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(Settings::recordingsTotal(), 50);
    EXPECT_EQ(onDisk()["recordingsTotal"], 50);
}
