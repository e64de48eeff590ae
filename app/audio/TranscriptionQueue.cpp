#include "app/audio/TranscriptionQueue.h"

#include <algorithm>

#include "app/audio/Transcriber.h"
#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/Transcript.h"
#include "platform/dispatch/Notifications.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> captureFolders(const fs::path& library, bool& listed) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(library, ec);
    listed = !ec;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
        if (RecordingPackage::isCaptureFolder(*it)) out.push_back(it->path());
    return out;
}

std::string metaText(const nlohmann::json& meta, const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool metaTrue(const nlohmann::json& meta, const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

TranscriptionQueue& TranscriptionQueue::shared() {
    static TranscriptionQueue* queue = new TranscriptionQueue("app.lumra.Lumra.transcription-queue");
    return *queue;
}

TranscriptionQueue::TranscriptionQueue(std::string label, Hooks hooks)
    : queue_(std::move(label)), hooks_(std::move(hooks)) {}

void TranscriptionQueue::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> lock(hooksLock_);
    hooks_ = std::move(hooks);
}

TranscriptionQueue::Hooks TranscriptionQueue::hooks() const {
    std::lock_guard<std::mutex> lock(hooksLock_);
    return hooks_;
}

void TranscriptionQueue::recoverUnfinished(const fs::path& library) {
    bool listed = false;
    auto folders = captureFolders(library, listed);
    if (!listed) return;
    // Folder names begin with their date and time: by name is oldest first.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& dir : folders) {
        auto meta = Transcript::readMeta(dir);
        if (!meta || !meta->is_object() || meta->empty()) continue;
        auto session = meta->find("session");
        if (session == meta->end() || !session->is_string()) continue;
        if (metaTrue(*meta, "sessionReady")) continue;
        auto t = meta->find("transcript");
        const std::string state = t != meta->end() && t->is_string() ? t->get<std::string>() : "?";
        Log::write("recovery: " + dir.filename().string() + " was cut short (transcript: " + state +
                   (metaTrue(*meta, "paused") ? ", paused" : "") + ") — re-enqueued");
        enqueue(dir);
    }
}

void TranscriptionQueue::enqueue(const fs::path& recordingDir) {
    std::weak_ptr<bool> alive = alive_;
    queue_.async([this, alive, recordingDir] {
        if (alive.lock()) add(recordingDir);
    });
}

bool TranscriptionQueue::isBusy() const { return busy_.load(); }

void TranscriptionQueue::add(const fs::path& dir) {
    pending_.push_back(dir);
    busy_ = true;
    if (!running_) postActivity(true);
    drain();
}

void TranscriptionQueue::drain() {
    if (running_ || pending_.empty()) return;
    running_ = true;
    const fs::path dir = pending_.front();
    pending_.pop_front();
    std::weak_ptr<bool> alive = alive_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    process(dir, [this, alive, done] {
        if (done->exchange(true)) return;  // a finishing path that answers twice counts once
        queue_.async([this, alive] {
            if (!alive.lock()) return;
            running_ = false;
            if (pending_.empty()) {
                busy_ = false;
                postActivity(false);
            }
            drain();
        });
    });
}

void TranscriptionQueue::process(const fs::path& dir, std::function<void()> done) {
    if (isDictation(dir)) {
        auto finalize = hooks().finalizeDictation;
        if (!finalize) {
            Log::write("recovery: no finishing path for " + dir.filename().string());
            done();
            return;
        }
        // Nothing is delivered: the finishing path only completes the folder.
        finalize(dir, std::move(done));
        return;
    }
    processVideo(dir);
    done();
}

void TranscriptionQueue::processVideo(const fs::path& dir) {
    const Hooks h = hooks();
    transcribe(dir, dir / "video.mp4");
    nlohmann::json keys = {{"session", "session.json"}, {"sessionReady", true}};
    const bool finished = h.finishSession ? h.finishSession(dir) : false;
    if (!finished) keys["sessionError"] = sessionError;
    if (h.writePage) h.writePage(dir);
    keys["page"] = "index.html";
    Transcript::stampMeta(dir, std::nullopt, keys);

    auto meta = Transcript::readMeta(dir);
    if (!meta || !meta->is_object()) return;
    if (metaTrue(*meta, "awaitingPick") || metaTrue(*meta, "held")) return;
    const std::string target = metaText(*meta, "target");
    if (target.empty()) return;
    // "target" is outside input: it only ever names an agent that is listening
    // now, matched exactly; it is never made into a path.
    const auto agents = h.liveAgents ? h.liveAgents() : std::vector<std::string>{};
    if (std::find(agents.begin(), agents.end(), target) == agents.end()) {
        Log::write("recovery: " + dir.filename().string() + " was for an agent that is not listening");
        return;
    }
    if (h.wakeAgent) h.wakeAgent(target, dir);
}

void TranscriptionQueue::transcribe(const fs::path& dir, const fs::path& audio) {
    if (auto meta = Transcript::readMeta(dir); meta && meta->is_object()) {
        const std::string state = metaText(*meta, "transcript");
        if (state == "off") return;
        std::error_code ec;
        if (state == "done" && fs::exists(dir / std::string(Transcript::filename), ec)) return;
    }
    auto engine = Transcribers::current();
    if (!engine) {
        Transcript::stampMeta(dir, std::string("unsupported"));
        return;
    }
    Transcript::stampMeta(dir, std::string("pending"));
    auto localeHook = hooks().transcriptLocale;
    const std::string locale =
        Transcribers::resolveLocale(localeHook ? localeHook() : std::nullopt, engine->supportedLocales());
    TranscribeResult result = engine->transcribe(audio, locale);
    std::optional<TranscriberError> error = result.error;
    if (result.transcript) {
        if (auto why = result.transcript->write(dir)) {
            error = TranscriberError::failed(*why);
        } else {
            result.transcript->stampDone(dir);
            Log::write("transcribed " + dir.filename().string() + " (" + std::to_string(result.transcript->words.size()) +
                       " words, " + result.transcript->locale + ")");
            return;
        }
    }
    if (!error) error = TranscriberError::failed("no transcript");
    if (error->kind == TranscriberError::Kind::noAudioTrack) {
        Transcript::stampMeta(dir, std::string("skipped"));
        return;
    }
    Log::write("transcription failed for " + dir.filename().string() + ": " + error->message());
    Transcript::stampMeta(dir, std::string("failed"), nlohmann::json{{"transcriptError", error->message()}});
}

bool TranscriptionQueue::isDictation(const fs::path& dir) {
    auto meta = Transcript::readMeta(dir);
    return meta && meta->is_object() && metaText(*meta, "kind") == "dictation";
}

void TranscriptionQueue::postActivity(bool busy) {
    Queue::main().async([busy] { Notifications::shared().post(activityNotification, busy); });
}

void PickHold::liftAbandoned(const fs::path& library) {
    bool listed = false;
    auto folders = captureFolders(library, listed);
    if (!listed) return;
    for (const auto& dir : folders) {
        auto meta = Transcript::readMeta(dir);
        if (!meta || !meta->is_object()) continue;
        if (!metaTrue(*meta, "awaitingPick")) continue;
        Transcript::stampMeta(dir, std::nullopt, nlohmann::json{{"awaitingPick", false}});
        Log::write("pick: " + dir.filename().string() + " → hold lifted, nobody left to pick");
    }
}

}  // namespace lumra
