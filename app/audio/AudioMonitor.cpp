#include "app/audio/AudioMonitor.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "platform/dispatch/Clock.h"

namespace lumra {

std::shared_ptr<AudioMonitor> AudioMonitor::make(std::shared_ptr<AudioSystem> system) {
    return std::shared_ptr<AudioMonitor>(new AudioMonitor(system ? std::move(system) : AudioSystem::shared()));
}

AudioMonitor::AudioMonitor(std::shared_ptr<AudioSystem> system)
    : system_(std::move(system)),
      queue_("app.lumra.Lumra.audio-monitor"),
      sampleQueue_("app.lumra.Lumra.audio-monitor-samples") {}

AudioMonitor::~AudioMonitor() {
    if (watchdog_) watchdog_->cancel();
    closeSession();
}

float AudioMonitor::level(float db) { return std::clamp((db + 50.0f) / 45.0f, 0.0f, 1.0f); }

bool AudioMonitor::hasSession() const {
    std::lock_guard<std::mutex> lock(sessionLock_);
    return session_ != nullptr;
}

void AudioMonitor::start(std::optional<std::string> deviceUID, std::function<void(bool)> completion) {
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    Queue::main().async([weak, deviceUID] {
        auto self = weak.lock();
        if (!self) return;
        self->desired_ = true;
        self->currentUID_ = deviceUID;
        self->retried_ = false;
        if (!self->systemListenersInstalled_) {
            self->installSystemListeners();
            self->systemListenersInstalled_ = true;
        }
    });
    startThenWatch(std::move(deviceUID), std::move(completion));
}

void AudioMonitor::startThenWatch(std::optional<std::string> uid, std::function<void(bool)> completion) {
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    queue_.async([weak, uid = std::move(uid), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        const bool ok = self->startOnQueue(uid);
        Queue::main().async([weak, ok, completion] {
            auto self = weak.lock();
            if (!self) return;
            ok ? self->beginWatch() : self->markDead();
            if (completion) completion(ok);
        });
    });
}

void AudioMonitor::stop() {
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    Queue::main().async([weak] {
        if (auto self = weak.lock()) {
            self->desired_ = false;
            self->endWatch();
        }
    });
    queue_.async([weak] {
        if (auto self = weak.lock()) self->stopOnQueue();
    });
}

bool AudioMonitor::startOnQueue(const std::optional<std::string>& uid) {
    stopOnQueue();
    const std::string label = uid ? *uid : std::string("default");
    auto session = system_->makeSession();
    if (!session) {
        Log::write("monitor: no capture device for " + label);
        return false;
    }
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    std::string error;
    const bool ok = session->start(uid, sampleQueue_, [weak](const AudioBuffer& b) {
        if (auto self = weak.lock()) self->buffer(b);
    }, error);
    if (!ok) {
        if (session->noDevice())
            Log::write("monitor: no capture device for " + label);
        else
            Log::write("monitor: session did not start for " + label + ": " + error);
        return false;
    }
    session->setOnInterrupted([weak](const std::string& reason) {
        Queue::main().async([weak, reason] {
            auto self = weak.lock();
            if (!self) return;
            if (reason == "capture device disconnected")
                self->rearmWatch(reason);
            else
                self->rearmWatch("session runtime error (" + reason + ")");
        });
    });
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        session_ = std::move(session);
    }
    return true;
}

void AudioMonitor::closeSession() {
    std::unique_ptr<AudioCaptureSession> session;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        session = std::move(session_);
    }
    if (session) {
        session->setOnInterrupted(nullptr);
        session->stop();
    }
}

void AudioMonitor::stopOnQueue() {
    closeSession();
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    Queue::main().async([weak] {
        auto self = weak.lock();
        if (self && self->onLevel) self->onLevel(0);
    });
}

void AudioMonitor::buffer(const AudioBuffer& b) {
    const float value = level(b.channelPowerDb);
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    Queue::main().async([weak, value] {
        auto self = weak.lock();
        if (!self) return;
        self->lastBuffer_ = Clock::now();
        if (self->onLevel) self->onLevel(value);
    });
}

void AudioMonitor::beginWatch() {
    startedAt_ = Clock::now();
    lastRebuild_ = startedAt_;
    lastBuffer_.reset();
    watching_ = true;
    if (watchdog_) watchdog_->cancel();
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    watchdog_ = Timer::repeating(Queue::main(), watchdogPeriod, [weak] {
        if (auto self = weak.lock()) self->watchdogTick();
    });
}

void AudioMonitor::endWatch() { stopWatch(true); }

void AudioMonitor::markDead() { stopWatch(false); }

void AudioMonitor::stopWatch(bool healthy) {
    watching_ = false;
    if (watchdog_) watchdog_->cancel();
    watchdog_.reset();
    startedAt_.reset();
    lastBuffer_.reset();
    if (healthy_ != healthy) {
        healthy_ = healthy;
        if (onHealth) onHealth(healthy);
    }
}

void AudioMonitor::watchdogTick() {
    if (!watching_ || !startedAt_) return;
    const double now = Clock::now();
    const double anchor = lastBuffer_.value_or(*startedAt_);
    const double limit = lastBuffer_ ? stallLimit : firstBufferLimit;
    const double elapsed = now - anchor;
    const std::string label = currentUID_ ? *currentUID_ : std::string("default");
    if (elapsed > limit && !retried_) {
        retried_ = true;
        watching_ = false;
        Log::write("monitor: no audio from " + label + " " + fmt::format("{:.1f}s", elapsed) +
                   " after start — restarting once");
        startThenWatch(currentUID_, nullptr);
    } else if (elapsed > limit && healthy_) {
        healthy_ = false;
        Log::write("monitor: session live on " + label + " but no buffers after " + fmt::format("{:.1f}s", elapsed) +
                   " — meter dead, no error reported");
        if (onHealth) onHealth(false);
    } else if (elapsed <= limit && !healthy_) {
        healthy_ = true;
        if (onHealth) onHealth(true);
    }
}

void AudioMonitor::rearmWatch(const std::string& reason) {
    if (!desired_ || !watching_) return;
    startedAt_ = Clock::now();
    lastBuffer_.reset();
    retried_ = false;
    Log::write("monitor: " + reason + " — watching for stall");
}

void AudioMonitor::scheduleRestart(const std::string& reason) {
    if (!desired_ || restartPending_) return;
    const double now = Clock::now();
    if (lastRebuild_ && now - *lastRebuild_ < rebuildCooldown) {
        rearmWatch(reason + " (cooldown)");
        return;
    }
    restartPending_ = true;
    watching_ = false;
    Log::write("monitor: " + reason + " — restarting");
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    Queue::main().after(restartDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->restartPending_ = false;
        if (!self->desired_) return;
        self->lastRebuild_ = Clock::now();
        self->start(self->currentUID_, nullptr);
    });
}

void AudioMonitor::installSystemListeners() {
    std::weak_ptr<AudioMonitor> weak = shared_from_this();
    systemWatch_ = system_->watch([weak](AudioSystemEvent event) {
        auto self = weak.lock();
        if (!self) return;
        if (event == AudioSystemEvent::defaultInputChanged) {
            if (!self->currentUID_) self->scheduleRestart("default input changed");
        } else if (!self->healthy_ || !self->hasSession()) {
            self->scheduleRestart("device list changed");
        }
    });
}

std::vector<AudioMonitor::Device> AudioMonitor::inputDevices(const std::shared_ptr<AudioSystem>& system) {
    auto sys = system ? system : AudioSystem::shared();
    std::vector<Device> out;
    for (const auto& d : sys->inputDevices()) out.push_back({d.uid, d.name});
    return out;
}

bool AudioMonitor::isAttached(const std::string& uid, const std::shared_ptr<AudioSystem>& system) {
    auto sys = system ? system : AudioSystem::shared();
    for (const auto& d : sys->inputDevices())
        if (d.uid == uid) return true;
    return false;
}

std::string AudioMonitor::currentDeviceName(const std::shared_ptr<AudioSystem>& system) {
    return currentDeviceName(Settings::micDeviceUID(), system);
}

std::string AudioMonitor::currentDeviceName(const std::optional<std::string>& chosen,
                                            const std::shared_ptr<AudioSystem>& system) {
    auto sys = system ? system : AudioSystem::shared();
    if (chosen)
        for (const auto& d : sys->inputDevices())
            if (d.uid == *chosen) return d.name;
    if (auto def = sys->defaultInput()) return "System Default (" + def->name + ")";
    return "No microphone";
}

}  // namespace lumra
