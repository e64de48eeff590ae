#pragma once
// Microphone capture: the input devices, the default input, change events, and
// a capture session delivering float32 mono 48000 Hz buffers stamped on the
// monotonic clock. The real backend speaks the PulseAudio protocol (also served
// by PipeWire); tests implement AudioSystem/AudioCaptureSession with scripted
// sample sources.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/media/AudioBuffer.h"

namespace lumra {

struct AudioDevice {
    std::string uid;   // the source name; stored as the "micDeviceUID" setting
    std::string name;  // human-readable description
    bool operator==(const AudioDevice& o) const { return uid == o.uid && name == o.name; }
};

enum class AudioSystemEvent {
    defaultInputChanged,
    deviceListChanged,
};

// One running capture of one input. Not copyable; stop() is idempotent and is
// also run by the destructor.
class AudioCaptureSession {
public:
    using Sink = std::function<void(const AudioBuffer&)>;
    struct Options {
        double sampleRate = 48000;
        int channels = 1;
        double fragmentSeconds = 0.02;  // small fragments so buffers arrive in real time
    };

    virtual ~AudioCaptureSession() = default;

    // Starts capturing deviceUID (nullopt or empty = the default input). Every
    // buffer is handed to sink on `queue`, in order. Returns false with a short
    // reason when the device is missing or the server refuses the stream.
    virtual bool start(const std::optional<std::string>& deviceUID, Queue queue, Sink sink, std::string& error,
                       const Options& options) = 0;
    bool start(const std::optional<std::string>& deviceUID, Queue queue, Sink sink, std::string& error) {
        return start(deviceUID, std::move(queue), std::move(sink), error, Options{});
    }
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // After a start() that failed: whether it failed because there was no
    // microphone to open (no sound server, no default input, the chosen one
    // gone, or only the monitor of an output), rather than for another reason.
    virtual bool noDevice() const { return false; }
    // The description of the device actually opened (empty before start()).
    virtual std::string deviceName() const = 0;
    // Called (on the session's own thread) when the stream fails or its device
    // goes away while running: "capture device disconnected", "stream failed: …".
    virtual void setOnInterrupted(std::function<void(const std::string& reason)> handler) = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // Input devices in discovery order, without the ".monitor" sources of outputs.
    virtual std::vector<AudioDevice> inputDevices() = 0;
    // The default input, when the server has one that is a microphone (a
    // monitor of an output, the server's fallback without one, is none).
    virtual std::optional<AudioDevice> defaultInput() = 0;
    virtual std::unique_ptr<AudioCaptureSession> makeSession() = 0;

    // Device and default changes. The handler runs on the main queue until the
    // returned token is dropped.
    class Watch {
    public:
        virtual ~Watch() = default;
    };
    virtual std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)> handler) = 0;

    // The process-wide system: the PulseAudio backend unless replaced (tests,
    // or the app wiring another one).
    static std::shared_ptr<AudioSystem> shared();
    static void setShared(std::shared_ptr<AudioSystem> system);
    // A fresh PulseAudio backend (connects lazily; its calls fail cleanly
    // when no server is reachable).
    static std::shared_ptr<AudioSystem> pulse();
};

}  // namespace lumra
