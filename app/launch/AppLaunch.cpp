#include "app/launch/AppLaunch.h"

#include <chrono>
#include <mutex>

#include "app/audio/Transcriber.h"
#include "app/audio/TranscriptionQueue.h"
#include "app/cleanup/DictionaryProbe.h"
#include "app/cleanup/DictionaryVocabulary.h"
#include "app/cleanup/Rows.h"
#include "app/session/Agents.h"
#include "app/session/SessionManifest.h"
#include "app/shaping/ShapeRunner.h"
#include "app/startup/KeepAudio.h"
#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/RecordingPage.h"
#include "app/startup/Library.h"
#include "app/startup/Settings.h"
#include "app/startup/Timeline.h"
#include "platform/dispatch/Faults.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/AudioCapture.h"
#include "platform/media/AudioFileReader.h"
#include "platform/portal/PortalLog.h"
#include "platform/system/PrivateModule.h"
#include "platform/text/WordTagger.h"

namespace lumra {

namespace {

constexpr double keepAudioEvery = 86400;

// The engine the process-wide busy tests ask. The dictionary probe keeps the
// first test it is given for the life of the process, so the test reads the
// engine of the launch that is current rather than holding one engine.
std::mutex currentLock;
std::weak_ptr<Dictation> currentEngine;

void setCurrent(const std::shared_ptr<Dictation>& engine) {
    std::lock_guard guard(currentLock);
    currentEngine = engine;
}

// Main queue only (the engine's state is main's).
bool engineBusy() {
    std::shared_ptr<Dictation> engine;
    {
        std::lock_guard guard(currentLock);
        engine = currentEngine.lock();
    }
    return engine && engine->isBusy();
}

}  // namespace

std::vector<std::pair<double, std::string>> AppLaunch::rowsOf(const std::filesystem::path& dir) {
    std::vector<std::pair<double, std::string>> out;
    for (auto& row : Cleanup::rows(dir)) out.emplace_back(row.start, row.text);
    return out;
}

bool AppLaunch::attached(AudioSystem* audio, const std::string& uid) {
    // Without a sound system to ask, the chosen device is not second-guessed.
    if (!audio) return true;
    for (auto& device : audio->inputDevices())
        if (device.uid == uid) return true;
    return false;
}

void AppLaunch::sweepAudio() {
    auto library = Settings::saveDirURL();
    auto setting = Settings::keepAudio();
    Queue::global(QoS::utility).async(
        [library, setting] { KeepAudio::sweep(library, setting, std::chrono::system_clock::now()); });
}

void AppLaunch::finishLeftOver(std::shared_ptr<const Dictation::Services> services, const std::filesystem::path& dir,
                               std::function<void()> done) {
    // No stretch words, live words, plan, app, stream or voice context: the
    // words come from the file and nothing is delivered.
    Dictation::FinishInput input;
    input.dir = dir;
    input.cleanup = services->shapeCleanup ? services->shapeCleanup() : true;
    Dictation::finalize(std::move(services), std::move(input), [done = std::move(done)](Dictation::Finished) {
        if (done) done();
    });
}

std::optional<std::filesystem::path> AppLaunch::pageToOpen(const std::filesystem::path& location) {
    std::error_code ec;
    auto dir = std::filesystem::is_directory(location, ec) ? location : location.parent_path();
    if (dir.empty()) return std::nullopt;
    // Only a capture folder gets a page: anything else opened with the app
    // would have an index.html written beside it.
    if (!RecordingPackage::hasExtension(dir) || !std::filesystem::is_regular_file(dir / "meta.json", ec)) {
        Log::write("open: not a capture folder, nothing opened: " + location.string());
        return std::nullopt;
    }
    auto page = dir / RecordingPage::filename;
    if (!std::filesystem::exists(page, ec)) RecordingPage::write(dir);
    if (std::filesystem::exists(page, ec)) return page;
    return std::nullopt;
}

bool AppLaunch::engineCommand(Dictation& engine, const std::string& command) {
    if (command == "hideOrb") {
        engine.setSphereParked(true, "voice");
        return true;
    }
    if (command == "showOrb") {
        engine.showSphere("voice");
        return true;
    }
    return false;
}

std::unique_ptr<AppLaunch> AppLaunch::launch(Dictation::Services services, Steps steps) {
    assertMain("AppLaunch::launch");
    std::unique_ptr<AppLaunch> app(new AppLaunch());
    // The code's own faults (work on the wrong queue, an escaped exception)
    // are kept in the log, where a report about a lost take can find them.
    Faults::setLog([](const std::string& line) { Log::write(line); });
    portal::setLog([](const std::string& line) { Log::write(line); });
    // A module that cannot be loaded (media files, text in stills) says so once.
    PrivateModule::setLog([](const std::string& line) { Log::write(line); });

    if (steps.importSettings) steps.importSettings();
    // Migrations and defaults come before anything reads a setting.
    Settings::registerDefaults();

    // Hooks the settings and the timeline read through; they reach only
    // shared instances, so they hold nothing of the launch.
    std::weak_ptr<AudioSystem> audio = services.audio;
    Settings::setDeviceLookup([audio](const std::string& uid) {
        auto system = audio.lock();
        return attached(system.get(), uid);
    });
    Timeline::setRowSource([](const std::filesystem::path& dir) { return rowsOf(dir); });

    app->services_ = std::make_shared<const Dictation::Services>(services);
    app->engine_ = Dictation::make(std::move(services));
    setCurrent(app->engine_);

    if (steps.statusItem) steps.statusItem(*app->engine_);
    if (steps.keys) steps.keys(*app->engine_);

    // The engine's callbacks. They reach the engine weakly: the launch owns it.
    std::weak_ptr<Dictation> weak = app->engine_;
    auto& engine = *app->engine_;
    engine.onNotice = [weak](const std::string& text) {
        if (auto e = weak.lock()) e->showNotice(text, false);
    };
    engine.onError = [weak](const std::string& text) {
        if (auto e = weak.lock()) e->showNotice(text, true);
    };
    if (!steps.stateChanged.empty())
        engine.onStateChange = [observers = steps.stateChanged](Dictation::State state) {
            for (auto& observe : observers) observe(state);
        };
    if (steps.willCapture) engine.onWillCapture = steps.willCapture;
    if (steps.secondaryClick) engine.onSecondaryClick = steps.secondaryClick;
    engine.onCommand = [weak, command = steps.command](const std::string& raw) {
        Log::write("route: command " + raw);
        auto e = weak.lock();
        if (!e) return;
        if (engineCommand(*e, raw)) return;
        if (command) command(raw);
    };

    engine.present();

    // Captures left by a quit or a crash: lift holds nobody can pick any more,
    // then finish the rest through the engine's own finishing path.
    auto shared = app->services_;
    TranscriptionQueue::Hooks hooks;
    hooks.finalizeDictation = [shared](const std::filesystem::path& dir, std::function<void()> done) {
        finishLeftOver(shared, dir, std::move(done));
    };
    hooks.finishSession = [](const std::filesystem::path& dir) { return SessionManifest::finish(dir); };
    hooks.writePage = [](const std::filesystem::path& dir) { return RecordingPage::write(dir); };
    hooks.liveAgents = [shared]() {
        std::vector<std::string> ids;
        if (shared->agents)
            for (auto& l : shared->agents->live()) ids.push_back(l.id);
        return ids;
    };
    hooks.wakeAgent = [shared](const std::string& id, const std::filesystem::path& dir) {
        if (shared->agents) shared->agents->wake(id, dir);
    };
    hooks.transcriptLocale = [] { return Settings::transcriptLocale(); };
    TranscriptionQueue::shared().setHooks(std::move(hooks));
    auto library = Settings::saveDirURL();
    Queue::global(QoS::utility).async([library] {
        PickHold::liftAbandoned(library);
        TranscriptionQueue::shared().recoverUnfinished(library);
        // Takes recorded while the library could not be used are finished too.
        const auto fallback = Library::fallbackPath();
        if (fallback != library) {
            PickHold::liftAbandoned(fallback);
            TranscriptionQueue::shared().recoverUnfinished(fallback);
        }
    });

    sweepAudio();
    app->keepAudioTimer_ = Timer::repeating(Queue::main(), keepAudioEvery, [] { sweepAudio(); });

    DictionaryVocabulary::start();  // before the probe, whose hearing then knows the words
    // The word classes that sentence ends and take-backs read load once, here,
    // not on the first take's way to its words.
    Queue::global(QoS::utility).async([] { text::WordTagger::shared(); });
    // The media module (reading and writing audio files) is not needed to show
    // the orb; it loads a moment after start-up rather than when the first
    // take's writer starts, which would hold the microphone back.
    Queue::global(QoS::utility).after(1.0, [] { MediaInfo::available(); });
    // Nor is the recognizer's model, which takes half a second to load (far
    // more on a busy machine): made here, the first take's words do not wait
    // for it. A take started before it is ready waits for this load.
    Queue::global(QoS::utility).after(0.5, [] {
        auto engine = Transcribers::current();
        auto* live = dynamic_cast<LiveTranscribing*>(engine.get());
        if (live) live->prepare(Settings::transcriptLocale());
    });
    DictionaryProbe::shared().start([] { return engineBusy(); });
    ShapeRunner::shared().sync(false);
    return app;
}

void AppLaunch::quit() {
    assertMain("AppLaunch::quit");
    if (quit_) return;
    quit_ = true;
    if (keepAudioTimer_) keepAudioTimer_->cancel();
    engine_->finishForQuit(CaptureFlow::quitWait);
    ShapeRunner::shared().stopForQuit();
}

AppLaunch::~AppLaunch() {
    if (keepAudioTimer_) keepAudioTimer_->cancel();
    std::lock_guard guard(currentLock);
    if (currentEngine.lock() == engine_) currentEngine.reset();
}

}  // namespace lumra
