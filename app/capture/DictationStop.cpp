// Stopping a take, closing its files and landing it.

#include <numeric>

#include <fmt/format.h>

#include "app/capture/DictationInternal.h"
#include "app/ink/InkCapture.h"
#include "platform/store/Files.h"

namespace lumra {

using namespace dictation_detail;
using Stop = CaptureFlow::Stop;
using Kind = CaptureFlow::Landing::Kind;

void Dictation::stop(Stop why) {
    assertMain("Dictation::stop");
    if (!capture_ || !isCapturing() || capture_->pendingStop) return;
    takeLine(capture_->id, TakeLog::stop(capture_->id, why, Clock::now() - capture_->pressedAt));
    if (why != Stop::stray && services_->orb) services_->orb->say("Stopped", false);
    if (state_ == State::recording) {
        beginStop(why);
        return;
    }
    capture_->pendingStop = why;
    if (!services_->orb) return;
    if (why == Stop::stray) {
        if (capture_->orbShown) services_->orb->rest();
    } else {
        services_->orb->processing();
    }
}

void Dictation::beginStop(Stop why) {
    assertMain("Dictation::beginStop");
    if (state_ != State::recording || !capture_) return;
    capture_->pendingStop.reset();
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    StretchNumber stretchNumber = capture_->stretchNumber;
    double before = 0;
    if (stretches_) before = std::accumulate(stretches_->durations.begin(), stretches_->durations.end(), 0.0);
    bool discard = why == Stop::stray;
    bool judgeEmpty = CaptureFlow::judgesEmpty(why);
    int strokes = capture_->ink;
    bool drawing = strokes % 2 == 1;
    bool hasMarks = drawing;
    if (mainDir_ && services_->ink) hasMarks = services_->ink->hasMarks(*mainDir_) || drawing;
    mainDir_.reset();
    stopSerial_ = stopSerial_.next();
    StopSerial serial = stopSerial_;
    auto fileDone = std::make_shared<Latch>();
    ID id = capture_->id;
    StretchSerial stretch = capture_->stretch;
    setState(State::stopping);
    stopping_ = Stopping{id, why, stretchNumber, stretch, serial, fileDone, std::nullopt, std::nullopt};
    if (services_->orb) {
        if (!discard) services_->orb->processing();
        else if (capture_->orbShown) services_->orb->rest();
    }
    onSample([=](Dictation& d) {
        d.stopWriter(id, stretch, serial, discard, judgeEmpty, strokes, stretchNumber, before, fileDone);
    });
    after(CaptureFlow::landWithin, [serial](Dictation& d) { d.landOverdue(serial); });
    if (!CaptureFlow::readsField(why)) return;
    if (!CaptureFlow::forcedPause(why) && ownStop) {
        if (auto own = ownStop(hasMarks)) {
            Log::write("dictation: capture " + id.description() + " taken by the welcome (" +
                       (own->pastes ? "its field" : "its drawing") + ")");
            // No field is read; the window lands the words itself, so the stop
            // lands as a paste whose delivery goes to its own callback.
            AtStop at;
            at.decision = Insert::Decision::paste();
            at.own = own;
            onMain([serial, at](Dictation& d) { d.fieldRead(serial, at); });
            return;
        }
    }
    readField(serial, hasMarks);
}

// ---- closing the files (sample and file queues) ---------------------------------------

void Dictation::stopWriter(const ID& id, StretchSerial stretch, StopSerial serial, bool discard, bool judgeEmpty,
                           int strokes, StretchNumber stretchNumber, double before, std::shared_ptr<Latch> fileDone) {
    auto& s = s_->now();
    // Runs on the file queue, possibly after the engine is gone: it holds the
    // engine weakly like every other hop.
    std::weak_ptr<Dictation> weakSelf = weak_from_this();
    auto makeRecord = [weakSelf, fileDone](Closed record) {
        if (record.drop || record.failed) {
            record.live.reset();
            record.stream.reset();
        }
        fileDone->signal();
        Queue::main().async([weakSelf, record] {
            if (auto self = weakSelf.lock()) self->closedFile(record);
        });
    };
    if (!s.serves(id, stretch)) {
        Closed record;
        record.id = id;
        record.stretchNumber = stretchNumber;
        record.stretch = stretch;
        record.serial = serial;
        record.drop = true;
        record.before = before;
        makeRecord(record);
        return;
    }
    s.queueID.reset();
    s.accepting = false;
    bool started = s.sessionStarted;
    double zeroHost = s.firstPTS.value_or(0);
    double length = (s.firstPTS && s.lastPTS) ? std::max(0.0, *s.lastPTS - *s.firstPTS) : 0;
    double duration = (s.firstPTS && s.lastEnd) ? std::max(0.0, *s.lastEnd - *s.firstPTS) : length;
    bool voice = s.stretchVoice || s.stretchWords;
    bool stray = discard && !voice;
    if (discard && voice)
        Log::write("dictation: capture " + id.description() + " not stray after all: voice by its stop; kept");
    bool empty =
        judgeEmpty && CaptureFlow::isEmptyStop(started ? duration : 0, voice, strokes, stretchNumber.isFirst());
    bool drop = stray || empty || (!started && strokes == 0);
    Log::write(fmt::format(
        "dictation: capture {} stretch {} levels peak {:.0f} dB, floor {:.0f} dB, longest voice {:.2f} s, live words {}",
        id.description(), stretchNumber.value(), s.voiceRun.peak, s.voiceRun.floor(), s.voiceRun.longest,
        s.stretchWords ? "yes" : "no"));
    auto live = std::move(s.live);
    s.live.reset();
    if (live) {
        if (drop) live->cancel();
        else live->finish(s.liveFrames);
    }
    auto stream = std::move(s.shapeStream);
    s.shapeStream.reset();
    if (stream) stream->end();
    auto dir = s.currentDir;
    s.currentDir.reset();
    s.resumeInfo.reset();
    std::int64_t count = s.appended;
    auto pressedAt = s.queuePressedAt;

    Closed record;
    record.id = id;
    record.dir = dir;
    record.stretchNumber = stretchNumber;
    record.stretch = stretch;
    record.serial = serial;
    record.drop = drop;
    record.empty = empty;
    record.length = length;
    record.duration = duration;
    record.zeroHost = zeroHost;
    record.before = before;
    record.live = live;
    record.stream = stream;
    record.pressedAt = pressedAt;

    auto services = services_;
    // The file-closed step, on the file queue.
    auto fileClosed = [services, record, makeRecord](bool failed) mutable {
        double since = record.pressedAt ? Clock::now() - *record.pressedAt : 0;
        Log::write(fmt::format("dictation: file closed +{:.0f}ms", since * 1000));
        if (failed) {
            if (record.live) record.live->cancel();
            if (record.dir) {
                if (!record.stretchNumber.isLater()) {
                    nlohmann::json keys = {{"endedAt", nowISO()}, {"duration", record.length},
                                           {"recordingFailed", true}};
                    if (record.zeroHost > 0) keys["audioZeroHost"] = record.zeroHost;
                    CaptureFolder(*services, *record.dir).writeMeta(keys);
                } else {
                    StretchFiles::setAside(*record.dir / StretchFiles::stretchName(record.stretchNumber.value()),
                                           record.stretchNumber.value());
                    Log::write("dictation: stretch " + record.stretchNumber.text() + " of " +
                               outside(folderName(*record.dir)) + " not saved");
                }
            }
        }
        record.failed = failed;
        makeRecord(record);
    };

    if (!drop) {
        auto writer = std::move(s.writer);
        s.writer.reset();
        s.appended = 0;
        if (writer && writer->status() == WriterStatus::writing) {
            std::weak_ptr<Dictation> weak = weak_from_this();
            writer->finish([weak, writer, count, fileClosed]() mutable {
                bool good = writer->status() == WriterStatus::completed && count > 0;
                if (!good) {
                    auto error = writer->error();
                    Log::write("dictation: writer failed: " +
                               (error ? outside(*error) : "empty file (" + std::to_string(count) + " samples)"));
                }
                if (auto self = weak.lock()) self->fileQueue_.async([fileClosed, good]() mutable { fileClosed(!good); });
            });
        } else {
            auto error = writer ? writer->error() : std::nullopt;
            Log::write("dictation: writer not writing at stop: status=" +
                       std::to_string(writer ? static_cast<int>(writer->status()) : -1) +
                       " error=" + (error ? outside(*error) : "nil") + " appended=" + std::to_string(count));
            fileQueue_.async([fileClosed]() mutable { fileClosed(true); });
        }
    } else {
        std::string why = stray ? "stray" : empty ? "empty" : "no sample";
        if (empty)
            Log::write(fmt::format("dictation: capture {} empty ({:.2f} s, no voice, no marks)", id.description(),
                                   duration));
        finishOrCancel([record, why, makeRecord]() mutable {
            if (record.dir) {
                if (!record.stretchNumber.isLater()) {
                    CaptureFolder::toTrash(*record.dir, why);
                } else {
                    // A dropped later stretch holds nothing worth keeping: only its own file goes.
                    std::error_code ec;
                    std::filesystem::remove(*record.dir / StretchFiles::stretchName(record.stretchNumber.value()), ec);
                }
            }
            record.failed = false;
            makeRecord(record);
        });
        s.appended = 0;
    }
    if (s.session) s.session->stop();
    s.session.reset();
}

void Dictation::finishOrCancel(std::function<void()> then) {
    auto& s = s_->now();
    s.accepting = false;
    auto writer = std::move(s.writer);
    s.writer.reset();
    std::int64_t samples = s.sessionStarted ? s.appended : 0;
    if (writer && CaptureFlow::letGo(samples) == CaptureFlow::LetGo::finishThenTrash &&
        writer->status() == WriterStatus::writing) {
        std::weak_ptr<Dictation> weak = weak_from_this();
        writer->finish([weak, writer, then] {
            if (auto self = weak.lock()) self->fileQueue_.async(then);
        });
        return;
    }
    if (writer) writer->cancel();
    fileQueue_.async(std::move(then));
}

// ---- the field read ------------------------------------------------------------------

void Dictation::readField(StopSerial serial, bool forInk) {
    auto services = services_;
    std::weak_ptr<Dictation> weak = weak_from_this();
    Queue::global(QoS::userInitiated).async([services, weak, serial, forInk] {
        FieldTarget::Snapshot snap = services->snapshotField ? services->snapshotField() : FieldTarget::Snapshot{};
        std::optional<std::string> miss;
        if (snap.ready()) {
            Log::write("dictation: target ok");
        } else {
            miss = snap.miss.empty() ? std::string("no-field") : snap.miss;
            Log::write("dictation: target " + TakeLog::token(*miss));
        }
        if (!services->insert) {
            Queue::main().async([weak, serial, miss] {
                if (auto self = weak.lock())
                    self->fieldRead(serial, AtStop{std::nullopt, miss, Insert::Decision::copy("no-insert"), {}});
            });
            return;
        }
        services->insert->decision("…", snap.field, miss, forInk, true,
                                   [weak, serial, miss](Insert::Decision decision, std::optional<FieldTarget> field) {
                                       AtStop at;
                                       at.field = field;
                                       if (!field) at.miss = miss;
                                       at.decision = decision;
                                       // Whatever thread answers, the stop is main's.
                                       Queue::main().async([weak, serial, at] {
                                           if (auto self = weak.lock()) self->fieldRead(serial, at);
                                       });
                                   });
    });
}

void Dictation::fieldRead(StopSerial serial, AtStop atStop) {
    assertMain("Dictation::fieldRead");
    if (!stopping_ || stopping_->serial != serial) return;
    stopping_->atStop = std::move(atStop);
    land();
}

void Dictation::landOverdue(StopSerial serial) {
    if (!stopping_ || stopping_->serial != serial) return;
    bool fileIn = stopping_->closed.has_value();
    Log::write("dictation: capture " + stopping_->id.description() + " stop did not land in " +
               std::to_string(static_cast<int>(CaptureFlow::landWithin)) + " s (file " + (fileIn ? "closed" : "open") +
               ", field " + (stopping_->atStop ? "read" : "unread") + ")");
    if (CaptureFlow::overdue(fileIn) == CaptureFlow::Overdue::landWithoutField) {
        if (!stopping_->atStop)
            stopping_->atStop = AtStop{std::nullopt, "no-field-read", Insert::Decision::copy("no-field-read"), {}};
        land();
        return;
    }
    ID id = stopping_->id;
    StretchSerial stretch = stopping_->stretch;
    stopping_.reset();
    giveUpStop(id, stretch);
}

void Dictation::closedFile(Closed closed) {
    assertMain("Dictation::closedFile");
    if (stopping_ && stopping_->id == closed.id && stopping_->stretch == closed.stretch &&
        stopping_->serial == closed.serial && !stopping_->closed) {
        stopping_->closed = std::move(closed);
        land();
        return;
    }
    if (lateStops_.contains(closed.stretch)) {
        lateClosed(std::move(closed));
        return;
    }
    if (closed.live) closed.live->cancel();
}

void Dictation::land() {
    assertMain("Dictation::land");
    if (!stopping_ || !stopping_->closed) return;
    const Closed& record = *stopping_->closed;
    bool failed = record.failed || (!record.drop && !record.dir);
    bool kept = !record.drop && !failed;
    bool fieldIn = stopping_->atStop.has_value();
    if (!CaptureFlow::canLand(stopping_->why, true, kept, fieldIn)) return;
    Stopping stop = std::move(*stopping_);
    stopping_.reset();
    Closed rec = std::move(*stop.closed);
    ID id = stop.id;
    if (!capture_ || capture_->id != id) {
        if (rec.live) rec.live->cancel();
        end(id, TakeLog::End::aborted);
        if (state_ == State::stopping && !capture_) becomeIdle();
        return;
    }
    landing_ = Landing{stop.serial, id, stop.stretch};
    StopSerial serial = stop.serial;
    after(CaptureFlow::landWithin, [serial](Dictation& d) { d.secondDeadline(serial); });
    bool ownRead = stop.atStop.has_value();
    AtStop at = stop.atStop.value_or(AtStop{std::nullopt, "no-field-read", Insert::Decision::copy("no-field-read"), {}});
    bool pastes = at.decision.pastes();
    if (kept && !CaptureFlow::forcedPause(stop.why) && ownRead) {
        std::optional<std::string_view> reason;
        if (!pastes) reason = at.decision.reason;
        takeLine(id, TakeLog::route(id, pastes, reason));
    }
    auto landing = CaptureFlow::landing(stop.why, rec.stretchNumber, rec.drop, failed, pastes);
    switch (landing.kind) {
        case Kind::paste: {
            Delivery delivery;
            delivery.id = id;
            delivery.dir = rec.dir.value_or(Path{});
            delivery.field = at.field;
            delivery.miss = at.miss;
            delivery.pressedAt = rec.pressedAt.value_or(Clock::now());
            delivery.paste = true;
            delivery.own = at.own;
            turns_.take(id);
            onFile([rec, delivery](Dictation& d) { d.closed(rec, delivery); });
            break;
        }
        case Kind::pasteWhole:
            turns_.take(id);
            onFile([rec, at](Dictation& d) { d.closedStretch(rec, at, std::nullopt, true, false); });
            break;
        case Kind::pause: {
            auto pause = landing.pause;
            if (pause == CaptureFlow::Pause::noField && TakeLog::secureReason(at.decision.reason))
                pause = CaptureFlow::Pause::secure;
            takeLine(id, TakeLog::pause(id, pause));
            std::optional<std::string> check;
            if (at.decision.pastes()) check = pasteHint(at.field);
            bool forgotten = CaptureFlow::isForgotten(landing.pause);
            onFile([rec, at, check, forgotten](Dictation& d) { d.closedStretch(rec, at, check, false, forgotten); });
            break;
        }
        case Kind::pauseAgain: {
            std::optional<std::string> notice;
            if (failed) {
                Log::write("dictation: capture " + id.description() + " stretch " + rec.stretchNumber.text() +
                           " not kept");
                notice = "Could not save the audio.";
            }
            returnToPause(notice);
            break;
        }
        case Kind::empty:
            end(id, TakeLog::End::empty);
            becomeIdle();
            if (onNotice) onNotice(std::string(CaptureFlow::nothingCaptured));
            break;
        case Kind::stray:
            end(id, TakeLog::End::stray);
            becomeIdle();
            break;
        case Kind::failed:
            end(id, TakeLog::End::failed);
            becomeIdle();
            if (onError) onError("Could not save the capture.");
            if (rec.dir) finishBehind(*rec.dir, "failed");
            break;
    }
}

void Dictation::secondDeadline(StopSerial serial) {
    if (!landing_ || landing_->serial != serial || state_ != State::stopping) return;
    Landing l = *landing_;
    landing_.reset();
    Log::write("dictation: capture " + l.id.description() + " landed but did not leave stopping in " +
               std::to_string(static_cast<int>(CaptureFlow::landWithin)) + " s; kept");
    giveUpStop(l.id, l.stretch);
}

void Dictation::giveUpStop(const ID& id, StretchSerial stretch) {
    if (isCurrent(id)) {
        lateStops_[stretch] = stretches_;
        stretches_.reset();
        end(id, TakeLog::End::kept);
        becomeIdle();
        if (onError) onError(std::string(CaptureFlow::keptTooLong));
        return;
    }
    end(id, TakeLog::End::aborted);
}

void Dictation::lateClosed(Closed closed) {
    auto it = lateStops_.find(closed.stretch);
    if (it == lateStops_.end()) return;
    auto paused = std::move(it->second);
    lateStops_.erase(it);
    Log::write("dictation: capture " + closed.id.description() + " stretch " + closed.stretchNumber.text() +
               " came back after its stop was given up (" +
               (closed.drop ? "nothing kept" : closed.failed ? "not saved" : "kept") + ")");
    if (closed.live) closed.live->cancel();
    if (paused) {
        finishHeld(std::move(*paused), "late", nullptr, std::nullopt);
        return;
    }
    if (!closed.dir || closed.drop) return;
    if (closed.failed) {
        finishBehind(*closed.dir, "late, not saved");
        return;
    }
    onFile([closed](Dictation& d) {
        nlohmann::json keys = {{"endedAt", nowISO()}, {"duration", closed.duration}};
        if (closed.zeroHost > 0) keys["audioZeroHost"] = closed.zeroHost;
        CaptureFolder(*d.services_, *closed.dir).writeMeta(keys);
        d.onMain([dir = *closed.dir](Dictation& dm) { dm.finishBehind(dir, "late"); });
    });
}

void Dictation::lateLanded(StretchSerial stretch, const std::optional<Path>& dir) {
    std::optional<Stretches> paused;
    auto it = lateStops_.find(stretch);
    if (it != lateStops_.end()) {
        paused = std::move(it->second);
        lateStops_.erase(it);
    }
    if (paused) {
        finishHeld(std::move(*paused), "late", nullptr, std::nullopt);
        return;
    }
    if (dir) finishBehind(*dir, "late");
}

// ---- the steps after a landing (file queue) ---------------------------------------------

void Dictation::closed(Closed record, Delivery delivery) {
    // Someone waits for these words: the stop's stamp reaches the disk with
    // the rest of the record, after the words went on. Synced here, it waited
    // for the take's audio to be written out too, a second on a busy machine.
    std::function<std::optional<std::string>()> held;
    if (services_->holdFlushes) held = services_->holdFlushes(delivery.dir);
    nlohmann::json keys = {{"endedAt", nowISO()}, {"duration", record.duration}};
    if (record.zeroHost > 0) keys["audioZeroHost"] = record.zeroHost;
    if (auto failure = CaptureFolder(*services_, delivery.dir).writeMeta(keys)) {
        if (record.live) record.live->cancel();
        Log::write("dictation: could not stamp meta: " + outside(*failure));
        onMain([id = record.id](Dictation& d) { d.failed(id, "Could not save the capture."); });
        return;
    }
    onMain([record, delivery, held = std::move(held)](Dictation& d) mutable {
        if (d.isCurrent(record.id)) {
            d.setState(State::processing);
            if (d.services_->orb) d.services_->orb->processing();
            std::optional<VoiceContext> voice;
            if (!delivery.own) voice = d.voiceContext(delivery.dir, std::nullopt, false);
            d.transcribeAndDeliver(delivery, record.live, record.stream, voice, std::move(held));
            return;
        }
        if (record.live) record.live->cancel();
        d.end(record.id, TakeLog::End::aborted);
        d.lateLanded(record.stretch, delivery.dir);
        if (d.state_ == State::stopping && !d.capture_) d.becomeIdle();
    });
}

void Dictation::closedStretch(Closed record, AtStop at, std::optional<std::string> check, bool deliver,
                              bool forgotten) {
    if (!record.dir) {
        onMain([id = record.id](Dictation& d) { d.failed(id, "Could not save the capture."); });
        return;
    }
    Path dir = *record.dir;
    std::optional<double> zero;
    if (record.stretchNumber.isFirst() && record.zeroHost > 0) zero = record.zeroHost;
    auto keys = TakePause::pausedMeta(zero, record.before + record.length, nowISO());
    if (auto failure = CaptureFolder(*services_, dir).writeMeta(keys))
        Log::write("dictation: could not stamp the pause: " + outside(*failure));
    if (record.stretchNumber.isFirst()) {
        std::error_code ec;
        // Never replaces: a stray audio-1.m4a already there fails the move instead of being lost.
        if (!Files::moveNoReplace(dir / std::string(DictationMeta::audioName), dir / StretchFiles::stretchName(1), ec)) {
            Log::write("dictation: pause failed, stopping instead: " + ec.message());
            CaptureFolder(*services_, dir).writeMeta({{"paused", false}});
            Delivery delivery;
            delivery.id = record.id;
            delivery.dir = dir;
            delivery.field = at.field;
            delivery.miss = at.miss;
            delivery.pressedAt = record.pressedAt.value_or(Clock::now());
            delivery.paste = false;
            closed(record, delivery);
            return;
        }
    }
    onMain([record, at, check, deliver, forgotten](Dictation& d) { d.didPause(record, at, check, deliver, forgotten); });
}

void Dictation::failed(const ID& id, const std::string& message) {
    assertMain("Dictation::failed");
    end(id, TakeLog::End::failed);
    if (isCurrent(id)) {
        becomeIdle();
        if (onError) onError(message);
    }
}

}  // namespace lumra
