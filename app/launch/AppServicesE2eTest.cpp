// Whole takes through the app's launch and the real capture engine with the
// app's real services: recorded human speech played by a scripted microphone
// at the sound server's buffer size, the AAC writer, on-device file and live
// transcription, cleanup, the meta editor and the session file. Real time.

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/ScriptedMicrophone.h"
#include "app/launch/AppLaunch.h"
#include "app/launch/AppServices.h"
#include "app/capture/DictationMeta.h"
#include "app/capture/TakeLog.h"
#include "app/shaping/CloudEngine.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/startup/Timeline.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/AudioFileReader.h"
#include "platform/net/TestServer.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "platform/store/Trash.h"
#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using State = Dictation::State;

constexpr double kLead = 0.4;         // silence before the words (the scripted microphone's default)
constexpr double kPatience = 60;      // a failure guard only, never a measure

// Runs body as a task of the main queue and waits for it.
template <typename F>
auto onMain(F body) {
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto result = task.get_future();
    Queue::main().async([&task] { task(); });
    return result.get();
}

bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::optional<json> jsonAt(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    auto j = json::parse(readFile(file), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

bool sessionReady(const fs::path& dir) {
    auto meta = jsonAt(dir / "meta.json");
    return meta && meta->value("sessionReady", false) == true;
}

struct App {
    ScopedHome home;
    std::shared_ptr<ScriptedMic> mic;
    std::unique_ptr<AppLaunch> launch;

    App() {
        // Settings of one test never reach the next in the same process.
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        Trash::setHomeTrashForTesting(home.path() / "Trash");
        // Audio stays in the folder so the test can read it back.
        Settings::setKeepAudio(KeepAudio::Setting::forever);
    }
    ~App() {
        if (launch) onMain([this] {
                launch->quit();
                launch.reset();
            });
        Log::flush();
    }
    void start(std::vector<float> script = {}) {
        mic = std::make_shared<ScriptedMic>(std::move(script));
        auto services = wiring::appServices(wiring::noDesktop());
        services.audio = mic;
        onMain([&] { launch = AppLaunch::launch(std::move(services)); });
    }
    State state() { return onMain([this] { return launch->engine().state(); }); }
    fs::path library() const { return Settings::saveDirURL(); }
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(library(), ec))
            if (e.is_directory() && e.path().extension() == ".lumra") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string log() const {
        Log::flush();
        auto file = Paths::logs() / "Lumra.log";
        std::error_code ec;
        return fs::exists(file, ec) ? readFile(file) : std::string();
    }
    std::vector<std::string> takeEnds() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            auto at = line.find("dictation: take #");
            if (at == std::string::npos) continue;
            auto parsed = TakeLog::parse(line.substr(at));
            if (parsed && parsed->event.rfind("end ", 0) == 0) out.push_back(parsed->event);
        }
        return out;
    }
    std::size_t count(const std::string& text) const {
        auto all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

double durationOf(const fs::path& audio) {
    MediaError error;
    auto reader = AudioFileReader::open(audio, PcmFormat::mono(48000), error);
    return reader ? reader->duration() : -1;
}

// Press, speak the script, press again; the stop lands as a pause (nothing
// to paste into) once the stretch's words are in.
void speakStretch(App& app) {
    app.mic->played = false;
    onMain([&] { app.launch->engine().press(CaptureFlow::Source::key); });
    ASSERT_TRUE(eventually([&] { return app.mic->played.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a breath after the last word
    ASSERT_EQ(app.state(), State::recording);
    onMain([&] { app.launch->engine().press(CaptureFlow::Source::key); });
    ASSERT_TRUE(eventually([&] { return app.state() == State::paused; })) << app.log();
}

// Press, speak, press again: with nothing to paste into, the take pauses with
// its words; saving it there finishes the folder and ends the take kept.
TEST(AppTakeE2e, SpokenTakeLandsInItsFolderWithEveryFile) {
    App app;
    auto speech = speechAt48k();
    ASSERT_GT(speech.size(), 48000u) << "the recorded speech of the test data is missing";
    app.start(speech);

    speakStretch(app);
    onMain([&] { app.launch->engine().pausedChoice(TakePause::Choice::save, std::nullopt); });

    auto folders = app.folders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path dir = folders.front();
    ASSERT_TRUE(eventually([&] { return sessionReady(dir); })) << app.log();
    ASSERT_TRUE(eventually([&] { return app.state() == State::idle; }));

    // The audio: one readable file as long as what was recorded.
    ASSERT_TRUE(fs::exists(dir / "audio.m4a"));
    double spoken = static_cast<double>(speech.size()) / 48000.0;
    double length = durationOf(dir / "audio.m4a");
    EXPECT_GT(length, spoken) << "the whole speech is in the file";
    EXPECT_LT(length, kLead + spoken + 5.0);

    auto transcript = jsonAt(dir / "transcript.json");
    ASSERT_TRUE(transcript);
    std::string heard = lower(transcript->value("text", std::string()));
    EXPECT_NE(heard.find("forward"), std::string::npos) << heard;
    EXPECT_NE(heard.find("meters"), std::string::npos) << heard;
    EXPECT_FALSE((*transcript)["words"].empty());

    auto delivered = jsonAt(dir / "delivered.json");
    ASSERT_TRUE(delivered);
    EXPECT_NE(lower(delivered->dump()).find("forward"), std::string::npos) << delivered->dump();

    auto session = jsonAt(dir / "session.json");
    ASSERT_TRUE(session);

    auto meta = jsonAt(dir / "meta.json");
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["kind"], "dictation");
    EXPECT_EQ((*meta)["transcript"], "done");
    EXPECT_EQ((*meta)["sessionReady"], true);
    EXPECT_EQ((*meta)["app"], DictationMeta::appText(std::string_view(LUMRA_VERSION)));
    // The read hint names the agents' tool beside the program.
    std::string tool = wiring::toolPath().string();
    EXPECT_EQ((*meta)["cli"], tool);
    EXPECT_EQ(meta->value("howToRead", std::string()).rfind("`" + tool + " session ", 0), 0u) << (*meta)["howToRead"];

    EXPECT_EQ(app.takeEnds(), std::vector<std::string>{"end kept"}) << app.log();
    // The user's words and voice are private: the folder and every file in it.
    auto open = [](const fs::path& p) {
        return (fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
    };
    EXPECT_FALSE(open(dir)) << dir;
    for (auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(open(e.path())) << e.path().filename();
    // The timeline reads the cleanup rows of the folder through the launch's hook.
    auto rows = Timeline::segments(dir, "done");
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(lower(rows.front().second).find("forward"), std::string::npos);
    // The recovery at the next launch leaves a finished folder alone.
    EXPECT_EQ(app.count("was cut short"), 0u);
}

// With the cloud engine chosen, the take's words are shaped by the real
// shaping neighbour (against a loopback service) and shape.json records it.
TEST(AppTakeE2e, ShapedTakeRecordsTheShapedWords) {
    App app;
    TestServer server([](const TestServer::Request&) {
        return TestServer::Response{200, R"({"text":"Go forward ten meters.","model":"m-1","ms":12})"};
    });
    Defaults::standard().set("ShapeBaseURL", server.url("/v1"));
    ASSERT_TRUE(CloudToken::store("tok-e2e"));
    Settings::setShapeModel("cloud");
    app.start(speechAt48k());
    speakStretch(app);
    onMain([&] { app.launch->engine().pausedChoice(TakePause::Choice::save, std::nullopt); });
    auto folders = app.folders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path dir = folders.front();
    ASSERT_TRUE(eventually([&] { return sessionReady(dir); })) << app.log();

    auto shape = jsonAt(dir / "shape.json");
    ASSERT_TRUE(shape) << app.log();
    EXPECT_NE(shape->dump().find("Go forward ten meters."), std::string::npos) << shape->dump();
    EXPECT_NE(shape->dump().find("m-1"), std::string::npos) << shape->dump();
    // One request with the words (the service's warm-up carries none).
    std::vector<TestServer::Request> requests;
    for (auto& r : server.requests())
        if (r.path == "/v1/api/shape" && !r.body.empty()) requests.push_back(r);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer tok-e2e");
    auto body = json::parse(requests[0].body, nullptr, false);
    EXPECT_NE(lower(body.value("text", std::string())).find("forward"), std::string::npos) << requests[0].body;
    EXPECT_EQ(app.takeEnds(), std::vector<std::string>{"end kept"}) << app.log();
}

// A press at the pause resumes the take into a second part; saving then joins
// both stretches into one audio file with the words of both.
TEST(AppTakeE2e, ResumedTakeJoinsItsParts) {
    App app;
    auto speech = speechAt48k();
    app.start(speech);
    speakStretch(app);
    speakStretch(app);
    onMain([&] { app.launch->engine().pausedChoice(TakePause::Choice::save, std::nullopt); });

    auto folders = app.folders();
    ASSERT_EQ(folders.size(), 1u) << "the second part goes into the same folder";
    const fs::path dir = folders.front();
    ASSERT_TRUE(eventually([&] { return sessionReady(dir); })) << app.log();

    double spoken = static_cast<double>(speech.size()) / 48000.0;
    EXPECT_GT(durationOf(dir / "audio.m4a"), 2 * spoken);
    for (auto part : {"audio-1.m4a", "audio-2.m4a"}) EXPECT_FALSE(fs::exists(dir / part)) << part << " left after the join";
    auto transcript = jsonAt(dir / "transcript.json");
    ASSERT_TRUE(transcript);
    std::string heard = lower(transcript->value("text", std::string()));
    auto first = heard.find("forward");
    ASSERT_NE(first, std::string::npos) << heard;
    EXPECT_NE(heard.find("forward", first + 1), std::string::npos) << "both stretches' words: " << heard;
    // The second part's words sit on the joined audio's time line.
    auto& words = (*transcript)["words"];
    ASSERT_GE(words.size(), 2u);
    EXPECT_GT(words.back().value("start", 0.0), spoken);
    EXPECT_EQ(app.takeEnds(), std::vector<std::string>{"end kept"}) << app.log();
}

// A quit while recording ends the take aborted and leaves an unfinished
// folder; the next launch finishes it once.
TEST(AppTakeE2e, QuitWhileRecordingIsFinishedAtTheNextLaunch) {
    App app;
    app.start(speechAt48k());
    onMain([&] { app.launch->engine().press(CaptureFlow::Source::key); });
    ASSERT_TRUE(eventually([&] { return app.mic->played.load(); }));
    onMain([&] {
        app.launch->quit();
        app.launch.reset();
    });
    EXPECT_EQ(app.takeEnds(), std::vector<std::string>{"end aborted"}) << app.log();
    EXPECT_EQ(app.count("not closed in time at quit"), 0u) << "the open writer closes within the quit's wait";
    auto folders = app.folders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path dir = folders.front();
    EXPECT_FALSE(sessionReady(dir));

    app.start();
    ASSERT_TRUE(eventually([&] { return sessionReady(dir); })) << app.log();
    auto transcript = jsonAt(dir / "transcript.json");
    ASSERT_TRUE(transcript);
    EXPECT_NE(lower(transcript->value("text", std::string())).find("forward"), std::string::npos);
    EXPECT_GT(durationOf(dir / "audio.m4a"), 2.0) << "the audio closed at quit is readable";
    EXPECT_EQ(app.count("was cut short"), 1u) << app.log();
    EXPECT_EQ(app.takeEnds(), std::vector<std::string>{"end aborted"}) << "recovery delivers nothing";
}

// The chosen microphone counts only while the sound system lists it.
TEST(AppTakeE2e, LaunchAsksTheSoundSystemWhetherTheChosenMicIsAttached) {
    App app;
    app.start();
    struct Case {
        std::string uid;
        std::optional<std::string> used;
    };
    for (const Case& c : {Case{"scripted", "scripted"}, Case{"unplugged", std::nullopt}}) {
        Settings::setMicDeviceUID(c.uid);
        EXPECT_EQ(Settings::micDeviceUID(), c.used) << c.uid;
    }
}

// What a killed take leaves: a fragmented audio.m4a that was never closed and
// meta.json as the take opened it.
fs::path leaveKilledTake(const fs::path& library, const std::string& name) {
    fs::path dir = library / name;
    fs::create_directories(dir);
    EXPECT_TRUE(writeTake(dir / "audio.m4a", speechAt48k(), false));
    auto opening = DictationMeta::opening(name, "2026-12-20T09:10:10Z", "Lumra 0.1.0", "/usr/bin/lumra", dir.string());
    writeFile(dir / "meta.json", opening.dump());
    return dir;
}

// The next launch finishes a killed take once, and a later launch leaves it alone.
TEST(AppTakeE2e, KilledTakeIsFinishedOnceAtLaunch) {
    App app;
    const std::string first = "2026-12-20_101010.lumra";
    fs::path dir = leaveKilledTake(app.library(), first);

    app.start();
    ASSERT_TRUE(eventually([&] { return sessionReady(dir); })) << app.log();
    auto meta = jsonAt(dir / "meta.json");
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["transcript"], "done");
    EXPECT_EQ((*meta)["title"], first) << "the opening keys stay";
    auto transcript = jsonAt(dir / "transcript.json");
    ASSERT_TRUE(transcript);
    EXPECT_NE(lower(transcript->value("text", std::string())).find("forward"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "delivered.json"));
    EXPECT_TRUE(fs::exists(dir / "session.json"));
    EXPECT_GT(durationOf(dir / "audio.m4a"), 2.0);

    onMain([&] {
        app.launch->quit();
        app.launch.reset();
    });
    auto finished = readFile(dir / "meta.json");
    // A later killed take, so the next launch's recovery pass is seen to end.
    fs::path later = leaveKilledTake(app.library(), "2026-12-21_111111.lumra");
    app.start();
    ASSERT_TRUE(eventually([&] { return sessionReady(later); })) << app.log();
    EXPECT_EQ(app.count("recovery: " + first + " was cut short"), 1u) << app.log();
    EXPECT_EQ(readFile(dir / "meta.json"), finished);
    EXPECT_TRUE(app.takeEnds().empty()) << "recovery is no take";
}

}  // namespace
}  // namespace lumra::testing
