#pragma once
// A microphone for whole-take tests: plays a script in real time at the sound
// server's fragment size — `lead` seconds of silence, the samples, then
// silence until stopped — stamped on the monotonic clock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/AudioCapture.h"

namespace lumra::testing {

class ScriptedSession : public AudioCaptureSession {
public:
    static constexpr std::size_t frames = 960;  // 20 ms at 48 kHz, the server's fragment

    ScriptedSession(std::vector<float> script, std::atomic<bool>& played, double lead)
        : script_(std::move(script)), played_(played), lead_(lead) {}
    ~ScriptedSession() override { stop(); }
    bool start(const std::optional<std::string>&, Queue queue, Sink sink, std::string&, const Options&) override {
        running_ = true;
        played_ = false;
        thread_ = std::thread([this, queue, sink] { play(queue, sink); });
        return true;
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    bool isRunning() const override { return running_; }
    std::string deviceName() const override { return "Scripted microphone"; }
    void setOnInterrupted(std::function<void(const std::string&)>) override {}

private:
    void play(Queue queue, Sink sink) {
        const double t0 = Clock::now();
        const auto wall0 = std::chrono::steady_clock::now();
        const std::size_t lead = static_cast<std::size_t>(lead_ * 48000);
        for (std::size_t at = 0; running_; at += frames) {
            AudioBuffer b;
            b.format = PcmFormat::mono(48000);
            b.time = t0 + static_cast<double>(at) / 48000.0;
            b.samples.assign(frames, 0.0f);
            for (std::size_t i = 0; i < frames; ++i) {
                std::size_t k = at + i;
                if (k >= lead && k - lead < script_.size()) b.samples[i] = script_[k - lead];
            }
            b.measurePower();
            queue.async([sink, b] { sink(b); });
            if (at + frames >= lead + script_.size()) played_ = true;
            std::this_thread::sleep_until(wall0 + std::chrono::microseconds((at + frames) * 1000000 / 48000));
        }
    }

    std::vector<float> script_;
    std::atomic<bool>& played_;
    double lead_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class ScriptedMic : public AudioSystem {
public:
    explicit ScriptedMic(std::vector<float> script, double lead = 0.4) : script_(std::move(script)), lead_(lead) {}
    std::vector<AudioDevice> inputDevices() override { return {{"scripted", "Scripted microphone"}}; }
    std::optional<AudioDevice> defaultInput() override { return AudioDevice{"scripted", "Scripted microphone"}; }
    std::unique_ptr<AudioCaptureSession> makeSession() override {
        return std::make_unique<ScriptedSession>(script_, played, lead_);
    }
    std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)>) override { return std::make_unique<Watch>(); }
    std::atomic<bool> played{false};

private:
    std::vector<float> script_;
    double lead_;
};

}  // namespace lumra::testing
