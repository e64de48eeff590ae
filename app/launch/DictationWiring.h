#pragma once
// The capture engine's services made of the app's real neighbours. Header-only
// and part of the launch room: only the composition root (AppServices)
// includes it, so the engine's library and its tests link none of the
// neighbours it names. The surfaces that belong to views and the desktop (the
// orb, paste, the focused field, ink and agents) come in from the caller.

#include <memory>
#include <mutex>

#include "app/audio/DictationAudio.h"
#include "app/audio/LiveTranscript.h"
#include "app/audio/Transcriber.h"
#include "app/audio/WrittenWords.h"
#include "app/capture/CaptureFolder.h"
#include "app/capture/DictationMeta.h"
#include "app/capture/DictationServices.h"
#include "app/cleanup/CaptureText.h"
#include "app/cleanup/Cleanup.h"
#include "app/delivery/VoiceRoute.h"
#include "app/session/SessionManifest.h"
#include "app/shaping/LocalEngine.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeChunks.h"
#include "app/shaping/ShapeEngine.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeStream.h"
#include "app/startup/InternetDate.h"
#include "app/startup/KeepAudio.h"
#include "app/startup/Library.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/RecordingPage.h"
#include "app/startup/Settings.h"
#include "app/startup/Transcript.h"
#include "platform/media/AudioFileReader.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/text/Unicode.h"

namespace lumra::dictation {

inline Words wordsOf(const Transcript& t) {
    Words w{t.engine, t.locale, t.duration, t.text, {}, {}};
    for (auto& s : t.segments) w.segments.push_back({s.start, s.end, s.text});
    for (auto& x : t.words) w.words.push_back({x.start, x.end, x.text});
    return w;
}

inline Transcript transcriptOf(const Words& w) {
    Transcript t;
    t.engine = w.engine;
    t.locale = w.locale;
    t.duration = w.duration;
    t.text = w.text;
    for (auto& s : w.segments) t.segments.push_back({s.start, s.end, s.text});
    for (auto& x : w.words) t.words.push_back({x.start, x.end, x.text});
    return t;
}

class EngineWords : public FileWords {
public:
    explicit EngineWords(std::shared_ptr<Transcriber> engine) : engine_(std::move(engine)) {}
    std::string engineName() const override { return engine_->engineName(); }
    std::optional<Words> transcribe(const std::filesystem::path& audio, std::string& error) override {
        return transcribe(audio, std::nullopt, error);
    }
    std::optional<Words> transcribeCancellable(const std::filesystem::path& audio, std::string& error,
                                               std::shared_ptr<const std::atomic<bool>> cancelled) override {
        auto locale = Transcribers::resolveLocale(Settings::transcriptLocale(), engine_->supportedLocales());
        auto result = engine_->transcribeCancellable(audio, locale, cancelled.get());
        if (!result.ok()) {
            error = result.error ? result.error->message() : std::string("no words");
            return std::nullopt;
        }
        return wordsOf(*result.transcript);
    }
    std::optional<Words> transcribe(const std::filesystem::path& audio, const std::optional<std::string>& wanted,
                                    std::string& error) override {
        auto locale = Transcribers::resolveLocale(wanted ? wanted : Settings::transcriptLocale(), engine_->supportedLocales());
        auto result = engine_->transcribe(audio, locale);
        if (!result.ok()) {
            error = result.error ? result.error->message() : std::string("no words");
            return std::nullopt;
        }
        return wordsOf(*result.transcript);
    }

private:
    std::shared_ptr<Transcriber> engine_;
};

class LiveWords : public Live {
public:
    explicit LiveWords(std::shared_ptr<LiveTranscript> live) : live_(std::move(live)) {}
    void start() override {
        if (onWords) live_->setOnWords(onWords);
        if (onText) live_->setOnText(onText);
        live_->start();
    }
    void append(const AudioBuffer& buffer) override { live_->append(buffer); }
    void finish(std::int64_t frames) override { live_->finish(frames); }
    bool hasOutcome() const override { return live_->outcome() != nullptr; }
    void whenOutcome(std::function<void(std::optional<LiveResult>)> done) override {
        auto ending = live_->outcome();
        if (!ending) return done(std::nullopt);
        ending->whenResolved([done](const LiveEnding::Result& r) {
            if (!r) return done(std::nullopt);
            LiveResult out;
            if (r->transcript) out.transcript = wordsOf(*r->transcript);
            out.error = r->error;
            out.seconds = r->seconds;
            auto verdict = r->verdict();
            if (!verdict.isUse()) out.fileInstead = verdict.reason;
            done(std::move(out));
        });
    }
    void cancel() override { live_->cancel(); }

private:
    std::shared_ptr<LiveTranscript> live_;
};

inline std::optional<AppTarget> appTargetOf(const std::optional<App>& app) {
    if (!app) return std::nullopt;
    std::optional<std::string> host;
    if (!app->host.empty()) host = app->host;
    return AppTarget(app->name, app->bundle, host);
}

inline ShapeResult resultOf(const Shape::Outcome& o) {
    return {o.text, o.model, static_cast<long long>(o.ms), o.accepted, o.reason, o.logLine()};
}

class PlanPort : public ShapePlan {
public:
    explicit PlanPort(Shape::Plan plan) : plan_(std::move(plan)) {}
    const Shape::Plan& plan() const { return plan_; }
    std::string engineName() const override { return plan_.engine ? plan_.engine->name() : std::string(); }
    std::string optionsLogName() const override { return plan_.options.logName(); }
    bool adapts() const override { return plan_.options.adapt; }
    bool isLocal() const override { return dynamic_cast<const LocalEngine*>(plan_.engine.get()) != nullptr; }
    void prewarm() override {
        if (plan_.engine) plan_.engine->prewarm();
    }
    void outcome(const std::string& text, const std::string& locale, const std::optional<App>& app,
                 std::function<void(ShapeResult)> done) override {
        if (!plan_.engine) return done(ShapeResult{});
        plan_.engine->outcome(text, locale, plan_.options, appTargetOf(app),
                              [done](const Shape::Outcome& o) { done(resultOf(o)); });
    }

private:
    Shape::Plan plan_;
};

class StreamPort : public ShapeStream {
public:
    explicit StreamPort(std::shared_ptr<lumra::ShapeStream> stream) : stream_(std::move(stream)) {}
    void heardSoFar(const std::string& text, const std::string& locale) override {
        stream_->heardSoFar(text, locale);
    }
    void end() override { stream_->end(); }
    void outcome(const std::string& text, const std::string& locale, const ShapePlan& plan,
                 const std::optional<App>& app, std::function<void(ShapeResult)> done) override {
        auto* port = dynamic_cast<const PlanPort*>(&plan);
        if (!port) return done(ShapeResult{});
        stream_->outcome(text, locale, port->plan().options, appTargetOf(app), port->plan().engine, std::nullopt,
                         [done](Shape::Outcome o) { done(resultOf(o)); });
    }

private:
    std::shared_ptr<lumra::ShapeStream> stream_;
};

inline nlohmann::json editsJson(const std::vector<Cleanup::Edit>& edits) {
    auto out = nlohmann::json::array();
    for (auto& e : edits)
        out.push_back({{"kind", std::string(Cleanup::Edit::raw(e.kind))}, {"heard", e.heard}, {"written", e.written}});
    return out;
}

inline std::vector<Cleanup::Edit> editsOf(const nlohmann::json& j) {
    std::vector<Cleanup::Edit> out;
    if (!j.is_array()) return out;
    for (auto& e : j) {
        auto kind = Cleanup::Edit::kindOf(e.value("kind", std::string()));
        if (!kind) continue;
        out.push_back({*kind, e.value("heard", std::string()), e.value("written", std::string())});
    }
    return out;
}

inline Route routeOf(const VoiceRoute::Outcome& o) {
    using K = VoiceRoute::Outcome::Kind;
    Route r;
    switch (o.kind) {
        case K::send: r.kind = Route::Kind::send; break;
        case K::sendLast: r.kind = Route::Kind::sendLast; break;
        case K::command: r.kind = Route::Kind::command; break;
        case K::cancel: r.kind = Route::Kind::cancel; break;
        case K::nearMiss: r.kind = Route::Kind::nearMiss; break;
        case K::none: r.kind = Route::Kind::none; break;
    }
    r.agent = o.agent;
    r.text = o.message;
    r.phrase = o.kind == K::nearMiss ? o.reason : o.phrase;
    if (o.voiceCommand) r.command = std::string(VoiceRoute::rawValue(*o.voiceCommand));
    return r;
}

// What the caller brings: the surfaces built by the views and the desktop layer.
struct Surfaces {
    std::shared_ptr<VoiceSphere> orb;
    std::shared_ptr<WakeWatch> wake;
    std::shared_ptr<Insert> insert;
    std::function<FieldTarget::Snapshot()> snapshotField;
    std::shared_ptr<InkCapture> ink;
    std::shared_ptr<InkTake> inkTake;
    std::shared_ptr<Agents> agents;
    std::function<std::string(std::int32_t)> appName;
    std::function<std::optional<std::int32_t>()> frontmostPid;
    std::function<void(const std::filesystem::path&, std::function<void()>)> beforeManifest;
    std::string appText;
    std::filesystem::path cliPath;
};

// The take's words so far as the stop writes them: the take's last word ends
// its sentence, with a question mark where the written words give it one.
inline std::string endedAtStop(const std::string& text) {
    std::string out = text::trimWhitespace(text);
    auto sentences = ShapeChunks::sentences(out);
    if (sentences.empty() || ShapeChunks::endsSentence(out)) return out;
    const auto& last = sentences.back().range;
    std::vector<std::string> words;
    for (const auto& w : text::splitWhitespace(std::string_view(out).substr(last.start, last.end - last.start)))
        words.push_back(text::lower(w));
    return out + (WrittenWords::question(words) ? "?" : ".");
}

inline Services appServices(Surfaces in) {
    Services s;
    s.orb = std::move(in.orb);
    s.wake = std::move(in.wake);
    s.insert = std::move(in.insert);
    s.snapshotField = std::move(in.snapshotField);
    s.ink = std::move(in.ink);
    s.inkTake = std::move(in.inkTake);
    s.agents = std::move(in.agents);
    s.appName = std::move(in.appName);
    s.frontmostPid = std::move(in.frontmostPid);
    s.beforeManifest = std::move(in.beforeManifest);
    s.appText = in.appText;
    s.cliPath = in.cliPath;

    // This desktop asks no microphone permission: the device is there or not.
    s.micAccess = [] { return MicAccess::authorized; };
    s.audio = AudioSystem::shared();
    s.makeWriter = [](const std::filesystem::path& p) { return AacWriter::create(p); };
    s.makeLive = [](const std::optional<std::string>& locale,
                    std::function<void(double)> onStart) -> std::shared_ptr<Live> {
        if (!Defaults::standard().boolValue("liveTranscription", true)) return nullptr;
        auto engine = Transcribers::current();
        auto* live = dynamic_cast<LiveTranscribing*>(engine.get());
        if (!live) return nullptr;
        auto transcript = live->live(locale, std::move(onStart));
        return transcript ? std::make_shared<LiveWords>(transcript) : nullptr;
    };
    s.transcriber = []() -> std::shared_ptr<FileWords> {
        auto engine = Transcribers::current();
        return engine ? std::make_shared<EngineWords>(engine) : nullptr;
    };
    s.join = [](const std::filesystem::path& dir, const std::string& audio,
                const std::function<void(const Joined&)>& beforeCommit, std::string& error) -> std::optional<Joined> {
        auto result = DictationAudio::joinStretches(dir, audio, [&](const DictationAudio::Joined& j) {
            beforeCommit(Joined{j.stretches, j.starts, j.duration, j.setAside});
        });
        if (result.error) {
            error = result.error->description();
            return std::nullopt;
        }
        if (!result.joined) return std::nullopt;
        auto& j = *result.joined;
        return Joined{j.stretches, j.starts, j.duration, j.setAside};
    };
    s.audioDuration = [](const std::filesystem::path& audio) -> std::optional<double> {
        MediaError error;
        auto reader = AudioFileReader::open(audio, PcmFormat::mono(48000), error);
        if (!reader) return std::nullopt;
        double d = reader->duration();
        return d > 0 ? std::optional<double>(d) : std::nullopt;
    };

    s.clean = [](const std::string& text, const std::string& locale, bool cleanup) {
        auto traced = Cleanup::traced(text, locale.empty() ? std::nullopt : std::optional<std::string>(locale), cleanup);
        return Services::Cleaned{traced.text, editsJson(traced.edits)};
    };
    s.writeDelivered = [](const std::string& text, const std::filesystem::path& dir, const std::string& locale,
                          const nlohmann::json& edits, bool cleanup) -> std::optional<std::string> {
        std::string why;
        if (Cleanup::writeDelivered(text, dir, locale, editsOf(edits), cleanup, std::chrono::system_clock::now(), &why))
            return std::nullopt;
        return why.empty() ? std::string("delivered.json could not be written") : why;
    };
    s.writeShape = [](const ShapeResult& r, const std::filesystem::path& dir) -> std::optional<std::string> {
        std::string why;
        if (Cleanup::writeShape(r.text, r.model, r.ms, r.accepted, r.reason, dir, &why)) return std::nullopt;
        return why.empty() ? std::string("shape.json could not be written") : why;
    };
    s.decideRoute = [](const std::string& text, const std::vector<Word>& words, bool marks, bool nowhere,
                       const std::vector<std::string>& agents, const std::string& locale) {
        std::vector<VoiceRoute::Word> timed;
        for (auto& w : words) timed.push_back({w.start, w.end, w.text});
        return routeOf(VoiceRoute::decide(text, timed, marks, nowhere, agents, locale));
    };
    s.shapePlan = []() -> std::shared_ptr<ShapePlan> {
        auto plan = Shape::plan();
        return plan ? std::make_shared<PlanPort>(*plan) : nullptr;
    };
    // Live shaping shapes the open last sentence ahead, ended as the stop will end it.
    ShapeHooks::shared().endedAtStop = endedAtStop;
    s.shapeStream = [](const std::shared_ptr<ShapePlan>& plan,
                       std::optional<std::int32_t> pid) -> std::shared_ptr<ShapeStream> {
        auto* port = dynamic_cast<PlanPort*>(plan.get());
        std::optional<Shape::Plan> p;
        if (port) p = port->plan();
        std::optional<int> id;
        if (pid) id = *pid;
        auto stream = Shape::stream(p, id);
        return stream ? std::make_shared<StreamPort>(stream) : nullptr;
    };
    s.wordCount = [](const std::string& text) { return Shape::wordCount(text); };

    s.meta = CaptureFolder::metaOnDisk();
    s.saveDir = [] { return Settings::saveDirURL(); };
    s.makeFolder = [](const std::filesystem::path& library, std::chrono::system_clock::time_point at,
                      std::error_code& ec) { return RecordingPackage::create(library, at, ec); };
    s.fallbackDir = [] { return Library::fallbackPath(); };
    s.markPackage = [](const std::filesystem::path& dir) { RecordingPackage::mark(dir); };
    s.writeTranscript = [](const std::filesystem::path& dir, const Words& w) { return transcriptOf(w).write(dir); };
    s.writeSession = [](const std::filesystem::path& dir, const std::string&, double, const std::string&) {
        return SessionManifest::writeBase(dir, InternetDate::format(std::chrono::system_clock::now()));
    };
    s.finishSession = [](const std::filesystem::path& dir, std::function<void(bool)> done) {
        Queue::global(QoS::userInitiated).async([dir, done] { done(SessionManifest::finish(dir)); });
    };
    s.sessionCrops = [](const std::filesystem::path& dir) -> std::optional<std::vector<std::string>> {
        auto manifest = SessionManifest::read(dir);
        if (!manifest) return std::nullopt;
        std::vector<std::string> crops;
        for (auto& a : manifest->annotations) crops.push_back(a.crop);
        return crops;
    };
    s.writePage = [](const std::filesystem::path& dir) { return RecordingPage::write(dir); };
    s.holdFlushes = [](const std::filesystem::path& dir) -> std::function<std::optional<std::string>()> {
        auto hold = std::make_shared<Files::FlushHold>(dir);
        return [hold]() -> std::optional<std::string> {
            std::error_code ec;
            if (hold->flush(ec)) return std::nullopt;
            return ec.message();
        };
    };
    s.removeAudio = [](const std::filesystem::path& dir, const nlohmann::json& meta) {
        return KeepAudio::remove(dir, meta, Settings::keepAudio(), 0, true);
    };
    s.recordings = [](const std::filesystem::path& library) { return Library::recordings(library); };
    s.countRecording = [] { Settings::addRecording(); };

    s.micDeviceUID = [] { return Settings::micDeviceUID(); };
    s.transcriptLocale = [] { return Settings::transcriptLocale(); };
    s.shapeCleanup = [] { return Settings::shapeCleanup(); };
    s.voiceCommands = [] { return Settings::voiceCommands(); };
    s.liveCheck = [] { return Defaults::standard().boolValue("liveTranscriptionCheck", false); };
    return s;
}

}  // namespace lumra::dictation
