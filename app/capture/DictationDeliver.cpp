// Delivering a take in its turn, the bar and the pause chooser, ending paused
// takes, spoken routes at a pause and quitting with a take open.

#include <algorithm>
#include <numeric>

#include "app/capture/DictationInternal.h"
#include "app/ink/InkCapture.h"
#include "app/session/Agents.h"

namespace lumra {

using namespace dictation_detail;
using dictation::Route;
using Choice = TakePause::Choice;

namespace {
std::string trimmedText(const std::string& text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(text.begin(), text.end(), isSpace);
    auto e = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return b < e ? std::string(b, e) : std::string();
}
const char* choiceName(Choice c) {
    switch (c) {
        case Choice::resume: return "resume";
        case Choice::paste: return "paste";
        case Choice::save: return "save";
        case Choice::copy: return "copy";
        case Choice::send: return "send";
        case Choice::discard: return "discard";
    }
    return "paste";
}
// The record of a take whose words went on could not be made durable: said
// as a save that failed, whatever the take is doing by then.
std::function<void(const std::string&)> unsavedNotice(std::weak_ptr<Dictation> weak) {
    return [weak](const std::string&) {
        Queue::main().async([weak] {
            if (auto self = weak.lock(); self && self->onError) self->onError("Could not save the capture.");
        });
    };
}
}  // namespace

// ---- words of a finished take -----------------------------------------------------------

void Dictation::transcribeAndDeliver(Delivery delivery, std::shared_ptr<dictation::Live> live,
                                     std::shared_ptr<dictation::ShapeStream> stream, std::optional<VoiceContext> voice,
                                     std::function<std::optional<std::string>()> held) {
    FinishInput input;
    input.dir = delivery.dir;
    input.live = std::move(live);
    input.shape = services_->shapePlan ? services_->shapePlan() : nullptr;
    input.app = appOf(delivery.field);
    input.cleanup = services_->shapeCleanup ? services_->shapeCleanup() : true;
    input.stream = std::move(stream);
    input.voice = std::move(voice);
    std::weak_ptr<Dictation> weak = weak_from_this();
    input.unsaved = unsavedNotice(weak);
    input.held = std::move(held);
    finalize(services_, std::move(input), [weak, delivery](Finished result) {
        Log::write(fmt::format("dictation: transcript ready +{:.0f}ms", (Clock::now() - delivery.pressedAt) * 1000));
        Queue::main().async([weak, delivery, result = std::move(result)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->keepCheck(std::move(result.live), delivery.id);
            if (!result.ready) return self->failed(delivery.id, "Could not save the capture.");
            if (!result.transcribed)
                return self->failed(delivery.id, result.recordingFailed ? "Could not save the audio."
                                                                        : "Could not transcribe. Capture saved.");
            self->deliver(result.text, result.shaped, delivery, result.route);
        });
    });
}

void Dictation::keepCheck(std::optional<LiveCheck> check, const ID& id) {
    if (!check) return;
    if (ended_.contains(id)) {
        runLiveCheck(services_, std::move(*check));
        return;
    }
    checks_[id] = std::move(*check);
}

void Dictation::didPause(Closed closed, AtStop at, std::optional<std::string> check, bool deliverNow, bool forgotten) {
    assertMain("Dictation::didPause");
    if (closed.dir && capture_ && capture_->id == closed.id) {
        Stretches record = stretches_ ? std::move(*stretches_) : Stretches{closed.id, *closed.dir, closed.zeroHost};
        record.durations.push_back(closed.length);
        Path file = *closed.dir / StretchFiles::stretchName(closed.stretchNumber.value());
        record.words = transcribing(file, record.words, closed.live);
        record.live = closed.live;
        record.field = at.field;
        record.miss = at.miss;
        record.check = check;
        record.forgotten = forgotten;
        record.secure = !at.decision.pastes() && TakeLog::secureReason(at.decision.reason);
        stretches_ = std::move(record);
        Log::write(fmt::format("dictation: capture {} stretch {} closed in {} ({:.1f} s)", closed.id.description(),
                               closed.stretchNumber.value(), outside(folderName(*closed.dir)), closed.length));
        if (deliverNow) endPaused(Choice::paste, std::nullopt, std::nullopt);
        else if (CaptureFlow::waitsForWords(closed.stretchNumber))
            waitForWords(closed.id, closed.stretch, stretches_->words);
        else showPause();
        return;
    }
    if (closed.live) closed.live->cancel();
    end(closed.id, TakeLog::End::aborted);
    lateLanded(closed.stretch, closed.dir);
    if (state_ == State::stopping && !capture_) becomeIdle();
}

// ---- delivery in turn ---------------------------------------------------------------------

void Dictation::releaseTurn(const ID& id) {
    waitingTurn_.erase(id);
    if (auto next = turns_.done(id)) {
        auto it = waitingTurn_.find(*next);
        if (it != waitingTurn_.end()) {
            auto waiter = std::move(it->second);
            waitingTurn_.erase(it);
            waiter();
        }
    }
}

void Dictation::waitTurn(const ID& id, std::function<void()> landing) {
    if (turns_.ask(id) || !turns_.first()) {
        landing();
        return;
    }
    ID first = *turns_.first();
    Log::write("dictation: capture " + id.description() + " waits to paste after " + first.description());
    waitingTurn_[id] = std::move(landing);
    armTurn(id, first);
}

void Dictation::armTurn(const ID& waiter, const ID& first) {
    after(CaptureFlow::turnWithin, [waiter, first](Dictation& d) {
        auto check = CaptureFlow::turnCheck(first, d.turns_.first(), d.waitingTurn_.contains(waiter));
        using K = CaptureFlow::TurnCheck::Kind;
        if (check.kind == K::rearm) {
            d.armTurn(waiter, check.id);
        } else if (check.kind == K::giveUp) {
            Log::write("dictation: capture " + first.description() + " did not paste in " +
                       std::to_string(static_cast<int>(CaptureFlow::turnWithin)) + " s; kept, and " +
                       waiter.description() + " goes on");
            d.end(first, TakeLog::End::kept);
            if (d.isCurrent(first)) d.becomeIdle();
            if (!d.isCapturing() && d.onError) d.onError(std::string(CaptureFlow::keptTooLong));
        }
    });
}

void Dictation::deliver(const std::string& text, bool shaped, Delivery delivery, const Route& route) {
    assertMain("Dictation::deliver");
    ID id = delivery.id;
    if (ended_.contains(id)) {
        releaseTurn(id);
        return;
    }
    auto marks = CaptureFolder(*services_, delivery.dir).marks();
    if (routed(route, text, shaped, marks, delivery)) return;
    std::weak_ptr<Dictation> weak = weak_from_this();
    if (delivery.paste && delivery.own) {
        waitTurn(id, [weak, text, shaped, marks, delivery] {
            auto self = weak.lock();
            if (!self || self->ended_.contains(delivery.id)) return;
            if (!text.empty() || !marks.empty()) {
                if (delivery.own->land) delivery.own->land(text, marks);
                self->releaseTurn(delivery.id);
                bool pastes = delivery.own->pastes;
                if (self->services_->orb) self->services_->orb->say(pastes ? "Pasted into Lumra" : "Saved", false);
                self->end(delivery.id, pastes ? TakeLog::End::pasted : TakeLog::End::kept);
                if (self->isCurrent(delivery.id)) self->becomeIdle();
                return;
            }
            self->delivered(Insert::Outcome::empty, "empty", text, shaped, 0, delivery);
        });
        return;
    }
    if (delivery.paste) {
        waitTurn(id, [weak, text, shaped, marks, delivery] {
            auto self = weak.lock();
            if (!self || self->ended_.contains(delivery.id)) return;
            if (!self->services_->insert) {
                self->delivered(Insert::Outcome::offerCopy, "no-insert", text, shaped, static_cast<int>(marks.size()),
                                delivery);
                return;
            }
            double wait = self->isCurrent(delivery.id) ? CaptureFlow::currentControlWait : CaptureFlow::behindControlWait;
            std::weak_ptr<Dictation> w = self;
            int count = static_cast<int>(marks.size());
            self->services_->insert->deliver(
                text, delivery.field, delivery.miss, marks, wait, !shaped,
                [w, id = delivery.id] {
                    Queue::main().async([w, id] {
                        auto s = w.lock();
                        if (s && s->isCurrent(id) && s->services_->orb) s->services_->orb->rest();
                    });
                },
                [w, text, shaped, count, delivery](Insert::Outcome outcome, std::string reason) {
                    Queue::main().async([w, text, shaped, count, delivery, outcome, reason] {
                        auto s = w.lock();
                        if (!s) return;
                        Log::write(std::string("dictation: insert ") + Insert::name(outcome) + " " +
                                   TakeLog::token(reason));
                        s->delivered(outcome, reason, text, shaped, count, delivery);
                    });
                });
        });
        return;
    }
    releaseTurn(id);
    Bar bar{id, delivery.dir, text, shaped, !marks.empty(), delivery.field, delivery.miss};
    if (isCurrent(id)) showBar(bar, true, std::nullopt);
    else end(id, TakeLog::End::kept);
}

bool Dictation::routed(const Route& route, const std::string& text, bool shaped, const std::vector<Path>& marks,
                       const Delivery& delivery) {
    bool current = isCurrent(delivery.id);
    std::string folder = outside(folderName(delivery.dir));
    ID id = delivery.id;
    switch (route.kind) {
        case Route::Kind::send: {
            releaseTurn(id);
            Bar bar{id, delivery.dir, text, shaped, !marks.empty(), delivery.field, delivery.miss};
            auto agent = agentID(route.agent);
            if (agent && sendBar(bar, *agent, !current)) {
                Log::write("route: send " + folder + " to " + spoken(route.agent));
                if (current) {
                    becomeIdle();
                    if (onNotice) onNotice("Sent to " + shortName(route.agent));
                }
                return true;
            }
            Log::write("route: send " + folder + " to " + spoken(route.agent) + " not sent (" +
                       (agent ? "send failed" : "agent gone") + ")");
            if (current) {
                showBar(bar, false, std::nullopt);
                if (!agent && onError) onError("That agent is gone");
            } else {
                end(id, TakeLog::End::kept);
            }
            return true;
        }
        case Route::Kind::sendLast: {
            releaseTurn(id);
            std::weak_ptr<Dictation> weak = weak_from_this();
            voiceSendLast(route.agent, id, delivery.dir, [weak, id] {
                if (auto self = weak.lock()) self->end(id, TakeLog::End::kept);
            });
            return true;
        }
        case Route::Kind::command:
            releaseTurn(id);
            if (current) {
                end(id, TakeLog::End::discarded);
                CaptureFolder::toTrash(delivery.dir, "voice command");
                becomeIdle();
                if (onCommand) onCommand(route.command);
            } else {
                Log::write("route: command " + TakeLog::token(route.command) + " not run behind the next capture, " +
                           folder + " kept");
                end(id, TakeLog::End::kept);
            }
            return true;
        case Route::Kind::cancel:
            releaseTurn(id);
            end(id, TakeLog::End::kept);
            Log::write("route: cancel " + folder);
            if (current) {
                becomeIdle();
                if (onNotice) onNotice("Cancelled");
            }
            return true;
        case Route::Kind::nearMiss:
        case Route::Kind::none: return false;
    }
    return false;
}

void Dictation::showBar(Bar bar, bool check, const std::optional<std::string>& paste) {
    assertMain("Dictation::showBar");
    if (bar.miss && *bar.miss == "untrusted" && services_->insert) services_->insert->requestTrustOnce();
    bar_ = std::move(bar);
    setState(State::offering);
    if (services_->orb) services_->orb->chooser(agentOffers(), paste, false, check);
}

void Dictation::delivered(Insert::Outcome outcome, const std::string& reason, const std::string& text, bool shaped,
                          int marks, const Delivery& delivery) {
    assertMain("Dictation::delivered");
    ID id = delivery.id;
    releaseTurn(id);
    bool current = isCurrent(id);
    if (outcome == Insert::Outcome::sent) {
        std::string notice = "Pasted";
        if (delivery.field) {
            std::string name = services_->appName ? services_->appName(delivery.field->pid) : std::string();
            if (!name.empty()) notice = "Pasted into " + shortName(name);
        }
        if (services_->orb) services_->orb->say(notice, false);
        end(id, TakeLog::End::pasted);
        if (current) becomeIdle();
        return;
    }
    if (outcome == Insert::Outcome::empty && CaptureFlow::trashes(CaptureFlow::afterWords(false, marks > 0))) {
        CaptureFolder::toTrash(delivery.dir, "nothing captured");
        end(id, TakeLog::End::empty);
        if (current) {
            becomeIdle();
            if (onNotice) onNotice(std::string(CaptureFlow::nothingCaptured));
        }
        return;
    }
    if (!current) {
        Log::write("dictation: capture " + id.description() + " kept behind (" + TakeLog::token(reason) + ")");
        end(id, TakeLog::End::kept);
        return;
    }
    takeLine(id, TakeLog::barRefused(id, reason));
    Bar bar{id, delivery.dir, text, shaped, marks > 0, std::nullopt, delivery.miss};
    showBar(bar, false, std::nullopt);
    if (outcome == Insert::Outcome::offerCopy && onError) {
        bool focus = reason == "focus-app-changed" || reason == "focus-window-changed" ||
                     reason == "focus-element-changed" || reason == "window-unavailable";
        onError(focus ? "Focus moved. Copy instead." : "Couldn't paste. Copy instead.");
    }
}

// ---- copy, trash, send ---------------------------------------------------------------------

void Dictation::copy(const Bar& bar, std::function<void(bool)> after) {
    std::weak_ptr<Dictation> weak = weak_from_this();
    // "Copied" only once the clipboard holds the words; a copy that did not
    // take keeps the capture instead.
    auto finish = [weak, id = bar.id, dir = bar.dir, after](bool ok) {
        Queue::main().async([weak, id, dir, after, ok] {
            auto self = weak.lock();
            if (!self) return;
            if (ok) {
                Log::write("dictation: copy " + outside(folderName(dir)));
                self->end(id, TakeLog::End::copied);
            } else {
                Log::write("dictation: copy of " + outside(folderName(dir)) + " did not take; kept");
                self->end(id, TakeLog::End::kept);
            }
            if (after) after(ok);
        });
    };
    CaptureFolder(*services_, bar.dir).copy(bar.text, bar.hasInk, finish);
}

void Dictation::trash(const Path& dir) {
    std::weak_ptr<Dictation> weak = weak_from_this();
    CaptureFolder(*services_, dir).trash([weak, dir](std::optional<std::string> failure, double ms) {
        Queue::main().async([weak, dir, failure, ms] {
            if (auto self = weak.lock()) self->discarded(dir, failure, ms);
        });
    });
}

void Dictation::discarded(const Path& dir, const std::optional<std::string>& failure, double ms) {
    assertMain("Dictation::discarded");
    if (ms >= 100) Log::write(fmt::format("chooser: trash took {:.0f}ms, off the main thread", ms));
    if (failure) {
        Log::write("dictation: cancel could not discard " + outside(folderName(dir)) + ": " + outside(*failure));
        if (onError) onError("Could not discard. Capture saved.");
        return;
    }
    Log::write("dictation: cancel discarded " + outside(folderName(dir)));
}

bool Dictation::sendBar(const Bar& bar, const std::string& agent, bool quiet) {
    auto failure = Log::timed("send stamp", [&] { return CaptureFolder(*services_, bar.dir).send(agent); });
    if (failure) {
        Log::write("dictation: send failed: " + outside(*failure));
        if (!quiet && onError) onError("Could not send. Capture saved.");
        return false;
    }
    Log::write("dictation: send " + outside(folderName(bar.dir)) + " \u2192 " + outside(agent));
    end(bar.id, TakeLog::End::sent);
    return true;
}

static std::optional<std::filesystem::path> lastCapture(const dictation::Services& services,
                                                        const std::filesystem::path& library,
                                                        const std::filesystem::path& spokenDir) {
    if (!services.recordings) return std::nullopt;
    for (auto& dir : services.recordings(library)) {
        std::string name = dir.filename().string();
        if (name == spokenDir.filename().string() || name.find("-note-") != std::string::npos) continue;
        auto meta = CaptureFolder(services, dir).readMeta();
        if (!meta || !meta->is_object()) continue;
        auto kind = meta->find("kind");
        if (kind != meta->end() && kind->is_string() && kind->get<std::string>() == "peer_note") continue;
        auto ready = meta->find("sessionReady");
        if (ready == meta->end() || !ready->is_boolean() || !ready->get<bool>()) continue;
        if (meta->contains("voiceCommand")) continue;
        return dir;
    }
    return std::nullopt;
}

void Dictation::voiceSendLast(const std::string& agent, const ID& id, const Path& dir, std::function<void()> keep) {
    std::string shortAgent = shortName(agent);
    auto agentId = agentID(agent);
    if (!agentId) {
        Log::write("route: send last to " + spoken(agent) + ": agent gone, " + outside(folderName(dir)) + " kept");
        keep();
        if (isCurrent(id)) {
            becomeIdle();
            if (onError) onError("That agent is gone");
        }
        return;
    }
    Path library = services_->saveDir ? services_->saveDir() : Path{};
    auto services = services_;
    std::weak_ptr<Dictation> weak = weak_from_this();
    std::string target = *agentId;
    Queue::global(QoS::userInitiated).async([=] {
        auto last = lastCapture(*services, library, dir);
        Queue::main().async([=] {
            auto self = weak.lock();
            if (!self || self->ended_.contains(id)) return;
            bool current = self->isCurrent(id);
            if (!last) {
                Log::write("route: send last to " + spoken(agent) + ": no capture, " + outside(folderName(dir)) +
                           " kept");
                keep();
                if (current) {
                    self->becomeIdle();
                    if (self->onError) self->onError("No capture to send");
                }
                return;
            }
            auto failure = Log::timed("send stamp", [&] { return CaptureFolder(*self->services_, *last).send(target); });
            if (failure) {
                Log::write("route: send last " + outside(folderName(*last)) + " failed: " + outside(*failure));
                keep();
                if (current) {
                    self->becomeIdle();
                    if (self->onError) self->onError("Could not send. Capture saved.");
                }
                return;
            }
            Log::write("route: send last " + outside(folderName(*last)) + " to " + spoken(agent));
            self->end(id, TakeLog::End::discarded);
            CaptureFolder::toTrash(dir, "voice command");
            if (current) {
                self->becomeIdle();
                if (self->onNotice) self->onNotice("Sent to " + shortAgent);
            }
        });
    });
}

void Dictation::sentNotice(const std::string& agent) {
    becomeIdle();
    std::optional<std::string> label;
    if (services_->agents)
        for (auto& l : services_->agents->live())
            if (l.id == agent) {
                label = l.label;
                break;
            }
    if (onNotice) onNotice(label ? "Sent to " + shortName(*label) : std::string("Sent"));
}

// ---- the bar's and the chooser's answers -----------------------------------------------------

void Dictation::copyOffer() {
    assertMain("Dictation::copyOffer");
    if (state_ == State::offering && bar_) {
        Bar bar = *bar_;
        std::weak_ptr<Dictation> weak = weak_from_this();
        copy(bar, [weak, id = bar.id](bool ok) {
            auto self = weak.lock();
            if (!self) return;
            if (self->isCurrent(id) || (self->bar_ && self->bar_->id == id)) self->becomeIdle();
            if (ok && self->onNotice) self->onNotice("Copied");
            if (!ok && self->onError) self->onError("Could not copy");
        });
    } else if (state_ == State::paused) {
        pausedChoice(Choice::copy, std::nullopt);
    }
}

void Dictation::discardOffer() {
    assertMain("Dictation::discardOffer");
    if (state_ == State::offering && bar_) {
        Bar bar = *bar_;
        end(bar.id, TakeLog::End::discarded);
        trash(bar.dir);
        becomeIdle();
        if (onNotice) onNotice("Discarded");
    } else if (state_ == State::paused) {
        pausedChoice(Choice::discard, std::nullopt);
    }
}

void Dictation::saveOffer() {
    assertMain("Dictation::saveOffer");
    if (state_ == State::offering && bar_) {
        Bar bar = *bar_;
        Log::write("dictation: cancel kept " + outside(folderName(bar.dir)));
        end(bar.id, TakeLog::End::kept);
        becomeIdle();
        if (onNotice) onNotice("Saved");
    } else if (state_ == State::paused) {
        pausedChoice(Choice::save, std::nullopt);
    }
}

void Dictation::sendOffer(const std::string& agent) {
    assertMain("Dictation::sendOffer");
    bool live = false;
    if (services_->agents)
        for (auto& l : services_->agents->live())
            if (l.id == agent && !l.stopping) {
                live = true;
                break;
            }
    if (state_ == State::offering && bar_) {
        if (!live) {
            if (onError) onError("That agent is gone");
            return;
        }
        Bar bar = *bar_;
        if (sendBar(bar, agent, false)) sentNotice(agent);
    } else if (state_ == State::paused) {
        if (!live) {
            if (onError) onError("That agent is gone");
            return;
        }
        pausedChoice(Choice::send, agent);
    }
}

void Dictation::pasteOffer() {
    assertMain("Dictation::pasteOffer");
    if (state_ == State::offering && bar_) {
        if (!bar_->field) return;
        Log::write("dictation: paste chosen");
        Bar bar = *bar_;
        bar_.reset();
        setState(State::processing);
        if (services_->orb) services_->orb->processing();
        turns_.take(bar.id);
        Delivery delivery{bar.id, bar.dir, bar.field, bar.miss, Clock::now(), true, std::nullopt};
        deliver(bar.text, bar.shaped, delivery, Route{});
    } else if (state_ == State::paused) {
        pausedChoice(Choice::paste, std::nullopt);
    }
}

void Dictation::pausedChoice(Choice choice, const std::optional<std::string>& agent) {
    assertMain("Dictation::pausedChoice");
    if (state_ != State::paused) return;
    switch (TakePause::effect(choice)) {
        case TakePause::Effect::resume: resume(); break;
        case TakePause::Effect::endThenDeliver: endPaused(choice, agent, std::nullopt); break;
        case TakePause::Effect::holdNow: holdPaused("saved", std::string("Saved")); break;
        case TakePause::Effect::discardNow: discardPaused(); break;
    }
}

void Dictation::keepBar(const std::string& reason) {
    if (state_ == State::offering && bar_) {
        Bar bar = *bar_;
        Log::write("dictation: cancel kept " + outside(folderName(bar.dir)) + " (" + reason + ")");
        end(bar.id, TakeLog::End::kept);
        becomeIdle();
    } else if (state_ == State::paused) {
        holdPaused(reason, std::nullopt);
    }
}

void Dictation::holdPaused(const std::string& reason, const std::optional<std::string>& notice) {
    if (!stretches_) return;
    Stretches record = std::move(*stretches_);
    stretches_.reset();
    Log::write("dictation: cancel kept " + outside(folderName(record.dir)) + " (paused, " + reason + ")");
    end(record.id, TakeLog::End::kept);
    auto plan = services_->shapePlan ? services_->shapePlan() : nullptr;
    finishHeld(std::move(record), reason, plan, std::nullopt);
    becomeIdle();
    if (notice && onNotice) onNotice(*notice);
}

void Dictation::returnToPause(const std::optional<std::string>& notice) {
    if (!stretches_ || !capture_ || capture_->id != stretches_->id) return;
    if (state_ != State::starting && state_ != State::recording && state_ != State::stopping) return;
    takeLine(capture_->id, TakeLog::pauseAgain(capture_->id));
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    stopping_.reset();
    mainDir_.reset();
    stretches_->forgotten = false;
    showPause();
    if (notice && onError) onError(*notice);
}

// ---- the pause chooser -------------------------------------------------------------------------

void Dictation::showPause() {
    assertMain("Dictation::showPause");
    if (!stretches_) return;
    if (stretches_->miss && *stretches_->miss == "untrusted" && services_->insert) services_->insert->requestTrustOnce();
    setState(State::paused);
    auto agents = agentOffers();
    if (services_->orb) {
        services_->orb->chooser(agents, stretches_->check, true, true);
        // Why the words did not go in, where the reason is the field itself.
        services_->orb->say(stretches_->secure ? std::string(CaptureFlow::securePause) : std::string("Paused"), false);
    }
    Log::write(std::string("dictation: pause chooser paste=") + (stretches_->check ? "true" : "false") +
               " agents=" + std::to_string(agents.size()));
}

void Dictation::waitForWords(const ID& id, StretchSerial stretch, std::shared_ptr<WordsTask> words) {
    wordsFor_ = stretch;
    std::weak_ptr<Dictation> weak = weak_from_this();
    if (words) {
        words->whenDone([weak, id, stretch](const StretchWords& map) {
            Queue::main().async([weak, id, stretch, map] {
                if (auto self = weak.lock()) self->wordsIn(id, stretch, map, false);
            });
        });
    } else {
        Queue::main().async([weak, id, stretch] {
            if (auto self = weak.lock()) self->wordsIn(id, stretch, std::nullopt, false);
        });
    }
    after(CaptureFlow::wordsWithin, [id, stretch](Dictation& d) { d.wordsIn(id, stretch, std::nullopt, true); });
}

void Dictation::wordsIn(const ID& id, StretchSerial stretch, std::optional<StretchWords> texts, bool timedOut) {
    assertMain("Dictation::wordsIn");
    if (!wordsFor_ || *wordsFor_ != stretch || state_ != State::stopping || !isCurrent(id, stretch) || !stretches_ ||
        stretches_->id != id)
        return;
    wordsFor_.reset();
    std::optional<bool> hasWords;
    const dictation::Words* first = nullptr;
    if (texts && !timedOut) {
        auto it = texts->find(StretchFiles::stretchName(1));
        if (it != texts->end()) {
            first = &it->second;
            std::string cleaned =
                services_->clean ? services_->clean(first->text, first->locale, true).text : first->text;
            hasWords = !trimmedText(cleaned).empty();
        }
    }
    Path dir = stretches_->dir;
    bool marks = services_->ink && services_->ink->hasMarks(dir);
    if (first && services_->decideRoute) {
        if (auto voice = voiceContext(dir, marks, !stretches_->check.has_value())) {
            std::string cleaned =
                services_->clean ? services_->clean(first->text, first->locale, true).text : first->text;
            auto outcome = services_->decideRoute(cleaned, first->words, voice->hasMarks, voice->nowhereToPaste,
                                                  voice->agents, first->locale);
            if (routedAtPause(outcome, *stretches_, *voice)) return;
        }
    }
    if (CaptureFlow::afterWords(hasWords, marks) == CaptureFlow::AfterWords::nothingCaptured) {
        Log::write("dictation: capture " + id.description() + " nothing captured at its pause");
        Stretches record = std::move(*stretches_);
        stretches_.reset();
        if (record.live) record.live->cancel();
        end(id, TakeLog::End::empty);
        CaptureFolder::toTrash(record.dir, "nothing captured");
        becomeIdle();
        if (onNotice) onNotice(std::string(CaptureFlow::nothingCaptured));
        return;
    }
    if (timedOut)
        Log::write("dictation: capture " + id.description() + " words not in after " +
                   std::to_string(static_cast<int>(CaptureFlow::wordsWithin)) + " s; the bar");
    showPause();
}

void Dictation::resume() {
    assertMain("Dictation::resume");
    if (state_ != State::paused || !stretches_ || !capture_ || capture_->id != stretches_->id) return;
    double before = std::accumulate(stretches_->durations.begin(), stretches_->durations.end(), 0.0);
    StretchNumber stretchNumber(static_cast<int>(stretches_->durations.size()) + 1);
    ID id = capture_->id;
    takeLine(id, TakeLog::resume(id));
    Log::write("dictation: capture " + id.description() + " stretch " + stretchNumber.text() + " in " +
               outside(folderName(stretches_->dir)));
    int watches = capture_->soundWatch;
    double pressedAt = Clock::now();
    StretchSerial stretch = freshCapture(id, pressedAt);
    capture_->stretchNumber = stretchNumber;
    capture_->soundWatch = watches;
    watchForSound(id, stretch, false);
    timelineShift_ = TakePause::shift(Clock::now(), stretches_->zeroHost, before);
    setState(State::starting);
    if (onWillCapture) onWillCapture();
    showRecording(id, stretch);
    if (auto plan = services_->shapePlan ? services_->shapePlan() : nullptr) plan->prewarm();
    Resume r{stretches_->dir, stretchNumber, stretches_->zeroHost, before};
    onSample([id, stretch, pressedAt, r](Dictation& d) { d.beginCapture(id, stretch, pressedAt, r, nullptr); });
}

void Dictation::discardPaused() {
    if (!stretches_) return;
    Stretches record = std::move(*stretches_);
    stretches_.reset();
    if (record.live) Log::timed("paused stretch unheard", [&] { record.live->cancel(); });
    end(record.id, TakeLog::End::discarded);
    trash(record.dir);
    becomeIdle();
    if (onNotice) onNotice("Discarded");
}

// ---- ending a paused take ---------------------------------------------------------------------

void Dictation::endPaused(Choice choice, const std::optional<std::string>& agent,
                          const std::optional<VoiceContext>& voice) {
    assertMain("Dictation::endPaused");
    if (!stretches_ || !capture_ || capture_->id != stretches_->id) return;
    Stretches record = std::move(*stretches_);
    stretches_.reset();
    Log::write("dictation: ending paused " + outside(folderName(record.dir)) + ", " + choiceName(choice) +
               (agent ? " to " + outside(*agent) : std::string()));
    if (choice == Choice::paste) turns_.take(record.id);
    setState(State::processing);
    if (services_->orb) services_->orb->processing();
    FinishInput input;
    input.dir = record.dir;
    input.shape = services_->shapePlan ? services_->shapePlan() : nullptr;
    input.app = appOf(record.field);
    input.cleanup = services_->shapeCleanup ? services_->shapeCleanup() : true;
    input.voice = voice;
    auto services = services_;
    std::weak_ptr<Dictation> weak = weak_from_this();
    input.unsaved = unsavedNotice(weak);
    bool spokenRoute = voice.has_value();
    auto go = [services, weak, input, record, choice, agent, spokenRoute](std::optional<StretchWords> words) mutable {
        input.stretchWords = std::move(words);
        finalize(services, std::move(input), [weak, record, choice, agent, spokenRoute](Finished result) {
            Queue::main().async([weak, record, choice, agent, spokenRoute, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->endedPaused(std::move(result), record, choice, agent, spokenRoute);
            });
        });
    };
    if (record.words) {
        record.words->whenDone([go](const StretchWords& w) mutable {
            Queue::global(QoS::userInitiated).async([go, w]() mutable { go(w); });
        });
    } else {
        Queue::global(QoS::userInitiated).async([go]() mutable { go(std::nullopt); });
    }
}

void Dictation::endedPaused(Finished result, Stretches record, Choice choice, const std::optional<std::string>& agent,
                            bool voice) {
    assertMain("Dictation::endedPaused");
    ID id = record.id;
    bool current = isCurrent(id);
    keepCheck(std::move(result.live), id);
    if (!result.ready) return failed(id, "Could not save the capture.");
    if (!result.transcribed)
        return failed(id, result.recordingFailed ? "Could not save the audio." : "Could not transcribe. Capture saved.");
    bool ink = Log::timed("manifest read", [&] {
        auto crops = services_->sessionCrops ? services_->sessionCrops(record.dir) : std::nullopt;
        return crops && !crops->empty();
    });
    Bar bar{id, record.dir, result.text, result.shaped, ink, record.field, record.miss};
    bool nothingSaid = trimmedText(result.text).empty();
    std::string folder = outside(folderName(record.dir));
    auto openBar = [&] { showBar(bar, true, record.check); };
    auto keptBehind = [&] {
        Log::write("dictation: capture " + id.description() + " kept behind (send)");
        end(id, TakeLog::End::kept);
    };
    if (choice == Choice::copy) {
        if (!nothingSaid || ink) {
            std::weak_ptr<Dictation> weak = weak_from_this();
            copy(bar, [weak, id](bool ok) {
                auto self = weak.lock();
                if (!self || !self->isCurrent(id)) return;
                self->becomeIdle();
                if (ok && self->onNotice) self->onNotice("Copied");
                if (!ok && self->onError) self->onError("Could not copy");
            });
        } else {
            Log::write("dictation: copy " + folder + " (nothing said)");
            end(id, TakeLog::End::empty);
            if (current) {
                becomeIdle();
                if (onNotice) onNotice(std::string(CaptureFlow::nothingCaptured));
            }
        }
        return;
    }
    if (choice == Choice::send) {
        if (voice) {
            bool still = agent && result.route.kind == Route::Kind::send && agentID(result.route.agent) == agent;
            if (!still) {
                Log::write("route: send " + folder + " no longer a route when finished; the bar");
                if (current) openBar();
                else keptBehind();
                return;
            }
        }
        bool listening = false;
        if (agent && services_->agents)
            for (auto& l : services_->agents->live())
                if (l.id == *agent && !l.stopping) {
                    listening = true;
                    break;
                }
        if (!listening) {
            if (current) {
                if (onError) onError("That agent is gone");
                openBar();
            } else {
                keptBehind();
            }
            return;
        }
        if (sendBar(bar, *agent, !current)) {
            if (voice) Log::write("route: send " + folder + " to " + spoken(result.route.agent));
            if (current) sentNotice(*agent);
            return;
        }
        if (current) openBar();
        else keptBehind();
        return;
    }
    Log::write("dictation: paste chosen");
    Delivery delivery{id, record.dir, record.field, record.miss, Clock::now(), true, std::nullopt};
    deliver(result.text, result.shaped, delivery, Route{});
}

bool Dictation::routedAtPause(const Route& outcome, Stretches record, const VoiceContext& voice) {
    std::string folder = outside(folderName(record.dir));
    switch (outcome.kind) {
        case Route::Kind::send: {
            auto id = agentID(outcome.agent);
            if (id) {
                endPaused(Choice::send, id, voice);
                return true;
            }
            Log::write("route: send " + folder + " to " + spoken(shortName(outcome.agent)) +
                       " not sent (agent gone); the bar");
            return false;
        }
        case Route::Kind::sendLast: {
            stretches_.reset();
            if (record.live) record.live->cancel();
            setState(State::processing);
            if (services_->orb) services_->orb->processing();
            std::weak_ptr<Dictation> weak = weak_from_this();
            auto plan = services_->shapePlan ? services_->shapePlan() : nullptr;
            ID id = record.id;
            // The kept take is finished with its voice context, so its folder
            // is marked as the spoken command it was (not counted, shaped or
            // picked by the next send last as an ordinary capture).
            voiceSendLast(outcome.agent, id, record.dir, [weak, id, record, plan, voice] {
                if (auto self = weak.lock()) {
                    self->end(id, TakeLog::End::kept);
                    self->finishHeld(record, "voice send last", plan, voice);
                }
            });
            return true;
        }
        case Route::Kind::command:
            stretches_.reset();
            if (record.live) record.live->cancel();
            end(record.id, TakeLog::End::discarded);
            CaptureFolder::toTrash(record.dir, "voice command");
            becomeIdle();
            if (onCommand) onCommand(outcome.command);
            return true;
        case Route::Kind::cancel: {
            stretches_.reset();
            Log::write("route: cancel " + folder);
            end(record.id, TakeLog::End::kept);
            auto plan = services_->shapePlan ? services_->shapePlan() : nullptr;
            finishHeld(std::move(record), "voice cancel", plan, voice);
            becomeIdle();
            if (onNotice) onNotice("Cancelled");
            return true;
        }
        case Route::Kind::nearMiss:
            Log::write("route: near miss (" + spoken(shortName(outcome.phrase)) + ") " + folder + " at its pause");
            return false;
        case Route::Kind::none: return false;
    }
    return false;
}

// ---- quit -----------------------------------------------------------------------------------------

void Dictation::closeForQuit(const ID& id, StretchSerial stretch, StretchNumber stretchNumber, double before,
                             std::shared_ptr<Latch> closed) {
    auto& s = s_->now();
    if (!s.serves(id, stretch) || !s.writer || !s.sessionStarted || s.writer->status() != WriterStatus::writing ||
        !s.currentDir) {
        closed->signal();
        return;
    }
    s.queueID.reset();
    s.accepting = false;
    if (s.live) s.live->cancel();
    s.live.reset();
    auto writer = std::move(s.writer);
    s.writer.reset();
    double first = s.firstPTS.value_or(0);
    double toStart = (s.firstPTS && s.lastPTS) ? std::max(0.0, *s.lastPTS - *s.firstPTS) : 0;
    double toEnd = (s.firstPTS && s.lastEnd) ? std::max(0.0, *s.lastEnd - *s.firstPTS) : toStart;
    Path dir = *s.currentDir;
    if (s.session) s.session->stop();
    s.session.reset();
    auto services = services_;
    // The completion needs nothing of the main queue: quit waits on it there.
    writer->finish([services, writer, id, stretchNumber, before, first, toStart, toEnd, dir, closed] {
        bool whole = writer->status() == WriterStatus::completed;
        nlohmann::json keys;
        if (stretchNumber.isLater()) {
            keys = TakePause::pausedMeta(std::nullopt, before + toEnd, nowISO());
        } else {
            keys = {{"endedAt", nowISO()}, {"duration", toStart}};
            if (first > 0) keys["audioZeroHost"] = first;
            if (!whole) keys["recordingFailed"] = true;
        }
        CaptureFolder(*services, dir).writeMeta(keys);
        Log::write("dictation: capture " + id.description() + " stretch " + stretchNumber.text() + " closed at quit (" +
                   (whole ? "whole" : "failed") + ")");
        closed->signal();
    });
}

void Dictation::finishForQuit(double wait) {
    assertMain("Dictation::finishForQuit");
    if (guardTimer_) guardTimer_->cancel();
    guardTimer_.reset();
    if (isCapturing() && capture_) {
        auto latch = std::make_shared<Latch>();
        double before =
            stretches_ ? std::accumulate(stretches_->durations.begin(), stretches_->durations.end(), 0.0) : 0.0;
        ID id = capture_->id;
        StretchSerial stretch = capture_->stretch;
        StretchNumber stretchNumber = capture_->stretchNumber;
        onSample([id, stretch, stretchNumber, before, latch](Dictation& d) {
            d.closeForQuit(id, stretch, stretchNumber, before, latch);
        });
        if (!latch->waitFor(wait)) Log::write("dictation: capture " + id.description() + " not closed in time at quit");
    } else if (stopping_ && !stopping_->closed) {
        if (!stopping_->fileDone->waitFor(wait))
            Log::write("dictation: capture " + stopping_->id.description() + " stop not finished in time at quit");
    }
    turns_.clear();
    waitingTurn_.clear();
    std::vector<ID> open(behind_.begin(), behind_.end());
    if (capture_) open.push_back(capture_->id);
    if (stretches_ && !(capture_ && capture_->id == stretches_->id)) open.push_back(stretches_->id);
    CaptureFlow::sortByPress(open);
    open.erase(std::unique(open.begin(), open.end()), open.end());
    for (auto& id : open) end(id, TakeLog::End::aborted);
    Log::flush();
}

}  // namespace lumra
