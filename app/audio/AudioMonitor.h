#pragma once
// The settings page's sound check: listens to one microphone with a capture
// session of its own, turns every buffer into a level 0…1 and watches that
// buffers keep coming (one automatic restart, then "dead" until buffers return).
// Follows default-input and device-list changes. Public calls and callbacks:
// main thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/media/AudioCapture.h"

namespace lumra {

class AudioMonitor : public std::enable_shared_from_this<AudioMonitor> {
public:
    struct Device {
        std::string uid;
        std::string name;
        bool operator==(const Device&) const = default;
    };

    // system: nullptr = AudioSystem::shared().
    static std::shared_ptr<AudioMonitor> make(std::shared_ptr<AudioSystem> system = nullptr);
    ~AudioMonitor();

    std::function<void(float)> onLevel;   // each buffer's level; 0 when a session stops
    std::function<void(bool)> onHealth;   // false when the meter is declared dead, true when it heals

    // (Re)starts monitoring deviceUID (nullopt = the default input). The
    // completion gets whether the session started (main thread).
    void start(std::optional<std::string> deviceUID, std::function<void(bool)> completion = nullptr);
    void stop();

    static std::vector<Device> inputDevices(const std::shared_ptr<AudioSystem>& system = nullptr);
    // The chosen microphone's name when attached, else "System Default (<name>)",
    // else "No microphone".
    static std::string currentDeviceName(const std::shared_ptr<AudioSystem>& system = nullptr);
    // The same for a given choice (the "micDeviceUID" setting as read).
    static std::string currentDeviceName(const std::optional<std::string>& chosen,
                                         const std::shared_ptr<AudioSystem>& system);

    // Whether an input with this id is attached now (the settings store's
    // device lookup for "micDeviceUID").
    static bool isAttached(const std::string& uid, const std::shared_ptr<AudioSystem>& system = nullptr);

    // (dB + 50) / 45 clamped to 0…1.
    static float level(float db);

    // Main thread; exposed for tests driving the watchdog with a TestLoop.
    void watchdogTick();
    void scheduleRestart(const std::string& reason);
    void rearmWatch(const std::string& reason);
    bool healthy() const { return healthy_; }
    bool watching() const { return watching_; }
    bool hasSession() const;

    static constexpr double firstBufferLimit = 2.0;
    static constexpr double stallLimit = 1.5;
    static constexpr double watchdogPeriod = 0.5;
    static constexpr double restartDelay = 0.3;
    static constexpr double rebuildCooldown = 2.0;

private:
    explicit AudioMonitor(std::shared_ptr<AudioSystem> system);
    // Starts the session on the monitor queue, then watches it (or marks it dead) on main.
    void startThenWatch(std::optional<std::string> uid, std::function<void(bool)> completion);
    bool startOnQueue(const std::optional<std::string>& uid);
    void stopOnQueue();
    void closeSession();
    void beginWatch();
    void endWatch();
    void markDead();
    void stopWatch(bool healthy);
    void installSystemListeners();
    void observeSession();
    void buffer(const AudioBuffer& buffer);

    std::shared_ptr<AudioSystem> system_;
    Queue queue_;
    Queue sampleQueue_;

    // Main thread.
    std::optional<double> startedAt_;
    std::optional<double> lastBuffer_;
    bool watching_ = false;
    bool healthy_ = true;
    bool retried_ = false;
    std::optional<std::string> currentUID_;
    std::shared_ptr<Timer> watchdog_;
    bool desired_ = false;
    bool restartPending_ = false;
    bool systemListenersInstalled_ = false;
    std::optional<double> lastRebuild_;
    std::unique_ptr<AudioSystem::Watch> systemWatch_;

    // The session is built and dropped on queue_ while the main thread asks
    // whether there is one: guarded.
    mutable std::mutex sessionLock_;
    std::unique_ptr<AudioCaptureSession> session_;
    std::string sessionDevice_;
};

}  // namespace lumra
