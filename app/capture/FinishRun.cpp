#include "app/capture/FinishRun.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include "app/audio/PrivateCopy.h"
#include "app/capture/DictationInternal.h"
#include "app/capture/FinishGate.h"
#include "app/ink/InkCapture.h"
#include "app/startup/KeepAudio.h"
#include "platform/dispatch/Notifications.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"

namespace lumra {

using namespace dictation_detail;
using dictation::Route;
using dictation::Words;

namespace {

std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(text.begin(), text.end(), isSpace);
    auto e = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return b < e ? std::string(b, e) : std::string();
}

// The words of a paused take's stretches laid on the joined time line; none when
// a stretch of the join has no words.
std::optional<Words> joinedWords(const std::vector<Words>& stretches, const std::vector<double>& starts, double duration) {
    if (stretches.empty() || stretches.size() < starts.size()) return std::nullopt;
    Words out;
    out.engine = stretches.front().engine;
    out.locale = stretches.front().locale;
    out.duration = duration;
    for (std::size_t i = 0; i < stretches.size() && i < starts.size(); ++i) {
        const Words& p = stretches[i];
        std::string t = trimmed(p.text);
        if (!t.empty()) out.text += (out.text.empty() ? "" : " ") + t;
        for (auto w : p.words) {
            w.start += starts[i];
            w.end += starts[i];
            out.words.push_back(w);
        }
        for (auto w : p.segments) {
            w.start += starts[i];
            w.end += starts[i];
            out.segments.push_back(w);
        }
    }
    return out;
}

struct Run : std::enable_shared_from_this<Run> {
    std::shared_ptr<const dictation::Services> services;
    Dictation::FinishInput in;
    std::function<void(Dictation::Finished)> done;
    std::string key;

    nlohmann::json opening = nlohmann::json::object();
    std::string audioName;
    std::filesystem::path audio;
    std::optional<dictation::Joined> joined;
    Dictation::Finished result;
    bool audioRemovedBefore = false;
    std::optional<Words> words;
    bool liveUsed = false;
    Dictation::Services::Cleaned used;
    nlohmann::json keys = nlohmann::json::object();
    int marks = 0;

    // The shaping task: started in the words step, awaited last.
    struct Shaping {
        std::mutex mutex;
        bool started = false;
        std::optional<dictation::ShapeResult> outcome;
        std::function<void(dictation::ShapeResult)> waiter;
    };
    std::shared_ptr<Shaping> shaping = std::make_shared<Shaping>();

    std::string folder() const { return outside(folderName(in.dir)); }
    CaptureFolder capture() const { return CaptureFolder(*services, in.dir); }

    // The record's flushes, held while it is written when someone waits for the words.
    std::function<std::optional<std::string>()> flush;

    void run() {
        if (in.unsaved) {
            flush = std::move(in.held);
            if (!flush && services->holdFlushes) flush = services->holdFlushes(in.dir);
        }
        auto meta = capture().readMeta();
        if (meta && meta->is_object()) opening = *meta;
        // Outside input: only a plain ".m4a" name inside the folder is used.
        audioName = KeepAudio::audioName(opening, folderName(in.dir));
        audio = in.dir / audioName;
        if (services->join) {
            std::string error;
            auto self = shared_from_this();
            joined = services->join(
                in.dir, audioName,
                [self](const dictation::Joined& j) {
                    auto keys = TakePause::joinedMeta(j.starts, j.duration);
                    if (auto failure = self->capture().writeMeta(keys))
                        Log::write("dictation: could not stamp the pauses of " + self->folder() + ": " +
                                   outside(*failure));
                },
                error);
            if (!error.empty()) {
                joined.reset();
                Log::write("dictation: could not join the stretches of " + folder() + ": " + outside(error));
            } else if (joined) {
                std::string aside;
                if (!joined->setAside.empty()) {
                    aside = ", set aside:";
                    for (std::size_t i = 0; i < joined->setAside.size(); ++i)
                        aside += (i ? ", " : " ") + outside(joined->setAside[i]);
                }
                Log::write(fmt::format("dictation: joined {} stretch{} in {} ({:.1f} s){}", joined->stretches.size(),
                                       joined->stretches.size() == 1 ? "" : "es", folder(), joined->duration, aside));
            }
        }
        takeWords();
    }

    void takeWords() {
        auto mark = opening.find("audio");
        audioRemovedBefore = mark != opening.end() && mark->is_string() &&
                             mark->get<std::string>() == KeepAudio::removedMark;
        std::error_code ec;
        auto size = std::filesystem::file_size(audio, ec);
        if (ec) size = 0;
        if (audioRemovedBefore) return closing();
        if (size < 1) {
            result.recordingFailed = true;
            if (auto failure =
                    capture().writeMeta({{"recordingFailed", true}, {"transcript", "failed"}}))
                Log::write("dictation: could not stamp recordingFailed: " + outside(*failure));
            return closing();
        }
        auto engine = services->transcriber ? services->transcriber() : nullptr;
        if (!engine) {
            capture().stamp(std::string("unsupported"), nlohmann::json::object());
            return closing();
        }
        if (joined && in.stretchWords) {
            std::vector<Words> heard;
            for (auto& name : joined->stretches) {
                auto it = in.stretchWords->find(name);
                if (it != in.stretchWords->end()) heard.push_back(it->second);
            }
            if (auto w = joinedWords(heard, joined->starts, joined->duration)) return gotWords(*w, false, {});
        }
        auto self = shared_from_this();
        Dictation::heard(services, audio, engine, joined ? nullptr : in.live,
                         [self](std::optional<Words> w, bool live, std::string error) {
                             Queue::global(QoS::userInitiated).async([self, w, live, error] {
                                 if (!w) return self->wordsFailed(error);
                                 self->gotWords(*w, live, {});
                             });
                         });
    }

    void wordsFailed(const std::string& error) {
        Log::write("dictation: transcription failed: " + outside(error));
        capture().stamp(std::string("failed"), {{"transcriptError", error}});
        closing();
    }

    void gotWords(const Words& w, bool live, const std::string&) {
        if (services->writeTranscript) {
            if (auto failure = services->writeTranscript(in.dir, w)) return wordsFailed(*failure);
        }
        words = w;
        liveUsed = live;
        result.transcribed = true;
        capture().stamp(std::string("done"), {{"transcriptFile", "transcript.json"},
                                              {"transcriptLocale", w.locale},
                                              {"transcriptEngine", w.engine}});
        auto clean = [&](bool on) {
            return services->clean ? services->clean(w.text, w.locale, on) : Dictation::Services::Cleaned{w.text};
        };
        auto full = clean(true);
        used = in.cleanup ? full : clean(false);
        result.text = used.text;
        if (in.voice && services->decideRoute) {
            auto& v = *in.voice;
            result.route = services->decideRoute(full.text, w.words, v.hasMarks, v.nowhereToPaste, v.agents, w.locale);
            auto& r = result.route;
            if (r.kind == Route::Kind::send || r.kind == Route::Kind::cancel) {
                result.text = r.text;
                if (!in.cleanup && used.text != full.text) {
                    auto second = services->decideRoute(used.text, w.words, v.hasMarks, v.nowhereToPaste, v.agents,
                                                        w.locale);
                    if (second.kind == r.kind && (r.kind == Route::Kind::cancel || second.agent == r.agent))
                        result.text = second.text;
                }
            } else if (r.kind == Route::Kind::nearMiss) {
                Log::write("route: near miss (" + Dictation::spoken(r.phrase) + ") " + folder() + ": \"" +
                           Dictation::spoken(full.text) + "\"");
            }
        }
        if (services->writeDelivered) {
            if (auto failure = services->writeDelivered(result.text, in.dir, w.locale, used.edits, in.cleanup))
                Log::write("dictation: could not write delivered.json: " + outside(*failure));
        }
        startShaping(w.locale);
        std::string extra;
        if (joined) extra += ", " + std::to_string(joined->stretches.size()) + " stretches";
        if (liveUsed) extra += ", live";
        Log::write("dictation: transcribed " + folder() + " (" + std::to_string(w.words.size()) + " words" + extra +
                   ")");
        if (liveUsed && services->liveCheck && services->liveCheck()) {
            std::string error;
            if (auto copy = PrivateCopy::make(audio, "lumra-live-check-", error)) result.live = Dictation::LiveCheck{*copy, w};
            else Log::write("dictation: live check not run: " + outside(error));
        }
        closing();
    }

    void startShaping(const std::string& locale) {
        auto kind = result.route.kind;
        // A cancelled take's words never go to shaping (nor to a cloud engine).
        if (!in.shape || kind == Route::Kind::sendLast || kind == Route::Kind::command || kind == Route::Kind::cancel)
            return;
        int count = services->wordCount ? services->wordCount(result.text) : 0;
        if (count < 4) return;
        shaping->started = true;
        std::optional<dictation::App> app;
        if (in.shape->adapts()) app = in.app;
        auto state = shaping;
        auto deliver = [state](dictation::ShapeResult outcome) {
            std::function<void(dictation::ShapeResult)> waiter;
            {
                std::lock_guard lock(state->mutex);
                state->outcome = outcome;
                waiter = std::move(state->waiter);
            }
            if (waiter) waiter(std::move(outcome));
        };
        auto plan = in.shape;
        auto stream = (!joined && plan->isLocal()) ? in.stream : nullptr;
        std::string text = result.text;
        Queue::global(QoS::userInitiated).async([plan, stream, text, locale, app, deliver] {
            if (stream) stream->outcome(text, locale, *plan, app, deliver);
            else plan->outcome(text, locale, app, deliver);
        });
    }

    void closing() {
        if (in.live) in.live->cancel();
        if (in.stream) in.stream->end();
        auto self = shared_from_this();
        if (services->beforeManifest) {
            services->beforeManifest(in.dir, [self] {
                Queue::global(QoS::userInitiated).async([self] { self->manifest(); });
            });
            return;
        }
        manifest();
    }

    std::optional<std::string> writeManifest(int& count) {
        auto meta = capture().readMeta();
        if (!meta || !meta->is_object()) return std::string("meta.json could not be read");
        auto kind = meta->find("kind");
        auto held = meta->find("held");
        if (kind == meta->end() || !kind->is_string() || kind->get<std::string>() != "dictation" ||
            held == meta->end() || !held->is_boolean() || !held->get<bool>())
            return std::string("dictation meta.json is missing kind/held");
        auto number = [&](const char* key) {
            auto it = meta->find(key);
            return it != meta->end() && it->is_number() ? it->get<double>() : 0.0;
        };
        auto text = [&](const char* key, const std::string& fallback) {
            auto it = meta->find(key);
            return it != meta->end() && it->is_string() ? it->get<std::string>() : fallback;
        };
        double duration = number("duration");
        std::string startedAt = text("startedAt", nowISO());
        std::string app = text("app", services->appText);
        double zeroHost = number("audioZeroHost");
        if (!services->writeSession) return std::string("no session writer");
        if (auto failure = services->writeSession(in.dir, app, duration, startedAt)) return failure;
        count = 0;
        if (services->inkTake) {
            std::string error;
            auto applied = services->inkTake->apply(in.dir, zeroHost, app, duration, startedAt, error);
            if (!applied) return error.empty() ? std::string("the marks could not be written") : error;
            count = *applied;
        }
        return std::nullopt;
    }

    void manifest() {
        if (auto failure = writeManifest(marks)) {
            Log::write("dictation: could not write session: " + outside(*failure));
            // The capture must not read as ready; say why in the folder itself.
            capture().stamp(std::nullopt, {{"sessionError", *failure}});
            result.ready = false;
            result.shaped = false;
            return finish();
        }
        keys["session"] = "session.json";
        keys["sessionReady"] = true;
        if (opening.contains("paused") || joined) keys["paused"] = false;
        auto& r = result.route;
        switch (r.kind) {
            case Route::Kind::send: keys["voiceRoute"] = {{"agent", r.agent}, {"phrase", r.phrase}}; break;
            case Route::Kind::sendLast:
                keys["voiceCommand"] = "sendLast";
                keys["voiceRoute"] = {{"agent", r.agent}};
                break;
            case Route::Kind::command: keys["voiceCommand"] = r.command; break;
            case Route::Kind::cancel: keys["voiceCancel"] = true; break;
            default: break;
        }
        if (marks > 0 && services->finishSession) {
            auto self = shared_from_this();
            services->finishSession(in.dir, [self](bool ok) {
                Queue::global(QoS::userInitiated).async([self, ok] { self->afterMarks(ok); });
            });
            return;
        }
        afterMarks(true);
    }

    void afterMarks(bool sessionFinished) {
        if (marks > 0) {
            if (!sessionFinished) {
                Log::write("dictation: could not finish the session of " + folder());
                keys["sessionError"] = "session.json could not be finished";
            }
            if (services->writePage && !services->writePage(in.dir))
                Log::write("dictation: could not write the page of " + folder());
            keys["ink"] = true;
            keys["annotations"] = marks;
            keys["capture"] = "audio+stills";
            keys["howToRead"] = DictationMeta::howToRead(services->cliPath.string(), in.dir.string());
            Log::write("dictation: ink " + std::to_string(marks) + " annotation" + (marks == 1 ? "" : "s") + " in " +
                       folder());
        }
        if (result.transcribed && services->removeAudio) {
            auto meta = capture().readMeta();
            if (meta && services->removeAudio(in.dir, *meta)) {
                keys["audio"] = KeepAudio::removedMark;
                Log::write("dictation: audio removed from " + folder() + " (keep audio: never)");
            }
        }
        bool started;
        {
            std::lock_guard lock(shaping->mutex);
            started = shaping->started;
        }
        if (!started) return finalEdit();
        auto self = shared_from_this();
        auto take = [self](dictation::ShapeResult outcome) {
            Queue::global(QoS::userInitiated).async([self, outcome] { self->shaped(outcome); });
        };
        std::optional<dictation::ShapeResult> ready;
        {
            std::lock_guard lock(shaping->mutex);
            if (shaping->outcome) ready = shaping->outcome;
            else shaping->waiter = take;
        }
        if (ready) take(*ready);
    }

    void shaped(const dictation::ShapeResult& outcome) {
        Log::write("shape: " + in.shape->engineName() + " " + in.shape->optionsLogName() + " " + outcome.logLine +
                   ", " + folder());
        auto failure = services->writeShape ? services->writeShape(outcome, in.dir) : std::nullopt;
        if (failure) {
            Log::write("dictation: could not write shape.json: " + outside(*failure));
        } else if (outcome.accepted && outcome.text) {
            result.text = *outcome.text;
            result.shaped = true;
        }
        finalEdit();
    }

    void finalEdit() {
        if (auto failure = capture().writeMeta(keys)) {
            Log::write("dictation: could not write session: " + outside(*failure));
            result.ready = false;
            return finish();
        }
        auto kind = result.route.kind;
        const bool counts = kind != Route::Kind::sendLast && kind != Route::Kind::command && result.transcribed &&
                            !audioRemovedBefore && !trimmed(result.text).empty() && services->countRecording;
        // The library's note and the count of recordings (a settings write)
        // come once the words are on their way: neither is on the paste's path.
        auto services = this->services;
        auto dir = in.dir;
        thereafter = [services, dir, counts] {
            Notifications::shared().post("app.lumra.Lumra.captureFinished", dir);
            if (counts) services->countRecording();
        };
        result.ready = true;
        finish();
    }
    std::function<void()> thereafter;

    void finish() {
        auto out = std::move(result);
        auto callback = std::move(done);
        auto after = std::move(thereafter);
        std::string k = key;
        const bool ready = out.ready;
        if (!flush) FinishGate::shared().leave(k);
        if (callback) callback(std::move(out));
        if (flush) {
            // The words are on their way; the record reaches the disk now,
            // before the next run of this folder starts.
            if (auto failure = flush()) {
                Log::write("dictation: could not save " + folder() + ": " + outside(*failure));
                // A capture that did not read as ready was told as a failed save already.
                if (ready) {
                    capture().stamp(std::nullopt, {{"sessionError", *failure}});
                    in.unsaved(*failure);
                }
            }
            flush = nullptr;
            FinishGate::shared().leave(k);
        }
        if (after) after();
    }
};
}  // namespace

void FinishRun::start(std::shared_ptr<const dictation::Services> services, Dictation::FinishInput input,
                      std::function<void(Dictation::Finished)> done) {
    auto run = std::make_shared<Run>();
    run->services = std::move(services);
    run->key = std::filesystem::absolute(input.dir).lexically_normal().string();
    run->in = std::move(input);
    run->done = std::move(done);
    std::string key = run->key;
    FinishGate::shared().enter(key, [run] { run->run(); });
}

}  // namespace lumra
