#pragma once
// Test doubles of the capture engine's neighbours: a scripted microphone and
// writer that write real files, a scripted live transcription and file
// transcriber, an orb, paste and agents that record what they were asked, and
// a meta editor on real meta.json files. Tests only.

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/capture/Dictation.h"
#include "app/delivery/Insert.h"
#include "app/delivery/WakeWatch.h"
#include "app/ink/InkCapture.h"
#include "app/orb/VoiceSphere.h"
#include "app/session/Agents.h"
#include "platform/store/Json.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"

namespace lumra::testing {

namespace fs = std::filesystem;
using namespace lumra::dictation;

struct FakeOrb : VoiceSphere {
    std::vector<std::string> events;
    std::vector<std::string> said;
    std::vector<std::string> notices;
    struct Chooser {
        std::vector<AgentOffer> agents;
        std::optional<std::string> paste;
        bool resume = false;
        bool check = false;
    };
    std::vector<Chooser> choosers;
    void present() override { events.push_back("present"); }
    void speaking() override { events.push_back("speaking"); }
    void processing() override { events.push_back("processing"); }
    void rest() override { events.push_back("rest"); }
    void setLevel(double) override {}
    void say(const std::string& text, bool) override { said.push_back(text); }
    void announce(const std::string& text, bool) override { notices.push_back(text); }
    bool holdsNotice() const override { return false; }
    void personActed(double) override {}
    void chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                 bool check) override {
        choosers.push_back({agents, paste, resume, check});
        events.push_back("chooser");
    }
    void setParked(bool, const std::string&) override {}
    bool parked() const override { return false; }
    void showRing() override {}
    void* dockedIn = nullptr;  // the host view the orb sits in now
    std::function<bool()> dockClicks;
    void dock(DockHost host, std::function<bool()> clicks) override {
        dockedIn = host.view();
        dockClicks = std::move(clicks);
        events.push_back("dock");
    }
    void undock() override {
        dockedIn = nullptr;
        dockClicks = nullptr;
        events.push_back("undock");
    }
    std::uint32_t windowID() const override { return 7; }
    double particleClock() const override { return 0; }
};

struct FakeWake : WakeWatch {
    int starts = 0, stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
};

struct FakeInsert : Insert {
    Decision answer = Decision::paste();
    bool answerDecisions = true;  // false: the dry run never answers
    Outcome outcome = Outcome::sent;
    std::string reason = "paste-sent";
    std::vector<std::string> pasted;  // texts given to deliver
    std::vector<double> controlWaits;
    std::vector<std::vector<fs::path>> markLists;
    std::vector<std::string> copied;
    std::vector<std::optional<fs::path>> sheets;
    int trustAsks = 0;
    bool copyTakes = true;
    void decision(const std::string&, const std::optional<FieldTarget>& field, const std::optional<std::string>&, bool,
                  bool, std::function<void(Decision, std::optional<FieldTarget>)> completion) override {
        if (!answerDecisions) return;
        auto answer = this->answer;
        Queue::main().async([completion, answer, field] { completion(answer, field); });
    }
    void deliver(const std::string& text, const std::optional<FieldTarget>&, const std::optional<std::string>&,
                 const std::vector<fs::path>& marks, double controlWait, bool, std::function<void()> posted,
                 std::function<void(Outcome, std::string)> completion) override {
        pasted.push_back(text);
        markLists.push_back(marks);
        controlWaits.push_back(controlWait);
        auto outcome = this->outcome;
        auto reason = this->reason;
        Queue::main().async([posted, completion, outcome, reason] {
            if (outcome == Outcome::sent) posted();
            completion(outcome, reason);
        });
    }
    void copyTranscript(const std::string& text, const std::optional<fs::path>& sheet,
                        std::function<void(bool)> completion) override {
        copied.push_back(text);
        sheets.push_back(sheet);
        bool ok = copyTakes;
        Queue::main().async([completion, ok] { completion(ok); });
    }
    void requestTrustOnce() override { ++trustAsks; }
};

struct FakeInk : InkCapture {
    std::set<std::string> withMarks;
    bool hasMarks(const fs::path& dir) const override { return withMarks.contains(dir.filename().string()); }
};

struct FakeAgents : Agents {
    std::vector<Listener> listeners;
    std::vector<std::pair<std::string, fs::path>> sent;
    std::vector<std::pair<std::string, fs::path>> woken;
    std::vector<Listener> live() const override { return listeners; }
    void recordSent(const std::string& id, const fs::path& folder, std::chrono::system_clock::time_point) override {
        sent.emplace_back(id, folder);
    }
    void wake(const std::string& target, const fs::path& folder) override { woken.emplace_back(target, folder); }
    fs::path toolPath() const override { return "/opt/lumra/bin/lumra"; }
};

// A writer that writes a real file: a header at start, bytes per buffer.
struct FakeWriter : AudioWriter {
    struct Script {
        bool failStart = false;
        bool failFinish = false;
        bool holdFinish = false;  // the completion waits for release()
    };
    fs::path file;
    Script script;
    WriterStatus state = WriterStatus::unknown;
    bool sessionStarted = false;
    std::int64_t frames = 0;
    int fd = -1;
    std::function<void()> held;

    FakeWriter(fs::path p, Script s) : file(std::move(p)), script(s) {}
    ~FakeWriter() override {
        if (fd >= 0) ::close(fd);
    }
    bool start() override {
        if (script.failStart) {
            state = WriterStatus::failed;
            return false;
        }
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            state = WriterStatus::failed;
            return false;
        }
        state = WriterStatus::writing;
        return true;
    }
    void startSession(double) override { sessionStarted = true; }
    bool isReady() const override { return state == WriterStatus::writing && sessionStarted; }
    bool append(const AudioBuffer& buffer) override {
        if (state != WriterStatus::writing) return false;
        std::string bytes(16, 'a');
        if (::write(fd, bytes.data(), bytes.size()) < 0) return false;
        frames += buffer.frames();
        return true;
    }
    WriterStatus status() const override { return state; }
    std::optional<std::string> error() const override {
        if (state == WriterStatus::failed) return std::string("scripted writer failure");
        return std::nullopt;
    }
    void finish(std::function<void()> completion) override {
        auto complete = [this, completion] {
            if (fd >= 0) ::close(fd);
            fd = -1;
            state = script.failFinish ? WriterStatus::failed : WriterStatus::completed;
            completion();
        };
        if (script.holdFinish) {
            held = complete;
            return;
        }
        Queue::global(QoS::utility).async(complete);
    }
    void release() {
        if (held) Queue::global(QoS::utility).async(std::exchange(held, nullptr));
    }
    void cancel() override {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            std::error_code ec;
            fs::remove(file, ec);
        }
        state = WriterStatus::cancelled;
    }
    const fs::path& path() const override { return file; }
    std::int64_t framesWritten() const override { return frames; }
};

// Like the real backend: a session is always made; a missing microphone
// shows in its start (noDevice), and a lost one through the interrupt handler.
struct FakeSession : AudioCaptureSession {
    bool refuse = false;
    bool missing = false;
    bool running = false;
    std::optional<std::string> device;  // what the engine asked to open
    std::optional<Queue> queue;
    Sink sink;
    std::function<void(const std::string&)> onInterrupted;
    bool start(const std::optional<std::string>& uid, Queue q, Sink s, std::string& error, const Options&) override {
        device = uid;
        if (missing) {
            error = "no capture device for " + uid.value_or("default");
            return false;
        }
        if (refuse) {
            error = "scripted refusal";
            return false;
        }
        queue = q;
        sink = std::move(s);
        running = true;
        return true;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    bool noDevice() const override { return missing; }
    std::string deviceName() const override { return "Scripted microphone"; }
    void setOnInterrupted(std::function<void(const std::string&)> h) override { onInterrupted = std::move(h); }
    // The device goes away: the stream ends and the handler hears why.
    void interrupt(const std::string& reason) {
        running = false;
        if (onInterrupted) onInterrupted(reason);
    }
    void push(const AudioBuffer& buffer) {
        if (!running || !queue) return;
        auto s = sink;
        queue->async([s, buffer] { s(buffer); });
    }
};

// What the engine owns; the scripted session itself outlives it for the test.
struct SessionHandle : AudioCaptureSession {
    std::shared_ptr<FakeSession> session;
    explicit SessionHandle(std::shared_ptr<FakeSession> s) : session(std::move(s)) {}
    bool start(const std::optional<std::string>& d, Queue q, Sink s, std::string& e, const Options& o) override {
        return session->start(d, std::move(q), std::move(s), e, o);
    }
    void stop() override { session->stop(); }
    bool isRunning() const override { return session->isRunning(); }
    bool noDevice() const override { return session->noDevice(); }
    std::string deviceName() const override { return session->deviceName(); }
    void setOnInterrupted(std::function<void(const std::string&)> h) override { session->setOnInterrupted(h); }
};

struct FakeAudio : AudioSystem {
    bool noDevice = false;
    bool refuse = false;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<AudioDevice> inputDevices() override { return {{"mic", "Scripted microphone"}}; }
    std::optional<AudioDevice> defaultInput() override { return AudioDevice{"mic", "Scripted microphone"}; }
    std::unique_ptr<AudioCaptureSession> makeSession() override {
        auto s = std::make_shared<FakeSession>();
        s->refuse = refuse;
        s->missing = noDevice;
        sessions.push_back(s);
        return std::make_unique<SessionHandle>(s);
    }
    std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)>) override { return nullptr; }
};

struct FakeLive : Live {
    bool finished = false;
    bool cancelled = false;
    std::int64_t frames = 0;
    std::optional<LiveResult> result;  // given at once when set before finish
    std::function<void(std::optional<LiveResult>)> waiter;
    void start() override {}
    void append(const AudioBuffer& b) override { frames += b.frames(); }
    void finish(std::int64_t) override { finished = true; }
    bool hasOutcome() const override { return finished; }
    void whenOutcome(std::function<void(std::optional<LiveResult>)> done) override {
        if (cancelled) return done(std::nullopt);
        if (result) return done(result);
        waiter = std::move(done);
    }
    void answer(std::optional<LiveResult> r) {
        if (auto w = std::exchange(waiter, nullptr)) w(std::move(r));
    }
    void cancel() override {
        cancelled = true;
        if (auto w = std::exchange(waiter, nullptr)) w(std::nullopt);
    }
};

// Answers with the words scripted for each file name ("audio.m4a", "audio-1.m4a"…).
struct FakeTranscriber : FileWords {
    std::mutex mutex;
    std::map<std::string, Words> words;
    std::map<std::string, std::string> errors;
    std::optional<Words> otherwise;  // for any file not named above
    std::vector<std::string> asked;
    std::vector<fs::perms> modes;  // of each file asked about
    std::vector<std::optional<std::string>> locales;  // asked for with each file (none: the settings')
    bool sawMain = false;
    std::string engineName() const override { return "scripted"; }
    std::optional<Words> transcribe(const fs::path& audio, std::string& error) override {
        return transcribe(audio, std::nullopt, error);
    }
    // Runs while a file is decoded (before its answer), and whether its
    // cancel flag was set by the time the decode ended.
    std::function<void()> duringFile;
    std::vector<bool> cancelledAtEnd;
    std::optional<Words> transcribeCancellable(const fs::path& audio, std::string& error,
                                               std::shared_ptr<const std::atomic<bool>> cancelled) override {
        if (duringFile) std::exchange(duringFile, nullptr)();
        auto words = transcribe(audio, error);
        std::lock_guard lock(mutex);
        cancelledAtEnd.push_back(cancelled && cancelled->load());
        return words;
    }
    std::optional<Words> transcribe(const fs::path& audio, const std::optional<std::string>& locale,
                                    std::string& error) override {
        std::lock_guard lock(mutex);
        locales.push_back(locale);
        if (Queue::onMain()) sawMain = true;
        std::string name = audio.filename().string();
        asked.push_back(name);
        std::error_code ec;
        modes.push_back(fs::status(audio, ec).permissions());
        if (errors.contains(name)) {
            error = errors[name];
            return std::nullopt;
        }
        if (words.contains(name)) return words[name];
        if (otherwise) return otherwise;
        error = "no words scripted for " + name;
        return std::nullopt;
    }
    static Words say(const std::string& text, double duration = 2.0) {
        Words w;
        w.engine = "scripted";
        w.locale = "en_US";
        w.duration = duration;
        w.text = text;
        double t = 0;
        std::string word;
        auto flush = [&] {
            if (word.empty()) return;
            w.words.push_back({t, t + 0.3, word});
            t += 0.4;
            word.clear();
        };
        for (char c : text) {
            if (c == ' ') flush();
            else word += c;
        }
        flush();
        return w;
    }
};

// Marks of a folder: the count scripted per folder name (0 otherwise).
struct FakeInkTake : InkTake {
    std::map<std::string, int> marks;
    int everyFolder = 0;
    std::optional<int> apply(const fs::path& dir, double, const std::string&, double, const std::string&,
                             std::string&) override {
        auto it = marks.find(dir.filename().string());
        return it == marks.end() ? everyFolder : it->second;
    }
};

// A shaping plan that answers with a fixed rewrite and records what it was asked.
struct FakePlan : ShapePlan {
    std::mutex mutex;
    std::vector<std::string> asked;
    std::string rewrite = "Shaped words.";
    bool accept = true;
    bool local = false;
    std::string engineName() const override { return "scripted-shape"; }
    std::string optionsLogName() const override { return "cleanup"; }
    bool adapts() const override { return false; }
    bool isLocal() const override { return local; }
    void prewarm() override {}
    void outcome(const std::string& text, const std::string&, const std::optional<App>&,
                 std::function<void(ShapeResult)> done) override {
        {
            std::lock_guard lock(mutex);
            asked.push_back(text);
        }
        ShapeResult r;
        r.text = rewrite;
        r.model = "scripted";
        r.ms = 12;
        r.accepted = accept;
        r.logLine = accept ? "accepted" : "rejected";
        done(r);
    }
};

// meta.json edits on real files, one at a time.
struct FileMeta : MetaEditor {
    std::mutex mutex;
    static std::optional<nlohmann::json> load(const fs::path& dir) {
        std::error_code ec;
        return Json::read(dir / "meta.json", ec);
    }
    static bool save(const fs::path& dir, const nlohmann::json& j) {
        return Files::writeAtomic(dir / "meta.json", j.dump(2));
    }
    std::optional<std::string> create(const fs::path& dir, const nlohmann::json& record) override {
        std::lock_guard lock(mutex);
        if (fs::exists(dir / "meta.json")) return std::string("meta.json exists");
        if (!save(dir, record)) return std::string("meta.json could not be written");
        return std::nullopt;
    }
    std::optional<std::string> stampChecked(const fs::path& dir, const nlohmann::json& extra,
                                            const Validate& validate) override {
        std::lock_guard lock(mutex);
        auto j = load(dir);
        if (!j) return std::string("meta.json is missing");
        if (!j->is_object()) return std::string("meta.json is not an object");
        if (validate)
            if (auto e = validate(*j)) return e;
        for (auto& [k, v] : extra.items()) (*j)[k] = v;
        if (!save(dir, *j)) return std::string("meta.json could not be written");
        return std::nullopt;
    }
    void stamp(const fs::path& dir, const std::optional<std::string>& status, const nlohmann::json& extra) override {
        std::lock_guard lock(mutex);
        auto j = load(dir);
        if (!j || !j->is_object()) j = nlohmann::json::object();
        if (status) (*j)["transcript"] = *status;
        for (auto& [k, v] : extra.items()) (*j)[k] = v;
        save(dir, *j);
    }
    std::optional<nlohmann::json> read(const fs::path& dir) override {
        std::lock_guard lock(mutex);
        return load(dir);
    }
};

inline nlohmann::json wordsJson(const Words& w) {
    nlohmann::json words = nlohmann::json::array();
    for (auto& x : w.words) words.push_back({{"start", x.start}, {"end", x.end}, {"text", x.text}});
    return {{"version", 1}, {"engine", w.engine}, {"locale", w.locale}, {"duration", w.duration},
            {"text", w.text}, {"segments", nlohmann::json::array()}, {"words", words}};
}

// A buffer of 0.1 s at 48 kHz: a loud tone when voiced, near silence otherwise.
inline AudioBuffer buffer(double time, bool voiced) {
    AudioBuffer b;
    b.format = PcmFormat::mono(48000);
    b.time = time;
    b.samples.resize(4800);
    for (std::size_t i = 0; i < b.samples.size(); ++i)
        b.samples[i] = voiced ? 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05)) : 0.0005f;
    b.channelPowerDb = voiced ? -13.0f : -66.0f;
    return b;
}

}  // namespace lumra::testing
