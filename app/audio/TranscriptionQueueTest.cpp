// Launch recovery: unfinished captures found oldest first and finished one at
// a time, a killed take's audio transcribed, captures with video completed.

#include <gtest/gtest.h>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "app/audio/TranscriptionQueue.h"
#include "app/startup/Transcript.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace lumra::testing;
using json = nlohmann::json;

class ScriptedEngine final : public Transcriber {
public:
    std::optional<TranscriberError> fail;
    std::vector<fs::path>* seen = nullptr;
    std::string engineName() const override { return "scripted"; }
    std::vector<std::string> supportedLocales() const override { return {"en_US"}; }
    TranscribeResult transcribe(const fs::path& audio, const std::string& locale) override {
        if (seen) seen->push_back(audio);
        if (locale != "en_US") return {std::nullopt, TranscriberError::unsupportedLocale(locale)};
        if (fail) return {std::nullopt, fail};
        Transcript t;
        t.engine = "scripted";
        t.locale = locale;
        t.duration = 1;
        t.text = "hello";
        t.segments = {{0, 1, "hello"}};
        t.words = {{0, 1, "hello"}};
        return {t, std::nullopt};
    }
};

struct Recovery : ::testing::Test {
    TestLoop loop;
    ScopedHome home;  // the log and settings land in a private place
    TempDir library;
    std::vector<bool> busy;
    Notifications::Observation watch = Notifications::shared().observe(
        TranscriptionQueue::activityNotification,
        [this](const Notification& n) { busy.push_back(std::any_cast<bool>(n.payload)); });
    std::vector<std::string> finalized;
    std::vector<std::function<void()>> dones;
    std::vector<std::pair<std::string, std::string>> woken;
    std::vector<fs::path> transcribed;
    std::optional<TranscriberError> engineFails;
    std::optional<std::string> locale;
    bool sessionFinishes = true;
    std::unique_ptr<TranscriptionQueue> queue;

    void SetUp() override {
        Transcribers::setFactory([this] {
            auto e = std::make_shared<ScriptedEngine>();
            e->fail = engineFails;
            e->seen = &transcribed;
            return e;
        });
        TranscriptionQueue::Hooks hooks;
        hooks.finalizeDictation = [this](const fs::path& dir, std::function<void()> done) {
            finalized.push_back(dir.filename().string());
            dones.push_back(std::move(done));
        };
        hooks.finishSession = [this](const fs::path&) { return sessionFinishes; };
        hooks.writePage = [](const fs::path& dir) {
            writeFile(dir / "index.html", "<html></html>");
            return true;
        };
        hooks.liveAgents = [] { return std::vector<std::string>{"agent-1", "agent-2"}; };
        hooks.wakeAgent = [this](const std::string& id, const fs::path& dir) {
            woken.emplace_back(id, dir.filename().string());
        };
        hooks.transcriptLocale = [this] { return locale; };
        queue = std::make_unique<TranscriptionQueue>("test.transcription-queue", hooks);
    }
    void TearDown() override { Transcribers::setFactory(nullptr); }

    fs::path capture(const std::string& name, const json& meta) {
        fs::path dir = library / name;
        fs::create_directories(dir);
        writeFile(dir / "meta.json", meta.dump());
        return dir;
    }
    json meta(const fs::path& dir) { return Transcript::readMeta(dir).value_or(json::object()); }
};

TEST_F(Recovery, FindsUnfinishedCapturesOldestFirstAndFinishesThemOneAtATime) {
    const json unfinished = {{"kind", "dictation"}, {"session", "session.json"}, {"transcript", "pending"}};
    capture("2026-03-02_090000.lumra", unfinished);
    capture("2026-01-05_120000.lumra", unfinished);
    capture("2026-02-01_080000.lumra", json{{"kind", "dictation"}, {"session", "session.json"}, {"paused", true}});
    capture("2026-01-01_000000.lumra", json{{"kind", "dictation"}, {"session", "session.json"}, {"sessionReady", true}});
    capture("2026-01-02_000000.lumra", json{{"kind", "dictation"}});               // no session
    capture("2026-01-03_000000.lumra", json{{"kind", "dictation"}, {"session", 3}});  // not text
    fs::create_directories(library / "2026-01-04_000000.lumra");                     // no meta.json
    writeFile(library / "2026-01-06_000000.lumra" / "meta.json", "{broken");
    capture("notes", unfinished);  // not a capture folder

    queue->recoverUnfinished(library.path());
    loop.runUntilIdle();
    // One at a time: the second waits until the first says it is done.
    ASSERT_EQ(finalized, std::vector<std::string>{"2026-01-05_120000.lumra"});
    ASSERT_EQ(dones.size(), 1u);
    dones[0]();
    dones[0]();  // a second answer counts once
    loop.runUntilIdle();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_EQ(finalized[1], "2026-02-01_080000.lumra");
    dones[1]();
    loop.runUntilIdle();
    ASSERT_EQ(finalized.size(), 3u);
    EXPECT_EQ(finalized[2], "2026-03-02_090000.lumra");
    EXPECT_TRUE(queue->isBusy());
    dones[2]();
    loop.runUntilIdle();
    EXPECT_FALSE(queue->isBusy());
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));  // one busy period, announced once each way
}

// A capture folder that is a link to a folder outside the library is never
// finished: recovery would write its files there.
TEST_F(Recovery, ALinkedCaptureFolderIsNotRecovered) {
    TempDir outside;
    const json unfinished = {{"kind", "dictation"}, {"session", "session.json"}, {"transcript", "pending"}};
    fs::create_directories(outside / "far");
    writeFile(outside / "far" / "meta.json", unfinished.dump());
    fs::create_directory_symlink(outside / "far", library / "2026-01-05_120000.lumra");
    queue->recoverUnfinished(library.path());
    loop.runUntilIdle();
    EXPECT_TRUE(finalized.empty());
    EXPECT_TRUE(transcribed.empty());
}

TEST_F(Recovery, AnEmptyOrMissingLibraryDoesNothing) {
    queue->recoverUnfinished(library / "missing");
    queue->recoverUnfinished(library.path());
    loop.runUntilIdle();
    EXPECT_TRUE(finalized.empty());
    EXPECT_TRUE(busy.empty());
}

TEST_F(Recovery, AKilledTakeIsTranscribedFromWhatItWrote) {
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && fs::exists(kSpeechData / "goforward.raw"),
                    "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    Transcribers::setFactory(nullptr);  // the real engine
    // The app was killed mid-take: meta.json from the start of the take, and
    // an audio.m4a whose writer never finished.
    auto speech = speechAt48k();
    speech.insert(speech.end(), 48000 * 2, 0.0f);  // the user kept the take open a moment
    const fs::path dir = capture("2026-05-05_101010.lumra", json{{"kind", "dictation"}, {"session", "session.json"},
                                                                  {"transcript", "pending"}, {"audioFile", "audio.m4a"},
                                                                  {"held", true}});
    ASSERT_TRUE(writeTake(dir / "audio.m4a", speech, /*finish=*/false));
    // The engine's finishing path, as far as words go.
    TranscriptionQueue::Hooks hooks;
    hooks.finalizeDictation = [](const fs::path& d, std::function<void()> done) {
        auto engine = Transcribers::current();
        auto result = engine->transcribe(d / "audio.m4a", "en_US");
        if (result.transcript && !result.transcript->write(d)) result.transcript->stampDone(d);
        Transcript::stampMeta(d, std::nullopt, json{{"sessionReady", true}});
        done();
    };
    TranscriptionQueue q("test.recovery-real", hooks);
    q.recoverUnfinished(library.path());
    loop.runUntilIdle();
    auto t = Transcript::read(dir);
    ASSERT_TRUE(t);
    int hits = 0;
    for (const char* w : {"go", "forward", "ten", "meters"})
        hits += heard(t->text, w);
    EXPECT_GE(hits, 3) << t->text;
    EXPECT_EQ(meta(dir)["transcriptEngine"], "pocketsphinx");
    EXPECT_EQ(meta(dir)["transcript"], "done");
    // Finished once: the next launch leaves it alone.
    fs::remove(dir / "transcript.json");
    q.recoverUnfinished(library.path());
    loop.runUntilIdle();
    EXPECT_FALSE(fs::exists(dir / "transcript.json"));
}

TEST_F(Recovery, ACaptureWithVideoIsTranscribedAndCompleted) {
    const fs::path dir = capture("2026-01-01_100000.lumra",
                                 json{{"session", "session.json"}, {"transcript", "pending"}, {"target", "agent-2"}});
    writeFile(dir / "video.mp4", "video");
    queue->recoverUnfinished(library.path());
    loop.runUntilIdle();
    json m = meta(dir);
    EXPECT_EQ(m["transcript"], "done");
    EXPECT_EQ(m["transcriptEngine"], "scripted");
    EXPECT_EQ(m["sessionReady"], true);
    EXPECT_EQ(m["session"], "session.json");
    EXPECT_EQ(m["page"], "index.html");
    EXPECT_FALSE(m.contains("sessionError"));
    ASSERT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(transcribed[0].filename(), "video.mp4");
    EXPECT_TRUE(fs::exists(dir / "transcript.json"));
    EXPECT_EQ(woken, (std::vector<std::pair<std::string, std::string>>{{"agent-2", "2026-01-01_100000.lumra"}}));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(Recovery, TranscriptStatesOfCapturesWithVideo) {
    struct Case {
        const char* what;
        json meta;
        bool transcriptFile;
        std::optional<TranscriberError> fails;
        std::string state;
        bool transcribes;
        std::optional<std::string> error;
    } cases[] = {
        {"off stays off", {{"transcript", "off"}}, false, std::nullopt, "off", false, std::nullopt},
        {"done with its file", {{"transcript", "done"}}, true, std::nullopt, "done", false, std::nullopt},
        {"done without its file", {{"transcript", "done"}}, false, std::nullopt, "done", true, std::nullopt},
        {"no audio track is skipped", {}, false, TranscriberError::noAudioTrack(), "skipped", true, std::nullopt},
        {"unsupported locale fails", {}, false, TranscriberError::unsupportedLocale("en_US"), "failed", true,
         "Transcription does not support the en_US locale."},
        {"a decoder failure", {}, false, TranscriberError::audioFormat(), "failed", true,
         "Could not prepare the narration audio for transcription."},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        json m = c.meta;
        m["session"] = "session.json";
        const fs::path dir = capture("2026-01-0" + std::to_string(++i) + "_000000.lumra", m);
        if (c.transcriptFile) writeFile(dir / "transcript.json", "{}");
        engineFails = c.fails;
        transcribed.clear();
        queue->enqueue(dir);
        loop.runUntilIdle();
        json got = meta(dir);
        EXPECT_EQ(got["transcript"], c.state);
        EXPECT_EQ(!transcribed.empty(), c.transcribes);
        if (c.error)
            EXPECT_EQ(got["transcriptError"], *c.error);
        else
            EXPECT_FALSE(got.contains("transcriptError"));
        EXPECT_EQ(got["sessionReady"], true);  // finished whatever the words did
        EXPECT_EQ(got["page"], "index.html");
    }
}

TEST_F(Recovery, WakesOnlyAListeningAgentForACaptureNotHeld) {
    struct Case {
        const char* what;
        json extra;
        bool wakes;
    } cases[] = {
        {"listening agent", {{"target", "agent-1"}}, true},
        {"held", {{"target", "agent-1"}, {"held", true}}, false},
        {"awaiting a pick", {{"target", "agent-1"}, {"awaitingPick", true}}, false},
        {"empty target", {{"target", ""}}, false},
        {"unknown agent", {{"target", "agent-9"}}, false},
        {"path-like target", {{"target", "../agent-1"}}, false},
        {"not text", {{"target", 7}}, false},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        json m = c.extra;
        m["session"] = "session.json";
        const fs::path dir = capture("2026-02-0" + std::to_string(++i) + "_000000.lumra", m);
        woken.clear();
        queue->enqueue(dir);
        loop.runUntilIdle();
        EXPECT_EQ(!woken.empty(), c.wakes);
    }
}

TEST_F(Recovery, AFailedSessionIsReportedAndTheRestStillFollows) {
    sessionFinishes = false;
    const fs::path dir = capture("2026-01-01_100000.lumra", json{{"session", "session.json"}, {"target", "agent-1"}});
    queue->enqueue(dir);
    loop.runUntilIdle();
    json m = meta(dir);
    EXPECT_EQ(m["sessionError"], TranscriptionQueue::sessionError);
    EXPECT_EQ(m["sessionReady"], true);
    EXPECT_EQ(m["page"], "index.html");
    EXPECT_EQ(woken.size(), 1u);
}

TEST_F(Recovery, NoEngineMeansUnsupported) {
    Transcribers::setFactory([] { return std::shared_ptr<Transcriber>(); });
    const fs::path dir = capture("2026-01-01_100000.lumra", json{{"session", "session.json"}});
    queue->enqueue(dir);
    loop.runUntilIdle();
    EXPECT_EQ(meta(dir)["transcript"], "unsupported");
}

TEST_F(Recovery, PickHoldsAreLiftedAfterARestart) {
    const fs::path a = capture("a.lumra", json{{"awaitingPick", true}, {"held", true}});
    const fs::path b = capture("b.lumra", json{{"awaitingPick", false}});
    const fs::path c = capture("c.lumra", json{{"awaitingPick", "yes"}});
    PickHold::liftAbandoned(library.path());
    EXPECT_EQ(meta(a)["awaitingPick"], false);
    EXPECT_EQ(meta(a)["held"], true);
    EXPECT_EQ(meta(b), (json{{"awaitingPick", false}}));
    EXPECT_EQ(meta(c), (json{{"awaitingPick", "yes"}}));
    PickHold::liftAbandoned(library / "missing");
}

}  // namespace
}  // namespace lumra
