// The sound-check monitor's watchdog, restarts and device changes, driven in
// virtual time over a scripted audio system.

#include <gtest/gtest.h>

#include "app/audio/AudioMonitor.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

struct FakeSystem : AudioSystem, std::enable_shared_from_this<FakeSystem> {
    std::vector<AudioDevice> devices{{"mic-a", "Desk Mic"}, {"mic-b", "Headset"}};
    std::optional<AudioDevice> def = AudioDevice{"mic-a", "Desk Mic"};
    bool startFails = false;
    int sessionsStarted = 0;
    std::vector<std::optional<std::string>> asked;
    std::function<void(AudioSystemEvent)> handler;
    // The live session's way in.
    std::function<void(const AudioBuffer&)> sink;
    std::optional<Queue> sinkQueue;
    std::function<void(const std::string&)> interrupt;

    struct Session : AudioCaptureSession {
        FakeSystem* sys;
        bool running = false;
        explicit Session(FakeSystem* s) : sys(s) {}
        bool start(const std::optional<std::string>& uid, Queue queue, Sink sink, std::string& error,
                   const Options&) override {
            sys->asked.push_back(uid);
            const std::string want = uid ? *uid : (sys->def ? sys->def->uid : "");
            const bool known = std::any_of(sys->devices.begin(), sys->devices.end(),
                                           [&](const AudioDevice& d) { return d.uid == want; });
            if (sys->startFails || !known) {
                error = "no capture device for " + (uid ? *uid : std::string("default"));
                return false;
            }
            ++sys->sessionsStarted;
            sys->sink = std::move(sink);
            sys->sinkQueue = queue;
            running = true;
            return true;
        }
        void stop() override {
            if (running) sys->sink = nullptr;
            running = false;
        }
        bool isRunning() const override { return running; }
        std::string deviceName() const override { return "fake"; }
        void setOnInterrupted(std::function<void(const std::string&)> h) override { sys->interrupt = std::move(h); }
    };

    std::vector<AudioDevice> inputDevices() override { return devices; }
    std::optional<AudioDevice> defaultInput() override { return def; }
    std::unique_ptr<AudioCaptureSession> makeSession() override { return std::make_unique<Session>(this); }
    struct W : Watch {};
    std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)> h) override {
        handler = std::move(h);
        return std::make_unique<W>();
    }

    void deliver(float db) {
        if (!sink || !sinkQueue) return;
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.samples.assign(960, 0.1f);
        b.channelPowerDb = db;
        auto s = sink;
        sinkQueue->async([s, b] { s(b); });
    }
};

struct MonitorTest : ::testing::Test {
    TestLoop loop;
    testing::ScopedHome home;
    std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
    std::shared_ptr<AudioMonitor> monitor = AudioMonitor::make(sys);
    std::vector<float> levels;
    std::vector<bool> health;
    std::vector<bool> completions;

    void SetUp() override {
        monitor->onLevel = [this](float v) { levels.push_back(v); };
        monitor->onHealth = [this](bool h) { health.push_back(h); };
    }
    void start(std::optional<std::string> uid = std::nullopt) {
        monitor->start(uid, [this](bool ok) { completions.push_back(ok); });
        loop.runUntilIdle();
    }
    // Buffers every 20 ms for `seconds`.
    void flow(double seconds) {
        for (double t = 0; t < seconds; t += 0.02) {
            sys->deliver(-27.5f);
            loop.advance(0.02);
        }
    }
};

TEST_F(MonitorTest, LevelsAreMappedFromDecibels) {
    struct Case {
        float db, level;
    } cases[] = {{-160, 0}, {-50, 0}, {-27.5f, 0.5f}, {-5, 1}, {0, 1}};
    for (auto c : cases) EXPECT_FLOAT_EQ(AudioMonitor::level(c.db), c.level) << c.db;
    start();
    sys->deliver(-27.5f);
    loop.runUntilIdle();
    ASSERT_FALSE(levels.empty());
    EXPECT_FLOAT_EQ(levels.back(), 0.5f);
}

TEST_F(MonitorTest, RestartsOnceThenDeclaresTheMeterDeadAndHeals) {
    start();
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(sys->sessionsStarted, 1);
    loop.advance(2.0);  // exactly 2.0 s is not yet a stall
    EXPECT_EQ(sys->sessionsStarted, 1);
    loop.advance(0.6);  // no buffer for more than 2.0 s: one restart
    EXPECT_EQ(sys->sessionsStarted, 2);
    EXPECT_TRUE(health.empty());
    loop.advance(2.6);  // again nothing: dead, reported once
    EXPECT_EQ(health, std::vector<bool>{false});
    loop.advance(3.0);
    EXPECT_EQ(health, std::vector<bool>{false});
    EXPECT_EQ(sys->sessionsStarted, 2);
    flow(0.6);  // buffers return: healthy again
    EXPECT_EQ(health, (std::vector<bool>{false, true}));
}

TEST_F(MonitorTest, AStallAfterFlowingNeedsMoreThanOneAndAHalfSeconds) {
    start();
    flow(1.0);
    loop.advance(1.4);
    EXPECT_EQ(sys->sessionsStarted, 1);
    loop.advance(0.6);  // 2.0 s since the last buffer
    EXPECT_EQ(sys->sessionsStarted, 2);
}

TEST_F(MonitorTest, DeviceChangesRestartOrRearm) {
    start("mic-b");
    flow(0.5);
    sys->handler(AudioSystemEvent::defaultInputChanged);  // a chosen mic ignores the default
    flow(1.0);
    EXPECT_EQ(sys->sessionsStarted, 1);
    sys->handler(AudioSystemEvent::deviceListChanged);  // healthy with a session: ignored
    flow(1.0);
    EXPECT_EQ(sys->sessionsStarted, 1);

    monitor->stop();
    loop.runUntilIdle();
    start();
    flow(0.3);
    // Within 2 s of the last build a change only re-arms the watch…
    sys->handler(AudioSystemEvent::defaultInputChanged);
    flow(0.5);
    EXPECT_EQ(sys->sessionsStarted, 2);
    // …later it rebuilds the session 0.3 s after the change.
    flow(2.5);
    sys->handler(AudioSystemEvent::defaultInputChanged);
    flow(0.2);
    EXPECT_EQ(sys->sessionsStarted, 2);
    flow(0.2);
    EXPECT_EQ(sys->sessionsStarted, 3);
}

TEST_F(MonitorTest, AMissingDeviceFailsTheStartAndStopHeals) {
    start("unplugged");
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(health, std::vector<bool>{false});
    levels.clear();
    monitor->stop();
    loop.runUntilIdle();
    EXPECT_EQ(health, (std::vector<bool>{false, true}));
    EXPECT_EQ(levels, std::vector<float>{0.0f});
}

TEST_F(MonitorTest, AnInterruptedSessionIsWatched) {
    start();
    flow(0.5);
    ASSERT_TRUE(sys->interrupt);
    sys->interrupt("capture device disconnected");
    loop.runUntilIdle();
    loop.advance(2.4);  // no buffers after the re-armed watch: restarted
    EXPECT_EQ(sys->sessionsStarted, 2);
}

TEST_F(MonitorTest, NamesTheChosenMicrophone) {
    EXPECT_EQ(AudioMonitor::currentDeviceName(std::string("mic-b"), sys), "Headset");
    EXPECT_EQ(AudioMonitor::currentDeviceName(std::string("gone"), sys), "System Default (Desk Mic)");
    EXPECT_EQ(AudioMonitor::currentDeviceName(std::nullopt, sys), "System Default (Desk Mic)");
    sys->def.reset();
    EXPECT_EQ(AudioMonitor::currentDeviceName(std::nullopt, sys), "No microphone");
    EXPECT_TRUE(AudioMonitor::isAttached("mic-b", sys));
    EXPECT_FALSE(AudioMonitor::isAttached("gone", sys));
    auto devices = AudioMonitor::inputDevices(sys);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1], (AudioMonitor::Device{"mic-b", "Headset"}));
}

}  // namespace
}  // namespace lumra
