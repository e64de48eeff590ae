// The engine's state, press/hold/Esc, starting a take and the sample path.

#include <cmath>
#include <numeric>

#include <fmt/format.h>
#include <unistd.h>

#include "app/capture/DictationInternal.h"
#include "app/delivery/WakeWatch.h"
#include "app/ink/InkCapture.h"
#include "app/startup/FolderPath.h"
#include "app/startup/Library.h"
#include "platform/dispatch/Notifications.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace lumra {

using namespace dictation_detail;
using Stop = CaptureFlow::Stop;

bool Dictation::protocolAnnounced_ = false;

const char* Dictation::name(State state) {
    switch (state) {
        case State::idle: return "idle";
        case State::starting: return "starting";
        case State::recording: return "recording";
        case State::stopping: return "stopping";
        case State::processing: return "processing";
        case State::offering: return "offering";
        case State::paused: return "paused";
    }
    return "idle";
}

CaptureFlow::Phase Dictation::phaseOf(State state, bool forgotten) {
    using P = CaptureFlow::Phase;
    switch (state) {
        case State::idle: return P::idle;
        case State::starting: return P::starting;
        case State::recording: return P::recording;
        case State::stopping: return P::stopping;
        case State::processing: return P::delivering;
        case State::offering: return P::bar;
        case State::paused: return forgotten ? P::forgotten : P::paused;
    }
    return P::idle;
}

std::shared_ptr<Dictation> Dictation::make(Services services) {
    return std::shared_ptr<Dictation>(new Dictation(std::move(services)));
}

Dictation::Dictation(Services services)
    : services_(std::make_shared<const Services>(std::move(services))),
      sampleQueue_("app.lumra.Lumra.dictation"),
      fileQueue_("app.lumra.Lumra.dictation.file"),
      lastID_{static_cast<std::int32_t>(::getpid()), 0},
      s_(std::make_unique<SampleSide>(sampleQueue_)) {}

Dictation::~Dictation() = default;

CaptureFlow::Phase Dictation::phase() const {
    std::lock_guard lock(phaseLock_);
    return phaseNow_;
}
bool Dictation::wantsEsc() const { return CaptureFlow::wantsEsc(phase()); }
bool Dictation::takeOpen() const {
    using P = CaptureFlow::Phase;
    auto p = phase();
    return p == P::starting || p == P::recording || p == P::paused || p == P::forgotten;
}

void Dictation::after(double seconds, std::function<void(Dictation&)> body) {
    std::erase_if(timers_, [](const std::shared_ptr<Timer>& t) { return !t || !t->isActive(); });
    std::weak_ptr<Dictation> weak = weak_from_this();
    timers_.push_back(Timer::once(Queue::main(), seconds, [weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    }));
}

void Dictation::setState(State state) {
    state_ = state;
    auto p = phaseOf(state, stretches_ && stretches_->forgotten);
    {
        std::lock_guard lock(phaseLock_);
        phaseNow_ = p;
    }
    if (services_->wake) {
        if (CaptureFlow::wakesTree(p)) services_->wake->start();
        else services_->wake->stop();
    }
    if (p != CaptureFlow::Phase::stopping) landing_.reset();
    if (onStateChange) onStateChange(state);
    if (queuedPress_ && p != CaptureFlow::Phase::stopping && !answerScheduled_) {
        answerScheduled_ = true;
        onMain([](Dictation& self) {
            self.answerScheduled_ = false;
            self.answerQueuedPress();
        });
    }
}

void Dictation::takeLine(const ID& id, const std::string& line) {
    if (!ended_.contains(id)) Log::write(line);
}

// ---- orb facade ---------------------------------------------------------------

void Dictation::present() {
    assertMain("Dictation::present");
    if (!protocolAnnounced_) {
        protocolAnnounced_ = true;
        Log::write(TakeLog::launch(lastID_.pid));
    }
    auto& orb = services_->orb;
    if (!orb) return;
    std::weak_ptr<Dictation> weak = weak_from_this();
    auto with = [weak](auto body) {
        return [weak, body](auto&&... args) {
            if (auto self = weak.lock()) body(*self, args...);
        };
    };
    orb->onPointerUp = with([](Dictation& d) { d.press(CaptureFlow::Source::click); });
    orb->onResume = with([](Dictation& d) { d.pausedChoice(TakePause::Choice::resume, std::nullopt); });
    orb->onCopy = with([](Dictation& d) { d.copyOffer(); });
    orb->onCancel = with([](Dictation& d) { d.discardOffer(); });
    orb->onSave = with([](Dictation& d) { d.saveOffer(); });
    orb->onSend = with([](Dictation& d, const std::string& agent) { d.sendOffer(agent); });
    orb->onPaste = with([](Dictation& d) { d.pasteOffer(); });
    orb->onSecondaryClick = with([](Dictation& d) {
        if (d.state_ == State::idle && d.onSecondaryClick) d.onSecondaryClick();
    });
    orb->present();
}

void Dictation::showNotice(const std::string& text, bool error) {
    if (services_->orb) services_->orb->announce(text, error);
}

bool Dictation::isSphereParked() const { return services_->orb && services_->orb->parked(); }

void Dictation::setSphereParked(bool parked, const std::string& reason) {
    if (services_->orb) services_->orb->setParked(parked, reason);
    Notifications::shared().post("app.lumra.Lumra.sphereParked");
}

void Dictation::showSphere(const std::string& reason) {
    if (services_->orb) services_->orb->setParked(false, reason);
    Notifications::shared().post("app.lumra.Lumra.sphereParked");
    if (services_->orb) services_->orb->showRing();
}

void Dictation::dockOrb(DockHost host, std::function<bool()> clicks) {
    if (!services_->orb) return;
    if (host) services_->orb->dock(host, std::move(clicks));
    else services_->orb->undock();
}

std::uint32_t Dictation::windowID() const { return services_->orb ? services_->orb->windowID() : 0; }
double Dictation::orbClock() const { return services_->orb ? services_->orb->particleClock() : 0; }

// ---- press, hold and Esc -------------------------------------------------------

static bool micRefused(const dictation::Services& s) {
    if (!s.micAccess) return false;
    auto access = s.micAccess();
    return access == dictation::MicAccess::denied || access == dictation::MicAccess::restricted;
}

void Dictation::press(CaptureFlow::Source source) {
    assertMain("Dictation::press");
    using Press = CaptureFlow::Press;
    switch (CaptureFlow::onPress(phase())) {
        case Press::start: start(source); break;
        case Press::stop: stop(CaptureFlow::stopFor(source)); break;
        case Press::queue:
            if (!queuedPress_) queuedPress_ = source;
            break;
        case Press::startNew:
            if (micRefused(*services_)) {
                if (onError) onError(std::string(CaptureFlow::microphoneNeeded));
                return;
            }
            if (capture_) {
                behind_.insert(capture_->id);
                Log::write("dictation: capture " + capture_->id.description() + " delivers behind");
                capture_.reset();
            }
            start(source);
            break;
        case Press::resume: pausedChoice(TakePause::Choice::resume, std::nullopt); break;
        case Press::keepAndStartNew:
            keepBar("new capture");
            start(source);
            break;
    }
}

void Dictation::answerQueuedPress() {
    if (!queuedPress_) return;
    if (phase() == CaptureFlow::Phase::stopping) return;
    auto source = *queuedPress_;
    queuedPress_.reset();
    press(source);
    if (hold_ && hold_->queued) claimHold();
}

void Dictation::holdDown(CaptureFlow::Source source, double orbAfter) {
    assertMain("Dictation::holdDown");
    bool queuedBefore = queuedPress_.has_value();
    hold_ = Hold{};
    orbDelay_ = orbAfter;
    press(source);
    orbDelay_ = 0;
    if (!queuedBefore && queuedPress_ && hold_) hold_->queued = true;
    claimHold();
}

void Dictation::claimHold() {
    if (!hold_ || hold_->id) return;
    if (capture_ && !capture_->pendingStop && state_ == State::starting) {
        hold_->id = capture_->id;
        hold_->stretch = capture_->stretch;
        hold_->queued = false;
    }
}

void Dictation::holdUp(CaptureFlow::HoldRelease release) {
    assertMain("Dictation::holdUp");
    if (!hold_) return;
    Hold h = *hold_;
    hold_.reset();
    if (h.id) {
        bool acts = CaptureFlow::holdActs(isCurrent(*h.id), capture_ && h.stretch && capture_->stretch == *h.stretch,
                                          capture_ && capture_->pendingStop.has_value(), phase());
        if (!acts) return;
        if (auto why = CaptureFlow::holdStop(release)) stop(*why);
        return;
    }
    if (h.queued && CaptureFlow::holdDropsQueuedPress(release) && queuedPress_) {
        queuedPress_.reset();
        Log::write("dictation: hold let go before its press was answered, nothing starts");
    }
}

void Dictation::escape() {
    assertMain("Dictation::escape");
    using Esc = CaptureFlow::Esc;
    switch (CaptureFlow::onEsc(phase())) {
        case Esc::pass: break;
        case Esc::pause: stop(Stop::esc); break;
        case Esc::closeAndKeep:
            if (state_ == State::paused) holdPaused("saved", std::string("Saved"));
            else saveOffer();
            break;
    }
}

void Dictation::inkActivity() {
    assertMain("Dictation::inkActivity");
    if (isCapturing() && capture_) {
        capture_->ink += 1;
        capture_->lastActivity = Clock::now();
    }
}

// ---- ending and becoming idle ----------------------------------------------------

void Dictation::end(const ID& id, TakeLog::End code) {
    if (!ended_.insert(id).second) return;
    Log::write(TakeLog::end(id, code));
    behind_.erase(id);
    releaseTurn(id);
    auto check = checks_.find(id);
    if (check != checks_.end()) {
        auto c = std::move(check->second);
        checks_.erase(check);
        runLiveCheck(services_, std::move(c));
    }
}

void Dictation::becomeIdle() {
    assertMain("Dictation::becomeIdle");
    if (stretches_) {
        Stretches kept = std::move(*stretches_);
        stretches_.reset();
        Log::write("dictation: cancel kept " + outside(folderName(kept.dir)) + " (paused, left)");
        end(kept.id, TakeLog::End::kept);
        finishHeld(std::move(kept), "left", nullptr, std::nullopt);
    }
    if (capture_ && !ended_.contains(capture_->id)) {
        Log::write("dictation: capture " + capture_->id.description() + " left without an end");
        end(capture_->id, TakeLog::End::aborted);
    }
    capture_.reset();
    stopping_.reset();
    mainDir_.reset();
    wordsFor_.reset();
    bar_.reset();
    timelineShift_ = 0;
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    if (services_->orb) Log::timed("orb to rest", [&] { services_->orb->rest(); });
    Log::timed("idle observers", [&] { setState(State::idle); });
}

// ---- starting a take --------------------------------------------------------------

StretchSerial Dictation::freshCapture(const ID& id, double pressedAt) {
    stretchSerial_ = stretchSerial_.next();
    StretchSerial stretch = stretchSerial_;
    capture_ = Capture{};
    capture_->id = id;
    capture_->pressedAt = pressedAt;
    capture_->stretch = stretch;
    return stretch;
}

void Dictation::start(CaptureFlow::Source source) {
    assertMain("Dictation::start");
    if (micRefused(*services_)) {
        if (onError) onError(std::string(CaptureFlow::microphoneNeeded));
        return;
    }
    ID id = lastID_.next();
    lastID_ = id;
    double pressedAt = Clock::now();
    StretchSerial stretch = freshCapture(id, pressedAt);
    bar_.reset();
    timelineShift_ = 0;
    takeLine(id, TakeLog::start(id, source));
    setState(State::starting);
    if (onWillCapture) onWillCapture();
    showRecording(id, stretch);
    std::shared_ptr<dictation::ShapePlan> plan = services_->shapePlan ? services_->shapePlan() : nullptr;
    if (plan) plan->prewarm();
    std::optional<std::int32_t> pid = services_->frontmostPid ? services_->frontmostPid() : std::nullopt;
    std::shared_ptr<dictation::ShapeStream> stream =
        services_->shapeStream ? services_->shapeStream(plan, pid) : nullptr;
    watchForSound(id, stretch, false);
    auto access = services_->micAccess ? services_->micAccess() : dictation::MicAccess::authorized;
    if (access == dictation::MicAccess::authorized) {
        startAuthorized(id, stretch, pressedAt, stream);
        return;
    }
    if (!services_->requestMic) {
        startAuthorized(id, stretch, pressedAt, stream);
        return;
    }
    std::weak_ptr<Dictation> weak = weak_from_this();
    services_->requestMic([weak, id, stretch, pressedAt, stream](bool granted) {
        Queue::main().async([weak, id, stretch, pressedAt, stream, granted] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(id, stretch) || self->state_ != State::starting) return;
            if (granted) {
                self->watchForSound(id, stretch, false);
                self->startAuthorized(id, stretch, pressedAt, stream);
            } else {
                self->end(id, TakeLog::End::failed);
                self->becomeIdle();
                if (self->onError) self->onError(std::string(CaptureFlow::microphoneNeeded));
            }
        });
    });
}

void Dictation::startAuthorized(const ID& id, StretchSerial stretch, double pressedAt,
                                std::shared_ptr<dictation::ShapeStream> stream) {
    onSample([id, stretch, pressedAt, stream](Dictation& d) { d.beginCapture(id, stretch, pressedAt, std::nullopt, stream); });
}

void Dictation::showRecording(const ID& id, StretchSerial stretch) {
    if (orbDelay_ > 0) {
        after(orbDelay_, [id, stretch](Dictation& d) { d.showRecordingNow(id, stretch); });
    } else {
        showRecordingNow(id, stretch);
    }
}

void Dictation::showRecordingNow(const ID& id, StretchSerial stretch) {
    if (!isCurrent(id, stretch) || capture_->pendingStop || !isCapturing()) return;
    capture_->orbShown = true;
    if (services_->orb) {
        services_->orb->speaking();
        services_->orb->say("Recording", false);
    }
}

void Dictation::watchForSound(const ID& id, StretchSerial stretch, bool running) {
    if (!isCurrent(id, stretch)) return;
    int watch = ++capture_->soundWatch;
    double wait = running ? CaptureFlow::noSoundAfter : CaptureFlow::noSessionAfter;
    double armedAt = Clock::now();
    after(wait, [id, stretch, watch, running, armedAt](Dictation& d) {
        if (!d.silent(id, stretch, watch)) return;
        if (!running) {
            if (d.state_ == State::starting &&
                CaptureFlow::isNoSound(false, 0, Clock::now() - armedAt, 0))
                d.noSound(id, stretch);
            return;
        }
        d.onSample([id, stretch, watch, armedAt](Dictation& ds) {
            auto& side = ds.s_->now();
            std::int64_t count = side.serves(id, stretch) ? side.appended + (side.sessionStarted ? 1 : 0) : 1;
            ds.onMain([id, stretch, watch, armedAt, count](Dictation& dm) {
                if (!dm.silent(id, stretch, watch)) return;
                if (CaptureFlow::isNoSound(true, Clock::now() - armedAt, 0, count)) dm.noSound(id, stretch);
            });
        });
    });
}

bool Dictation::silent(const ID& id, StretchSerial stretch, int watch) const {
    return isCurrent(id, stretch) && capture_->soundWatch == watch && !capture_->firstSampleAt && isCapturing();
}

void Dictation::noSound(const ID& id, StretchSerial stretch) {
    if (!isCurrent(id, stretch)) return;
    if (!capture_->pendingStop) takeLine(id, TakeLog::stop(id, Stop::noSound, Clock::now() - capture_->pressedAt));
    capture_->pendingStop = Stop::noSound;
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    mainDir_.reset();
    StretchNumber stretchNumber = capture_->stretchNumber;
    Log::write("dictation: capture " + id.description() + " stretch " + stretchNumber.text() +
               ": no sound from the microphone");
    onSample([id, stretch](Dictation& d) { d.abortCapture(id, stretch); });
    auto landing = CaptureFlow::landing(Stop::noSound, stretchNumber, true, false, false);
    if (landing.kind == CaptureFlow::Landing::Kind::pauseAgain) {
        returnToPause(std::string(CaptureFlow::noSound));
    } else {
        end(id, TakeLog::End::failed);
        becomeIdle();
        if (onError) onError(std::string(CaptureFlow::noSound));
    }
}

void Dictation::sessionRunning(const ID& id, StretchSerial stretch) {
    if (isCurrent(id, stretch) && state_ == State::starting) {
        setState(State::recording);
        watchForSound(id, stretch, true);
        if (capture_ && capture_->pendingStop) beginStop(*capture_->pendingStop);
        return;
    }
    onSample([id, stretch](Dictation& d) { d.abortCapture(id, stretch); });
}

void Dictation::captureAborted(const ID& id, StretchSerial stretch) {
    assertMain("Dictation::captureAborted");
    if (!isCurrent(id, stretch)) return;
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    if (stretches_ && stretches_->id == id) {
        returnToPause(std::nullopt);
    } else {
        end(id, TakeLog::End::failed);
        becomeIdle();
    }
}

// ---- the sample queue: opening and aborting a stretch --------------------------------

std::optional<Dictation::Path> Dictation::uniqueDir(std::string& error, std::optional<std::string>& notice) {
    std::error_code ec;
    Path library = services_->saveDir ? services_->saveDir() : Path{};
    if (library.empty()) {
        error = "no capture library";
        return std::nullopt;
    }
    if (!services_->makeFolder) {
        error = "no capture store";
        return std::nullopt;
    }
    // Exclusive: a folder that appeared a moment ago is never reused.
    if (auto dir = services_->makeFolder(library, Clock::wall(), ec)) return dir;
    if (ec == std::errc::file_exists) {
        error = "Could not create a unique dictation folder.";
        return std::nullopt;
    }
    // The library itself cannot be used: the take goes to the app's own
    // folder instead, and the person hears why at the press.
    error = ec.message();
    const std::string why = Library::problemWords(ec);
    Path fallback = services_->fallbackDir ? services_->fallbackDir() : Path{};
    if (!fallback.empty() && fallback != library) {
        std::error_code fallbackError;
        if (auto dir = services_->makeFolder(fallback, Clock::wall(), fallbackError)) {
            Log::write("dictation: capture folder " + outside(library.string()) + " cannot be used (" +
                       outside(error) + "); this take is kept in " + outside(fallback.string()));
            notice = CaptureFlow::folderUnusable(
                why, FolderPath::homeAbbreviated(fallback.string(), Paths::home().string()));
            return dir;
        }
        error += "; and " + fallback.string() + ": " + fallbackError.message();
    }
    notice = CaptureFlow::folderUnusable(why, std::nullopt);
    return std::nullopt;
}

void Dictation::beginCapture(const ID& id, StretchSerial stretch, double pressedAt, std::optional<Resume> resume,
                             std::shared_ptr<dictation::ShapeStream> stream) {
    auto& s = s_->begin(id, stretch, resume ? resume->stretchNumber : StretchNumber::first(), pressedAt, resume);

    auto failStart = [&](const std::string& why) {
        Log::write("dictation: start failed: " + outside(why));
        abortCapture(id, stretch);
    };

    Path dir;
    Path audio;
    if (!resume) {
        std::string error;
        std::optional<std::string> notice;
        auto made = uniqueDir(error, notice);
        // Said at the press: while this take records elsewhere, or once it
        // has ended when it could not start at all.
        auto tell = [&] {
            if (notice)
                onMain([id, stretch, text = *notice, started = made.has_value()](Dictation& d) {
                    if (started ? !d.isCurrent(id, stretch) : d.capture_.has_value()) return;
                    if (d.onError) d.onError(text);
                });
        };
        if (!made) {
            failStart(error);
            return tell();
        }
        tell();
        dir = *made;
        s.currentDir = dir;
        if (services_->markPackage) services_->markPackage(dir);
        auto opening = DictationMeta::opening(folderName(dir), nowISO(), services_->appText,
                                              services_->cliPath.string(), dir.string());
        if (auto failed = CaptureFolder(*services_, dir).create(opening)) return failStart(*failed);
        audio = dir / std::string(DictationMeta::audioName);
        Log::write("dictation: capture " + id.description() + " folder " + outside(folderName(dir)));
    } else {
        dir = resume->dir;
        s.currentDir = dir;
        audio = dir / StretchFiles::stretchName(resume->stretchNumber.value());
        StretchFiles::setAside(audio, resume->stretchNumber.value());
    }
    onMain([id, stretch, dir](Dictation& d) {
        if (d.isCurrent(id, stretch) && d.isCapturing()) d.mainDir_ = dir;
    });

    std::shared_ptr<AudioWriter> writer = services_->makeWriter ? services_->makeWriter(audio) : nullptr;
    if (!writer) return failStart("Lumra error 11: the audio writer could not be made");
    if (!writer->start()) {
        auto why = writer->error().value_or("Lumra error 12: the audio writer did not start");
        s.writer = writer;  // cancelled by the abort
        return failStart(why);
    }
    s.writer = writer;
    s.shapeStream = stream;
    s.live = makeLive(id, stretch, pressedAt, stream);

    auto system = services_->audio;
    std::unique_ptr<AudioCaptureSession> session = system ? system->makeSession() : nullptr;
    if (!session) {
        Log::write("dictation: no capture device");
        abortCapture(id, stretch);
        onMain([](Dictation& d) {
            if (d.onError) d.onError("No microphone");
        });
        return;
    }
    std::weak_ptr<Dictation> weak = weak_from_this();
    // A microphone lost while recording ends the stretch as a stop would:
    // what was recorded is kept, finished and delivered, and the orb says why.
    session->setOnInterrupted([weak, id, stretch](const std::string& reason) {
        auto self = weak.lock();
        if (!self) return;
        self->onMain([id, stretch, reason](Dictation& d) {
            if (!d.isCurrent(id, stretch) || d.state_ != State::recording || d.capture_->pendingStop) return;
            Log::write("dictation: capture " + id.description() + " stretch " + d.capture_->stretchNumber.text() +
                       ": " + outside(reason) + ", stopping with what was recorded");
            d.stop(Stop::key);
            if (d.services_->orb) d.services_->orb->say("Microphone disconnected", true);
        });
    });
    std::string error;
    auto device = services_->micDeviceUID ? services_->micDeviceUID() : std::nullopt;
    bool running = session->start(
        device, sampleQueue_,
        [weak, id, stretch](const AudioBuffer& buffer) {
            if (auto self = weak.lock()) self->captureOutput(id, stretch, buffer);
        },
        error);
    if (!running && session->noDevice()) {
        // No sound server, no default input, a chosen one gone, or only the
        // monitor of an output: the take never records.
        Log::write("dictation: no capture device");
        abortCapture(id, stretch);
        onMain([](Dictation& d) {
            if (d.onError) d.onError("No microphone");
        });
        return;
    }
    if (!running || !session->isRunning()) {
        if (!error.empty()) Log::write("dictation: start failed: " + outside(error));
        abortCapture(id, stretch);
        return;
    }
    s.session = std::move(session);
    s.accepting = true;
    Log::write(fmt::format("dictation: session running +{:.0f}ms", (Clock::now() - pressedAt) * 1000));
    if (resume) {
        // The resume goes through the engine's own guarded edit, like every other stamp.
        if (auto failed = CaptureFolder(*services_, dir).writeMeta({{"paused", false}}))
            Log::write("dictation: could not stamp the resume: " + outside(*failed));
    }
    onMain([id, stretch](Dictation& d) { d.sessionRunning(id, stretch); });
}

void Dictation::abortCapture(const ID& id, StretchSerial stretch) {
    auto& s = s_->now();
    if (!s.serves(id, stretch)) return;
    s.queueID.reset();
    if (s.live) s.live->cancel();
    s.live.reset();
    if (s.shapeStream) s.shapeStream->end();
    s.shapeStream.reset();
    s.accepting = false;
    auto resume = s.resumeInfo;
    s.resumeInfo.reset();
    std::optional<Path> left;
    std::string why;
    if (s.currentDir) {
        if (resume) {
            left = *s.currentDir / StretchFiles::stretchName(resume->stretchNumber.value());
            why = "stretch " + resume->stretchNumber.text() + " never got going";
        } else {
            left = *s.currentDir;
            why = "never got going";
        }
    }
    finishOrCancel([left, why] {
        std::error_code ec;
        if (left && std::filesystem::exists(*left, ec)) CaptureFolder::toTrash(*left, why);
    });
    if (s.session) s.session->stop();
    s.session.reset();
    s.currentDir.reset();
    onMain([id, stretch](Dictation& d) { d.captureAborted(id, stretch); });
}

std::shared_ptr<dictation::Live> Dictation::makeLive(const ID& id, StretchSerial stretch, double pressedAt,
                                                     std::shared_ptr<dictation::ShapeStream> stream) {
    if (!services_->makeLive) return nullptr;
    std::weak_ptr<Dictation> weak = weak_from_this();
    auto locale = services_->transcriptLocale ? services_->transcriptLocale() : std::nullopt;
    auto live = services_->makeLive(locale, [weak, id, stretch, pressedAt](double setup) {
        Log::write(fmt::format("dictation: live started +{:.0f}ms (setup {:.0f}ms)",
                               (Clock::now() - pressedAt) * 1000, setup * 1000));
        if (auto self = weak.lock())
            self->onMain([id, stretch](Dictation& d) {
                if (d.isCurrent(id, stretch)) d.capture_->listening = true;
            });
    });
    if (!live) return nullptr;
    live->onWords = [weak, id, stretch] {
        auto self = weak.lock();
        if (!self) return;
        self->onSample([id, stretch](Dictation& d) {
            if (d.s_->now().serves(id, stretch)) d.s_->now().stretchWords = true;
        });
        self->onMain([id, stretch](Dictation& d) { d.heardVoice(id, stretch); });
    };
    if (stream) {
        std::weak_ptr<dictation::ShapeStream> weakStream = stream;
        live->onText = [weakStream](const std::string& text, const std::string& locale) {
            if (auto st = weakStream.lock()) st->heardSoFar(text, locale);
        };
    }
    live->start();
    return live;
}

// ---- the sample path ----------------------------------------------------------------

void Dictation::captureOutput(const ID& id, StretchSerial stretch, const AudioBuffer& buffer) {
    auto& s = s_->now();
    // A late buffer of an earlier stretch's session belongs to no file now.
    if (!s.accepting || !s.writer || !s.serves(id, stretch)) return;
    double pts = buffer.time;
    if (!s.loggedMicFormat && buffer.format.valid()) {
        s.loggedMicFormat = true;
        Log::write(fmt::format("dictation: mic format {:.0f} Hz, {} ch, float32", buffer.format.sampleRate, buffer.format.channels));
    }
    if (!s.sessionStarted) {
        s.writer->startSession(pts);
        s.sessionStarted = true;
        s.firstPTS = pts;
        if (s.queuePressedAt)
            Log::write(fmt::format("dictation: first sample +{:.0f}ms", (Clock::now() - *s.queuePressedAt) * 1000));
        if (s.resumeInfo) {
            double shift = TakePause::shift(pts, s.resumeInfo->zeroHost, s.resumeInfo->before);
            Path dir = s.resumeInfo->dir;
            onMain([shift, dir](Dictation& d) {
                if (d.stretches_ && d.stretches_->dir == dir) d.timelineShift_ = shift;
            });
        }
        if (s.queueID) {
            ID qid = *s.queueID;
            StretchSerial qs = s.queueStretch;
            onMain([qid, qs](Dictation& d) { d.firstSample(qid, qs); });
        }
    }
    if (!s.writer->isReady()) return;
    if (!s.writer->append(buffer)) {
        if (!s.loggedAppendFail) {
            s.loggedAppendFail = true;
            auto error = s.writer->error();
            Log::write("dictation: append failed: " +
                       (error ? outside(*error) : "status " + std::to_string(static_cast<int>(s.writer->status()))));
        }
        return;
    }
    double seconds = buffer.duration();
    s.lastPTS = pts;
    s.lastEnd = seconds > 0 ? pts + seconds : pts;
    s.appended += 1;
    s.liveFrames += buffer.frames();
    if (s.live) s.live->append(buffer);
    float channel = buffer.channelPowerDb;
    if (seconds <= 0) seconds = static_cast<double>(buffer.frames()) / 48000.0;
    // The voice test measures the samples themselves (the capture is mono).
    float measured = buffer.samples.empty()
                         ? channel
                         : AudioBuffer::powerDb(buffer.samples.data(), buffer.frames(), buffer.format.channels);
    bool voice = s.voiceRun.hear(measured, seconds);
    if (voice) s.stretchVoice = true;
    double level = VoiceSphere::speechLevel(channel);
    std::optional<ID> qid = s.queueID;
    StretchSerial qs = s.queueStretch;
    onMain([level, voice, qid, qs](Dictation& d) {
        if (d.services_->orb) d.services_->orb->setLevel(level);
        if (voice && qid) d.heardVoice(*qid, qs);
    });
}

// ---- the main side of samples: guards and voice ------------------------------------------

void Dictation::firstSample(const ID& id, StretchSerial stretch) {
    if (!isCurrent(id, stretch) || capture_->firstSampleAt) return;
    capture_->firstSampleAt = Clock::now();
    if (guardTimer_) guardTimer_->cancel();
    std::weak_ptr<Dictation> weak = weak_from_this();
    guardTimer_ = Timer::repeating(
        Queue::main(), CaptureFlow::guardEvery,
        [weak] {
            if (auto self = weak.lock()) self->guardTick();
        },
        CaptureFlow::guardLeeway);
}

void Dictation::heardVoice(const ID& id, StretchSerial stretch) {
    if (!isCurrent(id, stretch)) return;
    capture_->voice = true;
    capture_->lastActivity = Clock::now();
}

void Dictation::guardTick() {
    if (state_ != State::recording || !capture_ || capture_->pendingStop || !capture_->firstSampleAt) {
        if (guardTimer_) guardTimer_->cancel();
        guardTimer_.reset();
        return;
    }
    double now = Clock::now();
    double recorded = now - *capture_->firstSampleAt;
    if (CaptureFlow::isStray(recorded, capture_->voice, capture_->ink, capture_->stretchNumber.isFirst())) {
        if (capture_->strayCheck) return;
        capture_->strayCheck = true;
        confirmStray(capture_->id, capture_->stretch);
        return;
    }
    double since = now - capture_->lastActivity.value_or(*capture_->firstSampleAt);
    if (auto why = CaptureFlow::forgotten(since, recorded, capture_->listening)) {
        stop(*why == CaptureFlow::Pause::limit ? Stop::limit : Stop::silence);
    }
}

void Dictation::confirmStray(const ID& id, StretchSerial stretch) {
    onSample([id, stretch](Dictation& ds) {
        auto& side = ds.s_->now();
        bool heard = side.serves(id, stretch) && (side.stretchVoice || side.stretchWords);
        ds.onMain([id, stretch, heard](Dictation& d) {
            if (!d.isCurrent(id, stretch) || d.state_ != State::recording) return;
            d.capture_->strayCheck = false;
            if (heard) {
                d.capture_->voice = true;
                return;
            }
            if (!d.capture_->firstSampleAt) return;
            double recorded = Clock::now() - *d.capture_->firstSampleAt;
            if (CaptureFlow::isStray(recorded, d.capture_->voice, d.capture_->ink, d.capture_->stretchNumber.isFirst()))
                d.stop(Stop::stray);
        });
    });
}

}  // namespace lumra
