// Finishing a capture and the edges of a take: the live-versus-file race,
// outside input in meta.json, marks and their reading hint, failed session
// files, shaping, given-up stops, holds, permissions and folder naming.

#include <sys/stat.h>

#include "app/capture/DictationMeta.h"
#include "app/capture/DictationRig.h"

namespace lumra::testing {
namespace {

// A folder as a take leaves it for finishing: opening meta and its audio.
fs::path heldFolder(Rig& rig, const std::string& name, const json& extra = json::object()) {
    fs::path dir = rig.library / name;
    fs::create_directories(dir);
    auto meta = DictationMeta::opening(name, "2027-01-01T00:00:00Z", "Lumra 1.0", "/opt/lumra/bin/lumra", dir.string());
    for (auto& [k, v] : extra.items()) meta[k] = v;
    writeFile(dir / "meta.json", meta.dump());
    return dir;
}

// A folder finished as at launch, with nobody waiting for it: what it ended with.
std::optional<Dictation::Finished> finishedAtLaunch(Rig& rig, const fs::path& dir) {
    auto services = std::make_shared<const Services>(rig.engine->services());
    std::optional<Dictation::Finished> result;
    Dictation::finalize(services, Dictation::FinishInput{dir}, [&](auto r) { result = r; });
    rig.run();
    return result;
}

TEST(DictationFinish, NeverRunsOnTheMainQueue) {
    bool wroteOnMain = false;
    Rig rig([&](Services& s) {
        auto write = s.writeTranscript;
        s.writeTranscript = [&wroteOnMain, write](const fs::path& dir, const Words& w) {
            if (Queue::onMain()) wroteOnMain = true;
            return write(dir, w);
        };
    });
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("off the main queue");
    rig.take();
    ASSERT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    EXPECT_FALSE(rig.transcriber->sawMain);
    EXPECT_FALSE(wroteOnMain);
}

TEST(DictationFinish, TwoRunsOfOneFolderNeverOverlap) {
    Rig rig;
    rig.transcriber->otherwise = FakeTranscriber::say("recovered words");
    auto dir = heldFolder(rig, "2027-01-01_000000.lumra");
    writeFile(dir / "audio.m4a", "audio bytes");
    rig.holdManifestOf.insert(dir.filename().string());
    auto services = std::make_shared<const Services>(rig.engine->services());
    int done = 0;
    for (int i = 0; i < 2; ++i) Dictation::finalize(services, Dictation::FinishInput{dir}, [&](auto) { ++done; });
    rig.run();
    // The first run waits before its session file; the second has not started.
    EXPECT_EQ(rig.transcriber->asked.size(), 1u);
    EXPECT_EQ(done, 0);
    std::exchange(rig.heldManifests.at(dir.filename().string()), nullptr)();
    rig.run();
    EXPECT_EQ(rig.transcriber->asked.size(), 2u) << rig.log();
    ASSERT_TRUE(rig.heldManifests.at(dir.filename().string()));
    rig.heldManifests.at(dir.filename().string())();
    rig.run();
    EXPECT_EQ(done, 2);
}

// "audioFile" is outside input: only a plain ".m4a" name inside the folder is used.
TEST(DictationFinish, AudioFileFromMetaStaysInsideTheFolder) {
    struct Case {
        std::string audioFile;
        std::string used;
    };
    for (auto& c : std::vector<Case>{{"../escape.m4a", "audio.m4a"},
                                     {"sub/inner.m4a", "audio.m4a"},
                                     {"notes.txt", "audio.m4a"},
                                     {"..", "audio.m4a"},
                                     {"take.m4a", "take.m4a"}}) {
        SCOPED_TRACE(c.audioFile);
        Rig rig;
        rig.transcriber->otherwise = FakeTranscriber::say("joined words");
        auto dir = heldFolder(rig, "2027-01-01_000000.lumra", {{"audioFile", c.audioFile}, {"paused", true}});
        writeFile(dir / "audio-1.m4a", "part one");
        const auto result = finishedAtLaunch(rig, dir);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ready);
        EXPECT_TRUE(fs::exists(dir / c.used));
        EXPECT_FALSE(fs::exists(rig.library / "escape.m4a"));
        EXPECT_FALSE(fs::exists(dir / "sub"));
        EXPECT_EQ(rig.metaOf(dir)["paused"], false);
    }
}

TEST(DictationFinish, MarksStampTheReadingHintWithItsPathsQuotedForAShell) {
    Rig rig([](Services& s) {
        auto lib = s.saveDir();
        s.saveDir = [lib] { return lib.parent_path() / "Lumra $(touch pwned)"; };
    });
    rig.library = rig.library.parent_path() / "Lumra $(touch pwned)";
    rig.inkTake->everyFolder = 2;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("look at this");
    rig.take();
    auto dir = rig.onlyFolder();
    auto meta = rig.metaOf(dir);
    EXPECT_EQ(meta["ink"], true);
    EXPECT_EQ(meta["annotations"], 2);
    EXPECT_EQ(meta["capture"], "audio+stills");
    auto hint = meta["howToRead"].get<std::string>();
    EXPECT_EQ(hint, DictationMeta::howToRead("/opt/lumra/bin/lumra", dir.string()));
    EXPECT_NE(hint.find("'" + dir.string() + "'"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("\"" + dir.string() + "\""), std::string::npos) << hint;
    EXPECT_TRUE(fs::exists(dir / "index.html"));
    EXPECT_TRUE(rig.logHas("dictation: ink 2 annotations in "));
}

// Crop paths come from session.json, which others can write: only files inside
// the capture folder are pasted with the words.
TEST(DictationFinish, MarkFilesNeverLeaveTheCaptureFolder) {
    Rig rig([](Services& s) {
        s.writeSession = [](const fs::path& dir, const std::string&, double, const std::string&) {
            json annotations = json::array();
            for (auto crop : {"annotations/a01.png", "../outside.png", "/etc/hostname", "annotations/link.png",
                              "annotations/missing.png"})
                annotations.push_back({{"crop", crop}});
            // A NUL would cut the name short on its way to the disk.
            annotations.push_back({{"crop", std::string("annotations/a01.png\0.txt", 24)}});
            writeFile(dir / "session.json", json{{"annotations", annotations}}.dump());
            writeFile(dir / "annotations" / "a01.png", "png");
            writeFile(dir.parent_path() / "outside.png", "png");
            fs::create_symlink(dir.parent_path() / "outside.png", dir / "annotations" / "link.png");
            return std::optional<std::string>{};
        };
    });
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words with marks");
    rig.take();
    ASSERT_EQ(rig.insert->markLists.size(), 1u);
    auto dir = rig.folders().front();
    EXPECT_EQ(rig.insert->markLists[0], std::vector<fs::path>{dir / "annotations" / "a01.png"});
}

TEST(DictationFinish, SessionFileThatCannotBeWrittenIsNotReady) {
    Rig rig([](Services& s) {
        s.writeSession = [](const fs::path&, const std::string&, double, const std::string&) {
            return std::optional<std::string>("No space left on device");
        };
    });
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words that count");
    rig.take();
    EXPECT_EQ(rig.errors, std::vector<std::string>{"Could not save the capture."});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
    auto meta = rig.metaOf(rig.onlyFolder());
    EXPECT_EQ(meta["sessionError"], "No space left on device");
    EXPECT_FALSE(meta.contains("sessionReady"));
    EXPECT_EQ(rig.counted, 0);
    EXPECT_TRUE(rig.insert->pasted.empty());
}

// The record of a take is written before its words go on, and made durable
// after: a flush that fails is a save that failed, the words kept. The stop's
// own stamp is under the same hold (synced on its own, it waited for the
// take's audio to reach the disk). A run nobody waits for is durable before
// it is done, as ever.
TEST(DictationFinish, TheRecordIsFlushedAfterTheWordsGoOnAndAFailedFlushIsASaveThatFailed) {
    struct Case {
        const char* name;
        std::optional<std::string> flushFails;
        std::vector<std::string> errors;
    } cases[] = {{"flushed", std::nullopt, {}},
                 {"the flush fails", "Input/output error", {"Could not save the capture."}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Seen {
            int held = 0, flushed = 0;
            bool handedOnFirst = false, recordWritten = false, stampedBeforeHold = false;
        } seen;
        Rig* at = nullptr;
        Rig rig([&](Services& s) {
            s.holdFlushes = [&](const fs::path& dir) -> std::function<std::optional<std::string>()> {
                ++seen.held;
                seen.stampedBeforeHold = at->metaOf(dir).contains("endedAt");
                return [&, dir] {
                    ++seen.flushed;
                    seen.handedOnFirst = at->logHas("dictation: transcript ready");
                    seen.recordWritten = at->metaOf(dir).value("sessionReady", false) && fs::exists(dir / "session.json");
                    return c.flushFails;
                };
            };
        });
        at = &rig;
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words kept whatever the disk");
        rig.take();
        EXPECT_EQ(seen.held, 1);
        EXPECT_EQ(seen.flushed, 1);
        EXPECT_FALSE(seen.stampedBeforeHold) << "the stop's stamp was synced on the words' way";
        EXPECT_TRUE(rig.metaOf(rig.onlyFolder()).contains("endedAt"));
        EXPECT_TRUE(seen.handedOnFirst) << "the words waited for the disk";
        EXPECT_TRUE(seen.recordWritten) << "flushed before the record was written";
        EXPECT_EQ(rig.insert->pasted, std::vector<std::string>{"words kept whatever the disk"});
        EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
        EXPECT_EQ(rig.errors, c.errors);
        auto meta = rig.metaOf(rig.onlyFolder());
        EXPECT_EQ(meta.value("sessionError", ""), c.flushFails.value_or(""));
        EXPECT_EQ(rig.logHas("dictation: could not save "), c.flushFails.has_value());

        // A left-over folder finished at launch holds nothing back.
        auto dir = heldFolder(rig, "2027-01-01_000000.lumra");
        writeFile(dir / "audio.m4a", "audio bytes");
        rig.transcriber->otherwise = FakeTranscriber::say("recovered words");
        const auto result = finishedAtLaunch(rig, dir);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ready);
        EXPECT_EQ(seen.held, 1) << "a run nobody waits for held its flushes";
    }
}

TEST(DictationFinish, UnfinishedMarksAreLoggedAndStamped) {
    Rig rig([](Services& s) {
        s.finishSession = [](const fs::path&, std::function<void(bool)> done) { done(false); };
        s.writePage = [](const fs::path&) { return false; };
    });
    rig.inkTake->everyFolder = 1;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("one mark");
    rig.take();
    auto meta = rig.metaOf(rig.onlyFolder());
    EXPECT_EQ(meta["sessionError"], "session.json could not be finished");
    EXPECT_TRUE(rig.logHas("could not finish the session of "));
    EXPECT_TRUE(rig.logHas("could not write the page of "));
}

// Live words win only when usable and in within the patience.
TEST(DictationFinish, LiveWordsAgainstTheFile) {
    struct Case {
        const char* name;
        std::optional<LiveResult> live;  // none: the live outcome never comes
        bool fileFails;
        std::vector<std::string> pasted;
        std::vector<std::string> asked;
        std::string line;
    };
    LiveResult usable{FakeTranscriber::say("live words"), std::nullopt, 0.2, std::nullopt};
    LiveResult gap{FakeTranscriber::say("live words"), std::nullopt, 0.2, std::string("a gap in the audio")};
    std::vector<Case> cases = {
        {"usable live words in time", usable, false, {"live words"}, {}, "live words used (+200ms)"},
        {"unusable live words", gap, false, {"file words"}, {"audio.m4a"}, "live words not used: a gap in the audio"},
        {"live words that never come", std::nullopt, false, {"file words"}, {"audio.m4a"}, "live words not used: late"},
        {"file error then unusable live words", gap, true, {}, {"audio.m4a"}, "transcription failed: the decoder"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.liveOn = true;
        rig.liveAnswer = c.live;
        if (c.fileFails) rig.transcriber->errors["audio.m4a"] = "the decoder failed";
        else rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("file words");
        rig.take();
        rig.loop.advance(Dictation::livePatience + 0.1);
        rig.run();
        EXPECT_EQ(rig.insert->pasted, c.pasted);
        EXPECT_EQ(rig.transcriber->asked, c.asked);
        EXPECT_TRUE(rig.logHas(c.line)) << rig.log();
        if (c.fileFails) {
            EXPECT_EQ(rig.errors, std::vector<std::string>{"Could not transcribe. Capture saved."});
        }
    }
}

// Live words that win after the file's decode has started stop that decode.
TEST(DictationFinish, LiveWordsThatWinLateCancelTheFileDecode) {
    Rig rig;
    rig.liveOn = true;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("file words");
    LiveResult usable{FakeTranscriber::say("live words"), std::nullopt, 0.9, std::nullopt};
    rig.transcriber->duringFile = [&] { rig.lives.back()->answer(usable); };
    rig.take();
    rig.loop.advance(Dictation::livePatience + 0.1);
    rig.run();
    EXPECT_EQ(rig.insert->pasted, std::vector<std::string>{"live words"});
    EXPECT_EQ(rig.transcriber->cancelledAtEnd, std::vector<bool>{true});
    EXPECT_TRUE(rig.logHas("dictation: file words cancelled"));
}

TEST(DictationFinish, LiveCheckWorksOnAPrivateCopyAndRemovesIt) {
    Rig rig;
    rig.liveOn = true;
    rig.liveCheckOn = true;
    Words heard = FakeTranscriber::say("checked words");
    heard.locale = "en_GB";  // the live words' locale, not the settings'
    rig.liveAnswer = LiveResult{heard, std::nullopt, 0.1, std::nullopt};
    rig.transcriber->otherwise = FakeTranscriber::say("checked words");
    rig.take();
    ASSERT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    ASSERT_EQ(rig.transcriber->asked.size(), 1u);  // only the check's copy
    EXPECT_EQ(rig.transcriber->locales, std::vector<std::optional<std::string>>{std::string("en_GB")});
    EXPECT_EQ(rig.transcriber->asked[0].rfind("lumra-live-check-", 0), 0u);
    EXPECT_EQ(rig.transcriber->modes[0] & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_TRUE(rig.logHas("dictation: live check same (word times within 0ms)"));
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Paths::privateTemp(), ec))
        EXPECT_EQ(e.path().filename().string().find("lumra-live-check-"), std::string::npos);
}

TEST(DictationFinish, ShapingRewritesPastedWordsButNeverSeesACancel) {
    {
        Rig rig;
        rig.plan = std::make_shared<FakePlan>();
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("please shape these four words");
        rig.take();
        EXPECT_EQ(rig.insert->pasted, std::vector<std::string>{"Shaped words."});
        EXPECT_TRUE(fs::exists(rig.onlyFolder() / "shape.json"));
        EXPECT_TRUE(rig.logHas("shape: scripted-shape cleanup accepted, "));
    }
    {
        Rig rig;
        rig.plan = std::make_shared<FakePlan>();
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("cancel that whole thing please");
        rig.route = [](const std::string&) { return Route{Route::Kind::cancel, "", "whole thing", "", ""}; };
        rig.take();
        EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"});
        EXPECT_TRUE(rig.plan->asked.empty());
        EXPECT_FALSE(fs::exists(rig.onlyFolder() / "shape.json"));
    }
}

// ---- landing edges ------------------------------------------------------------------------------

TEST(DictationLanding, StopWhoseFileNeverClosesIsKeptAndFinishedWhenItComesBack) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("late words");
    rig.writerScripts.push_back({false, false, true});
    rig.take();
    EXPECT_EQ(rig.engine->state(), State::stopping);
    rig.loop.advance(CaptureFlow::landWithin + 0.1);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{std::string(CaptureFlow::keptTooLong)});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"});
    EXPECT_TRUE(rig.logHas("stop did not land in 20 s (file open, field read)"));
    rig.writers.back()->release();
    rig.run();
    EXPECT_TRUE(rig.logHas("came back after its stop was given up (kept)"));
    EXPECT_TRUE(rig.logHas("finished behind (late; ready=true transcribed=true)"));
    EXPECT_TRUE(rig.insert->pasted.empty());
    EXPECT_EQ(rig.metaOf(rig.onlyFolder())["sessionReady"], true);
}

TEST(DictationLanding, FieldReadThatNeverAnswersLandsAsAPause) {
    Rig rig;
    rig.insert->answerDecisions = false;
    rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("unread field");
    rig.take();
    EXPECT_EQ(rig.engine->state(), State::stopping);
    rig.loop.advance(CaptureFlow::landWithin + 0.1);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::paused);
    auto events = rig.takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "1 route pause no-field-read"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "1 pause no-field"), events.end());
}

TEST(DictationLanding, FolderMadeAMomentEarlierIsNeverReused) {
    Rig rig;
    auto name = fmt::format("{:%Y-%m-%d_%H%M%S}.lumra", std::chrono::floor<std::chrono::seconds>(Clock::wall()));
    auto taken = rig.library / name;
    writeFile(taken / "meta.json", R"({"kind":"note","precious":true})");
    rig.press();
    auto dir = rig.engine->takeDir();
    ASSERT_TRUE(dir);
    EXPECT_NE(*dir, taken);
    EXPECT_EQ(dir->filename().string(), name.substr(0, name.size() - 6) + "-1.lumra");
    EXPECT_EQ(readFile(taken / "meta.json"), R"({"kind":"note","precious":true})");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- press, hold and permission ------------------------------------------------------------------

TEST(DictationPress, HoldBindsToTheTakeItStarted) {
    struct Case {
        CaptureFlow::HoldRelease release;
        bool voiced;
        State after;
        std::string stop;
        std::vector<std::string> ends;
    };
    for (auto& c : std::vector<Case>{{CaptureFlow::HoldRelease::tap, true, State::recording, "", {}},
                                     {CaptureFlow::HoldRelease::stop, true, State::idle, "stop hold", {"1 end pasted"}},
                                     {CaptureFlow::HoldRelease::cancel, false, State::idle, "stop stray", {"1 end stray"}},
                                     // A cancelled hold that heard voice is no stray: it pauses.
                                     {CaptureFlow::HoldRelease::cancel, true, State::paused, "stop stray", {}}}) {
        Rig rig;
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("held words");
        rig.onMain([&] { rig.engine->holdDown(Source::shortcut, CaptureFlow::holdOrbDelay); });
        EXPECT_TRUE(std::find(rig.orb->events.begin(), rig.orb->events.end(), "speaking") == rig.orb->events.end());
        rig.run();
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("held words");
        rig.record(2.0, c.voiced);  // the orb shows after its delay
        EXPECT_NE(std::find(rig.orb->events.begin(), rig.orb->events.end(), "speaking"), rig.orb->events.end());
        rig.onMain([&] { rig.engine->holdUp(c.release); });
        rig.run();
        EXPECT_EQ(rig.engine->state(), c.after);
        if (!c.stop.empty()) { EXPECT_TRUE(rig.logHas(c.stop)); }
        EXPECT_EQ(rig.ends(), c.ends);
    }
}

TEST(DictationPress, HoldLetGoBeforeItsQueuedPressDropsThePress) {
    Rig rig;
    rig.writerScripts.push_back({false, false, true});
    rig.take();
    ASSERT_EQ(rig.engine->state(), State::stopping);
    rig.onMain([&] { rig.engine->holdDown(Source::shortcut, 0); });
    rig.onMain([&] { rig.engine->holdUp(CaptureFlow::HoldRelease::stop); });
    rig.writers.back()->release();
    rig.run();
    EXPECT_TRUE(rig.logHas("dictation: hold let go before its press was answered, nothing starts"));
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.folders().size(), 1u);
}

TEST(DictationPress, RefusedPermissionEndsTheTakeFailed) {
    std::function<void(bool)> answer;
    Rig rig([&](Services& s) {
        s.micAccess = [] { return MicAccess::notDetermined; };
        s.requestMic = [&](std::function<void(bool)> a) { answer = std::move(a); };
    });
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::starting);
    ASSERT_TRUE(answer);
    answer(false);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{std::string(CaptureFlow::microphoneNeeded)});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
    EXPECT_TRUE(rig.folders().empty());
}

TEST(DictationPress, DeniedPermissionStartsNothing) {
    Rig rig([](Services& s) { s.micAccess = [] { return MicAccess::denied; }; });
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{std::string(CaptureFlow::microphoneNeeded)});
    EXPECT_TRUE(rig.takeEvents().empty());
}

// ---- spoken send of the previous capture, quit while paused ----------------------------------------

TEST(DictationRoutes, SendLastSendsTheEarlierCaptureAndTrashesTheSpokenOne) {
    Rig rig;
    rig.agents->listeners = {{"agent-1", "Scout", false}};
    auto earlier = heldFolder(rig, "2026-12-31_120000.lumra", {{"sessionReady", true}});
    writeFile(earlier / "claim.json", "{}");
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("send the last one to scout");
    rig.route = [](const std::string&) { return Route{Route::Kind::sendLast, "scout", "", "", ""}; };
    rig.take();
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end discarded"});
    EXPECT_EQ(rig.metaOf(earlier)["target"], "agent-1");
    EXPECT_FALSE(fs::exists(earlier / "claim.json"));
    EXPECT_EQ(rig.trashed().size(), 1u);
    EXPECT_EQ(rig.notices, std::vector<std::string>{"Sent to scout"});  // the name as spoken
}

// A spoken send last at a pause that cannot send keeps the take, finished
// with its voice context: its folder is marked as the spoken command it was,
// so the next send last never picks it as an ordinary capture.
TEST(DictationRoutes, AFailedSendLastAtAPauseKeepsItsVoiceContext) {
    Rig rig;
    rig.agents->listeners = {{"agent-1", "Scout", false}};
    rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("send the last one to scout");
    rig.transcriber->otherwise = FakeTranscriber::say("send the last one to scout");
    rig.route = [](const std::string&) { return Route{Route::Kind::sendLast, "scout", "", "", ""}; };
    rig.press();
    rig.record(2.0, true);
    rig.onMain([&] { rig.engine->escape(); });
    rig.run();
    rig.loop.advance(15);
    rig.run();
    ASSERT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"});
    ASSERT_TRUE(rig.logHas("voice send last"));
    auto dir = rig.onlyFolder();
    EXPECT_EQ(rig.metaOf(dir)["voiceCommand"], "sendLast") << rig.metaOf(dir).dump();
}

TEST(DictationRoutes, QuitWhileThePauseChooserShowsTouchesNoFile) {
    Rig rig;
    rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("paused words");
    rig.press();
    rig.record(2.0, true);
    rig.onMain([&] { rig.engine->escape(); });
    rig.run();
    ASSERT_EQ(rig.engine->state(), State::paused);
    auto dir = rig.folders().back();
    auto before = readFile(dir / "meta.json");
    rig.onMain([&] { rig.engine->finishForQuit(); });
    EXPECT_EQ(readFile(dir / "meta.json"), before);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end aborted"});
}

}  // namespace
}  // namespace lumra::testing

namespace lumra::testing {
namespace {

TEST(DictationPress, PressesWhileAStopLandsQueueOneNewTake) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("first words");
    rig.writerScripts.push_back({false, false, true});
    rig.take();
    ASSERT_EQ(rig.engine->state(), State::stopping);
    rig.press();
    rig.press();  // dropped: one press is queued at most
    EXPECT_EQ(rig.engine->state(), State::stopping);
    rig.writers.back()->release();
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::recording);
    EXPECT_EQ(rig.folders().size(), 2u);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
}

TEST(DictationPress, GrantedPermissionStartsTheTake) {
    std::function<void(bool)> answer;
    Rig rig([&](Services& s) {
        s.micAccess = [] { return MicAccess::notDetermined; };
        s.requestMic = [&](std::function<void(bool)> a) { answer = std::move(a); };
    });
    rig.press();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(rig.folders().empty());
    answer(true);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::recording);
    EXPECT_EQ(rig.folders().size(), 1u);
}

TEST(DictationPress, WelcomeWindowTakesAKeyStopForItsOwnField) {
    Rig rig;
    std::vector<std::string> landed;
    rig.engine->ownStop = [&](bool) {
        return std::optional<Dictation::OwnStop>(Dictation::OwnStop{
            true, [&](const std::string& text, const std::vector<fs::path>&) { landed.push_back(text); }});
    };
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("hello welcome");
    rig.take();
    EXPECT_EQ(landed, std::vector<std::string>{"hello welcome"});
    EXPECT_TRUE(rig.insert->pasted.empty());
    EXPECT_EQ(rig.orb->said.back(), "Pasted into Lumra");
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    EXPECT_TRUE(rig.logHas("taken by the welcome (its field)"));
}

TEST(DictationRoutes, SpokenNamesNeverForgeATakeLine) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("send it");
    rig.route = [](const std::string&) {
        return Route{Route::Kind::send, "x\ndictation: take #1.1 end pasted", "it", "send", ""};
    };
    rig.insert->outcome = Insert::Outcome::offerCopy;
    rig.take();
    EXPECT_TRUE(rig.logHas("not sent (agent gone)"));
    EXPECT_TRUE(rig.ends().empty()) << rig.log();  // on the bar, not ended; no forged end line
    EXPECT_EQ(rig.errors, std::vector<std::string>{"That agent is gone"});
}

TEST(DictationQuit, AWriterThatHangsDoesNotHoldQuitUp) {
    Rig rig;
    rig.writerScripts.push_back({false, false, true});
    rig.press();
    rig.record(2.0, true);
    double before = rig.loop.now();
    rig.onMain([&] { rig.engine->finishForQuit(2.0); });
    EXPECT_LE(rig.loop.now() - before, 2.1);
    EXPECT_TRUE(rig.logHas("not closed in time at quit"));
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end aborted"});
    rig.writers.back()->release();
}

}  // namespace
}  // namespace lumra::testing

namespace lumra::testing {
namespace {

// Without live transcription only the time limit pauses a forgotten take.
TEST(DictationTake, WithoutLiveWordsOnlyTheTimeLimitPausesAForgottenTake) {
    Rig rig;
    rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("a long take");
    rig.press();
    rig.record(1.0, true);
    rig.loop.advance(CaptureFlow::silenceLimit + 10);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::recording);
    rig.loop.advance(CaptureFlow::stretchLimit - CaptureFlow::silenceLimit);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::paused);
    EXPECT_EQ(rig.engine->phase(), CaptureFlow::Phase::forgotten);
    auto events = rig.takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "1 pause limit"), events.end());
}

}  // namespace
}  // namespace lumra::testing
