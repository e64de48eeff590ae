// Microphone capture against a PulseAudio daemon of the test's own: a null
// sink with a source remapped from its monitor as the default input (a bare
// monitor is no microphone), speech played into it with paplay, recorded
// through the capture session into the AAC writer and transcribed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "platform/media/AudioCapture.h"
#include "platform/media/AudioWriter.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

extern char** environ;

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace lumra::testing;

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls for something the daemon does on its own schedule (bounded, not a speed check).
template <typename F>
bool eventually(F&& f, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

class CaptureDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMRA_NEED_DATA(PulseDaemon::available(), "no pulseaudio tools");
        ::chmod(runtime_.path().c_str(), 0700);
        saved_ = {{"XDG_RUNTIME_DIR", getenv("XDG_RUNTIME_DIR")}};
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        daemon_ = std::make_unique<PulseDaemon>(runtime_.path());
        ASSERT_TRUE(daemon_->ok()) << "pulseaudio did not start";
        system_ = AudioSystem::pulse();
        ASSERT_TRUE(eventually([&] { return system_->defaultInput().has_value(); })) << "pulseaudio did not answer";
    }
    void TearDown() override {
        system_.reset();
        daemon_.reset();
        for (auto& [name, value] : saved_) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
    }
    void play(const fs::path& raw) {
        ASSERT_EQ(run({"paplay", "--raw", "--format=s16le", "--rate=16000", "--channels=1", "--device=lumra_test",
                       raw.string()}), 0);
    }

    TempDir runtime_;
    TempDir work_;
    std::unique_ptr<PulseDaemon> daemon_;
    std::shared_ptr<AudioSystem> system_;
    struct Env {
        std::string name, value;
        Env(std::string n, const char* v) : name(std::move(n)), value(v ? v : "") {}
    };
    std::vector<Env> saved_;
};

TEST_F(CaptureDesktopTest, RecordsPlayedSpeechIntoATakeThatTranscribes) {
    auto def = system_->defaultInput();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->uid, "lumra_test_mic");
    // Monitors of outputs are not microphones.
    for (const auto& d : system_->inputDevices()) EXPECT_EQ(d.uid.find(".monitor"), std::string::npos) << d.uid;

    auto writer = AacWriter::create(work_ / "audio.m4a");
    ASSERT_TRUE(writer->start());
    std::mutex m;
    std::vector<double> times, durations;
    bool formatOk = true;
    Queue samples("app.lumra.Lumra.dictation");
    auto session = system_->makeSession();
    std::string error;
    ASSERT_TRUE(session->start(std::nullopt, samples, [&](const AudioBuffer& b) {
        std::lock_guard<std::mutex> lock(m);
        if (b.format != PcmFormat::mono(48000)) formatOk = false;
        if (times.empty()) writer->startSession(b.time);
        writer->append(b);
        times.push_back(b.time);
        durations.push_back(b.duration());
    }, error)) << error;
    EXPECT_TRUE(session->isRunning());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return times.size() > 5;
    }));
    play(kSpeechData / "goforward.raw");
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    eventually([&] { return std::chrono::steady_clock::now() > quiet; });
    session->stop();
    EXPECT_FALSE(session->isRunning());
    samples.sync([] {});

    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(formatOk);
    ASSERT_GT(times.size(), 20u);
    // Stamped on the monotonic clock, one buffer after the other.
    int joined = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]);
        joined += std::fabs(times[i] - (times[i - 1] + durations[i - 1])) <= 0.005;
    }
    EXPECT_GE(joined, static_cast<int>(times.size()) - 3);
    // Small fragments, so the buffers come as the audio does.
    std::vector<double> sorted = durations;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() / 2], 0.1);

    std::mutex dm;
    std::condition_variable cv;
    bool done = false;
    writer->finish([&] {
        std::lock_guard<std::mutex> l(dm);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> l(dm);
        cv.wait(l, [&] { return done; });
    }
    ASSERT_EQ(writer->status(), WriterStatus::completed);
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US"), "pocketsphinx-en-us not installed");
    TranscribeResult r = SphinxTranscriber().transcribe(work_ / "audio.m4a", "en_US");
    ASSERT_TRUE(r.ok()) << r.error->message();
    int hits = 0;
    for (const char* w : {"go", "forward", "ten", "meters"})
        hits += (" " + r.transcript->text + " ").find(std::string(" ") + w + " ") != std::string::npos;
    EXPECT_GE(hits, 2) << r.transcript->text;
}

TEST_F(CaptureDesktopTest, ChosenDevicesAndChanges) {
    Queue q("test.capture");
    std::string error;
    auto missing = system_->makeSession();
    EXPECT_FALSE(missing->start(std::string("no-such-source"), q, [](const AudioBuffer&) {}, error));
    EXPECT_EQ(error, "no capture device for no-such-source");

    std::mutex m;
    std::vector<AudioSystemEvent> events;
    auto watch = system_->watch([&](AudioSystemEvent e) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
    });
    auto seen = [&](AudioSystemEvent e) {
        std::lock_guard<std::mutex> lock(m);
        return std::find(events.begin(), events.end(), e) != events.end();
    };
    ASSERT_EQ(run({"pactl", "load-module", "module-null-sink", "sink_name=second"}), 0);
    EXPECT_TRUE(eventually([&] { return seen(AudioSystemEvent::deviceListChanged); }));
    ASSERT_EQ(run({"pactl", "load-module", "module-remap-source", "source_name=second_mic", "master=second.monitor"}), 0);

    // A chosen device that goes away ends its capture and says so.
    auto chosen = system_->makeSession();
    std::atomic<bool> interrupted{false};
    std::string why;
    std::mutex wm;
    chosen->setOnInterrupted([&](const std::string& reason) {
        std::lock_guard<std::mutex> lock(wm);
        why = reason;
        interrupted = true;
    });
    ASSERT_TRUE(chosen->start(std::string("second_mic"), q, [](const AudioBuffer&) {}, error)) << error;
    ASSERT_EQ(run({"pactl", "set-default-source", "second_mic"}), 0);
    EXPECT_TRUE(eventually([&] { return seen(AudioSystemEvent::defaultInputChanged); }));
    ASSERT_EQ(run({"pactl", "unload-module", "module-null-sink"}), 0);
    run({"pactl", "unload-module", "module-remap-source"});
    EXPECT_TRUE(eventually([&] { return interrupted.load(); }));
    {
        std::lock_guard<std::mutex> lock(wm);
        EXPECT_EQ(why, "capture device disconnected");
    }
    chosen->stop();
}

// Every way of having no microphone is reported as such, so the take shows
// "No microphone" instead of failing behind a log line.
TEST_F(CaptureDesktopTest, NoMicrophoneIsReportedAsNoDevice) {
    Queue q("test.capture");
    auto fails = [&](const std::optional<std::string>& uid, const char* label) {
        auto session = system_->makeSession();
        std::string error;
        EXPECT_FALSE(session->start(uid, q, [](const AudioBuffer&) {}, error)) << label;
        EXPECT_TRUE(session->noDevice()) << label << ": " << error;
        EXPECT_FALSE(session->isRunning()) << label;
    };
    // A start that fails for another reason is not "no microphone".
    {
        auto session = system_->makeSession();
        std::string error;
        ASSERT_TRUE(session->start(std::nullopt, q, [](const AudioBuffer&) {}, error)) << error;
        EXPECT_FALSE(session->noDevice());
    }
    fails(std::string("no-such-source"), "a chosen microphone that is gone");
    fails(std::string("lumra_test.monitor"), "the monitor of an output chosen");

    // Without a microphone the server's default falls back to the monitor of
    // its output, which is not a microphone either.
    ASSERT_EQ(run({"pactl", "unload-module", "module-remap-source"}), 0);
    ASSERT_TRUE(eventually([&] { return !system_->defaultInput().has_value(); }));
    EXPECT_TRUE(system_->inputDevices().empty());
    fails(std::nullopt, "only a monitor as the default");

    // No sound server at all.
    daemon_.reset();
    setenv("PULSE_SERVER", ("unix:" + (runtime_ / "gone").string()).c_str(), 1);
    EXPECT_FALSE(system_->defaultInput().has_value());
    fails(std::nullopt, "no sound server");
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace lumra
