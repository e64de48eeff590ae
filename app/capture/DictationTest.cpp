// Whole takes through the capture engine in virtual time: press to landing,
// finishing, delivery in turn, the bar, the pause chooser and quit. Each test
// checks the capture folder's files and keys, the Trash and the take log.

#include "app/capture/DictationRig.h"

namespace lumra::testing {
namespace {

// ---- press to landing -----------------------------------------------------------------------

TEST(DictationTake, PastesAndWritesEveryFileOfTheCapture) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("hello there world");
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::recording);
    auto dir = rig.engine->takeDir();
    ASSERT_TRUE(dir);
    rig.record(2.0, true);
    rig.press();

    EXPECT_EQ(rig.engine->state(), State::idle);
    ASSERT_EQ(rig.insert->pasted, std::vector<std::string>{"hello there world"});
    EXPECT_DOUBLE_EQ(rig.insert->controlWaits.at(0), CaptureFlow::currentControlWait);
    EXPECT_EQ(rig.orb->said.back(), "Pasted into Notes");
    for (auto name : {"meta.json", "audio.m4a", "transcript.json", "delivered.json", "session.json"})
        EXPECT_TRUE(fs::exists(*dir / name)) << name;
    auto meta = rig.metaOf(*dir);
    EXPECT_EQ(meta["kind"], "dictation");
    EXPECT_EQ(meta["held"], true);
    EXPECT_EQ(meta["transcript"], "done");
    EXPECT_EQ(meta["sessionReady"], true);
    EXPECT_EQ(meta["title"], dir->filename().string());
    EXPECT_TRUE(meta.contains("endedAt"));
    EXPECT_NEAR(meta["duration"].get<double>(), 2.0, 0.2);
    EXPECT_FALSE(meta.contains("paused"));
    EXPECT_EQ(rig.counted, 1);
    EXPECT_EQ(withoutStops(rig.takeEvents()),
              (std::vector<std::string>{"1 start key", "1 route paste", "1 end pasted"}));
    EXPECT_TRUE(rig.trashed().empty());
}

// How a first stretch lands, by how it stopped and what it held.
TEST(DictationTake, LandingOfAFirstStretch) {
    struct Case {
        const char* name;
        double seconds;
        bool voiced;
        Insert::Decision decision;
        std::string end;           // "" : still open (paused)
        bool trashed;
        std::optional<std::string> notice;
        State after;
    };
    std::vector<Case> cases = {
        {"short silent press is empty", 0.5, false, Insert::Decision::paste(), "end empty", true,
         std::string(CaptureFlow::nothingCaptured), State::idle},
        {"no field pauses", 2.0, true, Insert::Decision::copy("no-text-field"), "", false, std::nullopt,
         State::paused},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("some words here");
        rig.insert->answer = c.decision;
        rig.press();
        rig.record(c.seconds, c.voiced);
        rig.press();
        EXPECT_EQ(rig.engine->state(), c.after);
        auto e = rig.ends();
        if (c.end.empty()) EXPECT_TRUE(e.empty());
        else EXPECT_EQ(e, std::vector<std::string>{"1 " + c.end});
        EXPECT_EQ(!rig.trashed().empty(), c.trashed);
        if (c.notice) { EXPECT_EQ(rig.notices, std::vector<std::string>{*c.notice}); }
    }
}

// A pause says in the log and on the orb why the words were not pasted where
// the reason is the field itself.
TEST(DictationTake, APauseAtAPasswordFieldIsLoggedAndShownAsOne) {
    struct Case {
        std::string reason, pause, said;
    };
    const Case cases[] = {
        {"no-text-field", "1 pause no-field", "Paused"},
        {"focus-element-changed", "1 pause no-field", "Paused"},
        {"secure", "1 pause secure", std::string(CaptureFlow::securePause)},
        {"secure-input", "1 pause secure", std::string(CaptureFlow::securePause)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Rig rig;
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("my secret words");
        rig.insert->answer = Insert::Decision::copy(c.reason);
        rig.press();
        rig.record(2.0, true);
        rig.press();
        EXPECT_EQ(rig.engine->state(), State::paused);
        auto events = rig.takeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), c.pause), events.end());
        ASSERT_FALSE(rig.orb->said.empty());
        EXPECT_EQ(rig.orb->said.back(), c.said);
    }
}

TEST(DictationTake, StrayTakeStopsAfterSixSilentSecondsAndGoesToTheTrash) {
    Rig rig;
    rig.press();
    rig.record(7.0, false);
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end stray"});
    ASSERT_EQ(rig.trashed().size(), 1u);
    EXPECT_TRUE(rig.folders().empty());
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_TRUE(rig.logHas("to the Trash (stray)"));
}

TEST(DictationTake, ForgottenTakePausesAfterTwoMinutesOfSilenceWhileListening) {
    Rig rig;
    rig.liveOn = true;
    rig.press();
    rig.record(1.0, true);  // voice: not stray
    rig.record(121.0, false);
    EXPECT_EQ(rig.engine->state(), State::stopping);  // waits for the first stretch's words
    rig.loop.advance(CaptureFlow::wordsWithin + 1);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::paused);
    EXPECT_EQ(rig.engine->phase(), CaptureFlow::Phase::forgotten);
    EXPECT_FALSE(rig.engine->wantsEsc());
    auto events = rig.takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "1 pause silence"), events.end());
    // A press on a forgotten pause keeps it and starts anew.
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::recording);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"});
    // The held take still finishes once its words give up on the live outcome.
    rig.loop.advance(Dictation::liveAfterFileError);
    rig.run();
    EXPECT_TRUE(rig.logHas("finished (new capture; ready=true"));
}

TEST(DictationTake, StopWhileStartingIsCarriedOutOnceTheSessionRuns) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("quick words");
    Queue::main().async([&] {
        rig.engine->press(Source::key);  // starting: the sample queue has not run yet
        EXPECT_EQ(rig.engine->state(), State::starting);
        rig.engine->press(Source::key);  // a stop before the session runs
        rig.engine->press(Source::key);  // ignored: the first stop wins
    });
    rig.run();
    auto events = rig.takeEvents();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find(" stop key") != std::string::npos; }),
              1);
    // No sample ever came: nothing was kept, the folder went to the Trash.
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end empty"});
    EXPECT_EQ(rig.trashed().size(), 1u);
}

TEST(DictationTake, NoSoundFailsAFirstPartAndTrashesItsFolder) {
    Rig rig;
    rig.press();
    rig.loop.advance(CaptureFlow::noSoundAfter + 0.5);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{std::string(CaptureFlow::noSound)});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
    EXPECT_TRUE(rig.logHas("stop no-sound"));
    EXPECT_TRUE(rig.logHas("to the Trash (never got going)"));
    EXPECT_TRUE(rig.folders().empty());
}

// The session is made as the real backend makes it; the missing microphone
// shows when it starts (the backend's own cases are tested against a real
// sound server in CaptureDesktopTest).
TEST(DictationTake, NoMicrophoneShowsItsNoticeAndRecordsNothing) {
    Rig rig;
    rig.audio->noDevice = true;
    rig.press();
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{"No microphone"});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
    EXPECT_TRUE(rig.logHas("dictation: no capture device"));
    EXPECT_EQ(rig.trashed().size(), 1u);
    EXPECT_TRUE(rig.folders().empty());
}

// A library that cannot take a new folder never loses the words: the take
// records into the app's own folder, the orb says why and where at the press,
// and the words are pasted as ever. Two takes in a row fare the same.
TEST(DictationTake, AnUnusableLibraryRecordsIntoThePrivateFolderAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& library)> plant;
        bool readOnly;  // the store answers read-only for the library
        std::string why;
    } cases[] = {
        {"a file", [](const fs::path& l) { writeFile(l, "not a folder"); }, false, "not a folder"},
        {"a FIFO", [](const fs::path& l) { fs::create_directories(l.parent_path()); ::mkfifo(l.c_str(), 0600); }, false,
         "not a folder"},
        {"under a file", [](const fs::path& l) { fs::remove_all(l.parent_path()); writeFile(l.parent_path(), "x"); }, false,
         "not a folder"},
        {"read-only", [](const fs::path&) {}, true, "read-only"},
        {"not writable", [](const fs::path& l) { fs::create_directories(l); ::chmod(l.c_str(), 0500); }, false,
         "not writable"},
    };
    for (auto& c : cases) {
        if (c.why == "not writable" && ::geteuid() == 0) continue;  // root writes anyway
        SCOPED_TRACE(c.name);
        fs::path refused;
        Rig rig([&](Services& s) {
            if (!c.readOnly) return;
            s.makeFolder = [&refused](const fs::path& library, std::chrono::system_clock::time_point at,
                                      std::error_code& ec) -> std::optional<fs::path> {
                if (library == refused) {
                    ec = std::make_error_code(std::errc::read_only_file_system);
                    return std::nullopt;
                }
                return RecordingPackage::create(library, at, ec);
            };
        });
        refused = rig.library;
        c.plant(rig.library);
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("hello there world");
        rig.take();
        rig.loop.advance(2);
        rig.take();
        const std::string notice = "Capture folder cannot be used (" + c.why + "): recording to ~/.local/share/Lumra/Captures";
        EXPECT_EQ(rig.errors, (std::vector<std::string>{notice, notice}));
        EXPECT_EQ(rig.insert->pasted, (std::vector<std::string>{"hello there world", "hello there world"}));
        EXPECT_EQ(rig.ends(), (std::vector<std::string>{"1 end pasted", "2 end pasted"}));
        const auto fallback = Library::fallbackPath();
        std::vector<fs::path> kept;
        for (auto& e : fs::directory_iterator(fallback)) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 2u);
        for (auto& dir : kept)
            for (auto name : {"meta.json", "audio.m4a", "transcript.json"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
        struct stat st {};
        ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(rig.logHas("cannot be used")) << rig.log();
        ::chmod(rig.library.c_str(), 0700);
    }
}

// With the private folder unusable too, the take cannot start: it ends at
// once and the orb says why instead of nothing.
TEST(DictationTake, WithNowhereToRecordThePressSaysWhy) {
    Rig rig([](Services& s) { s.fallbackDir = [] { return Library::fallbackPath(); }; });
    writeFile(rig.library, "not a folder");
    writeFile(Library::fallbackPath(), "not a folder either");
    rig.press();
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.errors, std::vector<std::string>{"Capture folder cannot be used (not a folder): nothing recorded"});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
    EXPECT_TRUE(rig.insert->pasted.empty());
}

// The microphone chosen in settings is the one the session opens; none
// means the default input.
TEST(DictationTake, TheChosenMicrophoneReachesTheSession) {
    std::optional<std::string> chosen = std::string("usb-mic-7");
    Rig rig([&](Services& s) { s.micDeviceUID = [&] { return chosen; }; });
    rig.take();
    ASSERT_TRUE(rig.audio->sessions.size() == 1u);
    EXPECT_EQ(rig.audio->sessions[0]->device, std::optional<std::string>("usb-mic-7"));
    chosen.reset();
    rig.take();
    ASSERT_EQ(rig.audio->sessions.size(), 2u);
    EXPECT_EQ(rig.audio->sessions[1]->device, std::nullopt);
}

// A microphone lost while recording ends the take with what was recorded:
// kept, finished and delivered, and the orb says why.
TEST(DictationTake, AMicrophoneLostWhileRecordingKeepsAndDeliversTheTake) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words before the loss");
    rig.press();
    rig.record(2.0, true);
    ASSERT_EQ(rig.engine->state(), State::recording);
    auto* session = rig.session();
    rig.engine->sampleQueue().async([session] { session->interrupt("capture device disconnected"); });
    rig.run();
    rig.loop.advance(1.0);
    rig.run();
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    EXPECT_TRUE(rig.logHas("capture device disconnected, stopping with what was recorded"));
    EXPECT_NE(std::find(rig.orb->said.begin(), rig.orb->said.end(), "Microphone disconnected"), rig.orb->said.end());
    auto words = json::parse(readFile(rig.onlyFolder() / "transcript.json"), nullptr, false);
    EXPECT_EQ(words.value("text", std::string()), "words before the loss");
}

TEST(DictationTake, StaleHopsAfterAStopChangeNothing) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("first take words");
    rig.take();
    ASSERT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    auto* old = rig.session();
    // A second take records while the first take's deadlines and late buffers come in.
    rig.press();
    ASSERT_NE(rig.session(), old);
    rig.run();
    old->running = true;
    old->push(buffer(Clock::now(), true));  // a late buffer of the old stretch
    rig.run();
    // It reached no file: the new take's writer holds only its own audio.
    ASSERT_EQ(rig.writers.size(), 2u);
    EXPECT_EQ(rig.writers[1]->frames, 0);
    rig.record(3.0, true);
    EXPECT_EQ(rig.writers[1]->frames, 30 * 4800);
    rig.loop.advance(CaptureFlow::landWithin);  // the first stop's landing deadline
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::recording);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});
    EXPECT_FALSE(rig.logHas("did not land"));
}

// A writer that fails on the first stretch fails the take; on a later stretch
// the take pauses again and the stretch is set aside.
TEST(DictationTake, FailedWriterOnFirstAndLaterStretch) {
    {
        Rig rig;
        rig.writerScripts.push_back({false, true, false});
        rig.take();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.errors, std::vector<std::string>{"Could not save the capture."});
        EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end failed"});
        auto dir = rig.onlyFolder();
        EXPECT_EQ(rig.metaOf(dir)["recordingFailed"], true);
        EXPECT_TRUE(rig.logHas("dictation: writer failed: "));
        EXPECT_TRUE(rig.logHas("finished behind (failed; ready="));
        EXPECT_TRUE(rig.trashed().empty());
    }
    {
        Rig rig;
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("part one words");
        rig.writerScripts.push_back({});
        rig.writerScripts.push_back({false, true, false});
        rig.press();
        rig.record(2.0, true);
        rig.onMain([&] { rig.engine->escape(); });
        rig.run();
        ASSERT_EQ(rig.engine->state(), State::paused);
        rig.onMain([&] { rig.engine->pausedChoice(TakePause::Choice::resume, std::nullopt); });
        rig.run();
        ASSERT_EQ(rig.engine->state(), State::recording);
        rig.record(2.0, true);
        rig.press();
        EXPECT_EQ(rig.engine->state(), State::paused);
        EXPECT_EQ(rig.errors, std::vector<std::string>{"Could not save the audio."});
        auto dir = rig.onlyFolder();
        EXPECT_TRUE(fs::exists(dir / "audio-1.m4a"));
        EXPECT_TRUE(fs::exists(dir / "audio-2-unfinished.m4a"));
        EXPECT_FALSE(fs::exists(dir / "audio-2.m4a"));
        auto events = rig.takeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), "1 pause again"), events.end());
        EXPECT_TRUE(rig.ends().empty());
    }
}

// ---- delivery in turn -----------------------------------------------------------------------

TEST(DictationDelivery, PasteBehindAnotherTakeWaitsForItsTurn) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("same words");
    rig.take();
    auto first = rig.folders();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end pasted"});

    // Take 2 is held before its session file; take 3 starts behind it and finishes first.
    rig.loop.advance(1.0);
    rig.press();
    auto second = *rig.engine->takeDir();
    rig.holdManifestOf.insert(second.filename().string());
    rig.record(2.0, true);
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::processing);
    rig.loop.advance(1.0);
    rig.press();  // delivering → a new take; take 2 delivers behind
    EXPECT_EQ(rig.engine->state(), State::recording);
    rig.record(2.0, true);
    rig.press();
    EXPECT_TRUE(rig.logHas("waits to paste after"));
    EXPECT_EQ(rig.insert->pasted.size(), 1u);
    rig.heldManifests.at(second.filename().string())();
    rig.run();
    EXPECT_EQ(rig.insert->pasted.size(), 3u);
    EXPECT_DOUBLE_EQ(rig.insert->controlWaits.at(1), CaptureFlow::behindControlWait);
    EXPECT_EQ(rig.ends(), (std::vector<std::string>{"1 end pasted", "2 end pasted", "3 end pasted"}));
}

TEST(DictationDelivery, TakeInFrontIsKeptAfterSixtySeconds) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("same words");
    rig.press();
    auto first = *rig.engine->takeDir();
    rig.holdManifestOf.insert(first.filename().string());
    rig.record(2.0, true);
    rig.press();
    rig.loop.advance(1.0);
    rig.press();
    rig.record(2.0, true);
    rig.press();
    EXPECT_TRUE(rig.insert->pasted.empty());
    rig.loop.advance(CaptureFlow::turnWithin + 1);
    rig.run();
    EXPECT_EQ(rig.insert->pasted.size(), 1u);
    EXPECT_EQ(rig.ends(), (std::vector<std::string>{"1 end kept", "2 end pasted"}));
    EXPECT_TRUE(rig.logHas("did not paste in 60 s; kept, and"));
    EXPECT_EQ(rig.errors, std::vector<std::string>{std::string(CaptureFlow::keptTooLong)});
    EXPECT_TRUE(fs::exists(first / "meta.json"));  // kept, not trashed
}

// The bar after a refused paste, and each of its answers.
TEST(DictationDelivery, BarAnswers) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> answer;
        std::string end;
        std::optional<std::string> notice;
        bool trashed;
    };
    std::vector<Case> cases = {
        {"copy", [](Rig& r) { r.engine->copyOffer(); }, "1 end copied", "Copied", false},
        {"discard", [](Rig& r) { r.engine->discardOffer(); }, "1 end discarded", "Discarded", true},
        {"save", [](Rig& r) { r.engine->saveOffer(); }, "1 end kept", "Saved", false},
        {"send", [](Rig& r) { r.engine->sendOffer("agent-1"); }, "1 end sent", "Sent to Scout", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.agents->listeners = {{"agent-1", "Scout", false}};
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words to offer");
        rig.insert->outcome = Insert::Outcome::offerCopy;
        rig.insert->reason = "focus-window-changed";
        rig.take();
        ASSERT_EQ(rig.engine->state(), State::offering);
        EXPECT_EQ(rig.errors, std::vector<std::string>{"Focus moved. Copy instead."});
        auto dir = rig.onlyFolder();
        writeFile(dir / "claim.json", "{}");
        rig.onMain([&] { c.answer(rig); });
        rig.run();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.ends(), std::vector<std::string>{c.end});
        if (c.notice) { EXPECT_EQ(rig.notices.back(), *c.notice); }
        EXPECT_EQ(!rig.trashed().empty(), c.trashed);
        if (std::string(c.name) == "copy") { EXPECT_EQ(rig.insert->copied, std::vector<std::string>{"words to offer"}); }
        if (std::string(c.name) == "send") {
            auto meta = rig.metaOf(dir);
            EXPECT_EQ(meta["target"], "agent-1");
            EXPECT_EQ(meta["held"], false);
            EXPECT_FALSE(fs::exists(dir / "claim.json"));
            EXPECT_EQ(rig.agents->woken.size(), 1u);  // the session was ready
        }
    }
}

TEST(DictationDelivery, CopyThatDoesNotTakeKeepsTheCaptureAndSaysSo) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words to offer");
    rig.insert->outcome = Insert::Outcome::offerCopy;
    rig.insert->copyTakes = false;
    rig.take();
    ASSERT_EQ(rig.engine->state(), State::offering);
    rig.onMain([&] { rig.engine->copyOffer(); });
    rig.run();
    EXPECT_EQ(rig.errors.back(), "Could not copy");
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"}) << rig.log();
    EXPECT_EQ(rig.folders().size(), 1u);
}

TEST(DictationDelivery, FailedTrashMoveKeepsTheCaptureAndSaysSo) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words to offer");
    rig.insert->outcome = Insert::Outcome::offerCopy;
    rig.take();
    ASSERT_EQ(rig.engine->state(), State::offering);
    // The Trash cannot be made: its place is taken by a file.
    writeFile(rig.trashDir, "not a folder");
    rig.onMain([&] { rig.engine->discardOffer(); });
    rig.run();
    EXPECT_EQ(rig.errors.back(), "Could not discard. Capture saved.");
    EXPECT_EQ(rig.folders().size(), 1u);
    EXPECT_TRUE(rig.logHas("dictation: cancel could not discard "));
}

TEST(DictationDelivery, SpokenCommandTrashesAndCancelKeeps) {
    struct Case {
        Route route;
        std::string end;
        bool trashed;
    };
    Route command{Route::Kind::command, "", "", "", "openSettings"};
    Route cancel{Route::Kind::cancel, "", "", "", ""};
    for (auto& c : std::vector<Case>{{command, "1 end discarded", true}, {cancel, "1 end kept", false}}) {
        Rig rig;
        rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("some spoken words");
        rig.route = [r = c.route](const std::string&) { return r; };
        rig.take();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.ends(), std::vector<std::string>{c.end});
        EXPECT_EQ(!rig.trashed().empty(), c.trashed);
        EXPECT_TRUE(rig.insert->pasted.empty());
        if (c.route.kind == Route::Kind::cancel) {
            EXPECT_EQ(rig.notices, std::vector<std::string>{"Cancelled"});
            EXPECT_EQ(rig.metaOf(rig.onlyFolder())["voiceCancel"], true);
        } else {
            EXPECT_EQ(rig.commands, std::vector<std::string>{"openSettings"});
        }
    }
}

// ---- the pause chooser ------------------------------------------------------------------------

struct PausedRig : Rig {
    fs::path dir;
    PausedRig() {
        agents->listeners = {{"agent-1", "Scout", false}, {"agent-2", "Gone", true}};
        transcriber->words["audio-1.m4a"] = FakeTranscriber::say("paused words here");
        transcriber->words["audio.m4a"] = FakeTranscriber::say("paused words here");
        press();
        dir = *engine->takeDir();
        record(2.0, true);
        onMain([this] { engine->escape(); });
    }
};

TEST(DictationPause, EscPausesAfterTheFirstPartsWords) {
    PausedRig rig;
    ASSERT_EQ(rig.engine->state(), State::paused);
    ASSERT_FALSE(rig.orb->choosers.empty());
    auto& chooser = rig.orb->choosers.back();
    EXPECT_TRUE(chooser.resume);
    EXPECT_EQ(chooser.agents.size(), 1u);  // the stopping agent is not offered
    EXPECT_EQ(chooser.paste, "Paste into Notes");
    EXPECT_TRUE(fs::exists(rig.dir / "audio-1.m4a"));
    EXPECT_FALSE(fs::exists(rig.dir / "audio.m4a"));
    auto meta = rig.metaOf(rig.dir);
    EXPECT_EQ(meta["paused"], true);
    EXPECT_TRUE(rig.logHas("stretch audio-1.m4a transcribed (3 words)"));
    auto events = rig.takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "1 pause esc"), events.end());
}

TEST(DictationPause, ChooserAnswers) {
    struct Case {
        const char* name;
        TakePause::Choice choice;
        std::optional<std::string> agent;
        std::string end;
        std::string notice;
        bool trashed;
    };
    std::vector<Case> cases = {
        {"paste", TakePause::Choice::paste, std::nullopt, "1 end pasted", "", false},
        {"copy", TakePause::Choice::copy, std::nullopt, "1 end copied", "Copied", false},
        {"save", TakePause::Choice::save, std::nullopt, "1 end kept", "Saved", false},
        {"send", TakePause::Choice::send, std::string("agent-1"), "1 end sent", "Sent to Scout", false},
        {"discard", TakePause::Choice::discard, std::nullopt, "1 end discarded", "Discarded", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PausedRig rig;
        ASSERT_EQ(rig.engine->state(), State::paused);
        rig.onMain([&] {
            if (c.agent) rig.engine->sendOffer(*c.agent);
            else rig.engine->pausedChoice(c.choice, std::nullopt);
        });
        rig.run();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.ends(), std::vector<std::string>{c.end});
        if (!c.notice.empty()) { EXPECT_EQ(rig.notices.back(), c.notice); }
        EXPECT_EQ(!rig.trashed().empty(), c.trashed);
        if (!c.trashed) {
            auto meta = rig.metaOf(rig.dir);
            EXPECT_EQ(meta["paused"], false) << meta.dump();
            EXPECT_TRUE(fs::exists(rig.dir / "audio.m4a"));  // the one stretch joined
        }
        if (c.choice == TakePause::Choice::paste) {
            EXPECT_EQ(rig.insert->pasted, std::vector<std::string>{"paused words here"});
        }
        if (c.choice == TakePause::Choice::send) { EXPECT_EQ(rig.metaOf(rig.dir)["target"], "agent-1"); }
    }
}

TEST(DictationPause, ResumeRecordsASecondPartAndTheJoinPastesThemTogether) {
    PausedRig rig;
    rig.transcriber->words["audio-2.m4a"] = FakeTranscriber::say("and more");
    rig.loop.advance(5.0);
    rig.onMain([&] { rig.engine->pausedChoice(TakePause::Choice::resume, std::nullopt); });
    rig.run();
    ASSERT_EQ(rig.engine->state(), State::recording);
    EXPECT_GT(rig.engine->timelineShift(), 4.0);
    EXPECT_EQ(rig.metaOf(rig.dir)["paused"], false);  // the resume, stamped through the guarded edit
    rig.record(2.0, true);
    EXPECT_TRUE(fs::exists(rig.dir / "audio-2.m4a"));
    rig.press();
    EXPECT_EQ(rig.engine->state(), State::idle);
    ASSERT_EQ(rig.insert->pasted, std::vector<std::string>{"paused words here and more"});
    auto meta = rig.metaOf(rig.dir);
    EXPECT_EQ(meta["paused"], false);
    EXPECT_EQ(meta["pauses"], json::array({2.0}));
    EXPECT_TRUE(fs::exists(rig.dir / "audio.m4a"));
    EXPECT_FALSE(fs::exists(rig.dir / "audio-1.m4a"));
    EXPECT_TRUE(rig.logHas("dictation: joined 2 stretches in "));
    EXPECT_TRUE(rig.logHas("2 stretches)"));
    auto events = withoutStops(rig.takeEvents());
    EXPECT_EQ(events, (std::vector<std::string>{"1 start key", "1 pause esc", "1 resume", "1 route paste",
                                                "1 end pasted"}));
}

TEST(DictationPause, ResumeNeverStampsATakeHandedToAnAgent) {
    PausedRig rig;
    auto meta = rig.metaOf(rig.dir);
    meta["held"] = false;
    writeFile(rig.dir / "meta.json", meta.dump());
    rig.onMain([&] { rig.engine->pausedChoice(TakePause::Choice::resume, std::nullopt); });
    EXPECT_TRUE(rig.logHas("could not stamp the resume: dictation meta.json is missing held"));
    EXPECT_EQ(rig.metaOf(rig.dir)["paused"], true);
}

TEST(DictationPause, FirstPauseWithNothingSaidEndsNothingCaptured) {
    Rig rig;
    rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("um");
    rig.press();
    rig.record(2.0, true);
    rig.onMain([&] { rig.engine->escape(); });
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::idle);
    EXPECT_EQ(rig.notices, std::vector<std::string>{std::string(CaptureFlow::nothingCaptured)});
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end empty"});
    EXPECT_EQ(rig.trashed().size(), 1u);
    EXPECT_TRUE(rig.logHas("to the Trash (nothing captured)"));
}

TEST(DictationPause, WordsThatNeverComeShowTheChooserAfterTenSeconds) {
    Rig rig;
    rig.liveOn = true;
    rig.transcriber->errors["audio-1.m4a"] = "the decoder failed";
    rig.press();
    rig.record(2.0, true);
    rig.onMain([&] { rig.engine->escape(); });
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::stopping);
    rig.loop.advance(CaptureFlow::wordsWithin + 0.1);
    rig.run();
    EXPECT_EQ(rig.engine->state(), State::paused);
    EXPECT_TRUE(rig.logHas(" words not in after 10 s; the bar"));
    // The live words never came: the race gave up on them after the file failed.
    rig.loop.advance(Dictation::liveAfterFileError);
    rig.run();
    EXPECT_TRUE(rig.logHas("live words not in after the file failed"));
    EXPECT_TRUE(rig.logHas("stretch audio-1.m4a not transcribed: the decoder failed"));
}

TEST(DictationPause, SpokenSendAndCancelAtThePause) {
    {
        Rig rig;
        rig.agents->listeners = {{"agent-1", "Scout", false}};
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("send this to scout");
        rig.route = [](const std::string&) { return Route{Route::Kind::send, "scout", "this", "send to", ""}; };
        rig.press();
        auto dir = *rig.engine->takeDir();
        writeFile(dir / "claim.json", "{}");
        rig.record(2.0, true);
        rig.onMain([&] { rig.engine->escape(); });
        rig.run();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end sent"});
        auto meta = rig.metaOf(dir);
        EXPECT_EQ(meta["target"], "agent-1");
        EXPECT_EQ(meta["held"], false);
        EXPECT_FALSE(fs::exists(dir / "claim.json"));
        EXPECT_EQ(rig.notices.back(), "Sent to Scout");
    }
    {
        Rig rig;
        rig.transcriber->words["audio-1.m4a"] = FakeTranscriber::say("never mind");
        rig.route = [](const std::string&) { return Route{Route::Kind::cancel, "", "", "", ""}; };
        rig.press();
        auto dir = *rig.engine->takeDir();
        rig.record(2.0, true);
        rig.onMain([&] { rig.engine->escape(); });
        rig.run();
        EXPECT_EQ(rig.engine->state(), State::idle);
        EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end kept"});
        EXPECT_EQ(rig.notices.back(), "Cancelled");
        EXPECT_TRUE(rig.trashed().empty());
        EXPECT_TRUE(rig.logHas("finished (voice cancel; ready=true"));
        // A cancelled take's words never reach shaping, and its folder is finished.
        EXPECT_EQ(rig.metaOf(dir)["sessionReady"], true);
    }
}

// ---- quit ---------------------------------------------------------------------------------------

TEST(DictationQuit, DuringRecordingClosesTheFileAndEndsAborted) {
    Rig rig;
    rig.press();
    auto dir = *rig.engine->takeDir();
    rig.record(5.0, true);
    rig.onMain([&] { rig.engine->finishForQuit(); });
    auto meta = rig.metaOf(dir);
    EXPECT_TRUE(meta.contains("endedAt"));
    EXPECT_NEAR(meta["duration"].get<double>(), 4.9, 0.2);
    EXPECT_FALSE(meta.contains("recordingFailed"));
    EXPECT_EQ(meta["transcript"], "pending");  // finished at the next launch
    EXPECT_TRUE(rig.logHas("stretch 1 closed at quit (whole)"));
    EXPECT_EQ(rig.ends(), std::vector<std::string>{"1 end aborted"});
}

TEST(DictationQuit, DuringLandingWaitsABoundedTimeThenEndsEveryOpenTakeInOrder) {
    Rig rig;
    rig.transcriber->words["audio.m4a"] = FakeTranscriber::say("words");
    // Take 1 finishes behind take 2, whose file close hangs.
    rig.press();
    auto first = *rig.engine->takeDir();
    rig.holdManifestOf.insert(first.filename().string());
    rig.record(2.0, true);
    rig.press();
    rig.loop.advance(1.0);
    rig.writerScripts.push_back({false, false, true});
    rig.press();
    rig.record(2.0, true);
    rig.press();
    ASSERT_EQ(rig.engine->state(), State::stopping);
    rig.onMain([&] { rig.engine->finishForQuit(2.0); });
    EXPECT_TRUE(rig.logHas("stop not finished in time at quit"));
    EXPECT_EQ(rig.ends(), (std::vector<std::string>{"1 end aborted", "2 end aborted"}));
    EXPECT_TRUE(fs::exists(first / "meta.json"));
    rig.writers.back()->release();
}

// ---- the orb's place ------------------------------------------------------------------------

TEST(DictationOrb, DocksIntoTheHostItIsHandedAndUndocksWithoutOne) {
    Rig rig;
    int host = 0;  // any view: the engine never looks inside the handle
    int clicks = 0;
    rig.onMain([&] { rig.engine->dockOrb(DockHost(&host), [&] { return ++clicks > 0; }); });
    EXPECT_EQ(rig.orb->dockedIn, &host);
    ASSERT_TRUE(rig.orb->dockClicks);
    EXPECT_TRUE(rig.orb->dockClicks());
    EXPECT_EQ(clicks, 1);
    rig.onMain([&] { rig.engine->dockOrb(DockHost(), nullptr); });
    EXPECT_EQ(rig.orb->dockedIn, nullptr);
    EXPECT_EQ(rig.orb->events.back(), "undock");
}

}  // namespace
}  // namespace lumra::testing
