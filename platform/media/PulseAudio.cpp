// The PulseAudio backend of AudioSystem (PipeWire serves the same protocol).

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/media/AudioCapture.h"

namespace lumra {

namespace {

constexpr double kConnectTimeout = 3.0;

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One connection to the server on its own threaded main loop.
class Connection {
public:
    ~Connection() { close(); }

    bool open(const char* name, std::string& error) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            error = "no main loop";
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
        pa_context_set_state_callback(
            ctx_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            loop_);
        const bool connecting = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        pa_threaded_mainloop_unlock(loop_);
        if (!connecting || pa_threaded_mainloop_start(loop_) < 0) {
            error = "no sound server";
            close();
            return false;
        }
        // Bounded wait: a stuck server must not hang the caller.
        const double deadline = steady() + kConnectTimeout;
        while (true) {
            pa_threaded_mainloop_lock(loop_);
            const pa_context_state_t state = pa_context_get_state(ctx_);
            pa_threaded_mainloop_unlock(loop_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state) || steady() > deadline) {
                error = "no sound server";
                close();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void close() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    bool good() {
        if (!loop_) return false;
        pa_threaded_mainloop_lock(loop_);
        const bool ok = ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // Runs an operation made under the lock and waits for it (the lock is held).
    void await(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* ctx() const { return ctx_; }

    static double steady() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::vector<AudioDevice> devices;
    std::vector<bool> monitors;
};

void collectSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<SourceQuery*>(user);
    if (eol || !info) {
        pa_threaded_mainloop_signal(q->loop, 0);
        return;
    }
    q->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
    q->monitors.push_back(info->monitor_of_sink != PA_INVALID_INDEX);
}

struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::string defaultSource;
};

bool isMonitor(const AudioDevice& d, bool monitorOfSink) { return monitorOfSink || endsWith(d.uid, ".monitor"); }

// Queries under the connection's lock.
std::vector<std::pair<AudioDevice, bool>> listSources(Connection& c) {
    SourceQuery q{c.loop(), {}, {}};
    c.await(pa_context_get_source_info_list(c.ctx(), collectSource, &q));
    std::vector<std::pair<AudioDevice, bool>> out;
    for (std::size_t i = 0; i < q.devices.size(); ++i) out.emplace_back(q.devices[i], q.monitors[i]);
    return out;
}

std::string defaultSourceName(Connection& c) {
    ServerQuery q{c.loop(), {}};
    c.await(pa_context_get_server_info(
        c.ctx(),
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* q = static_cast<ServerQuery*>(user);
            if (info && info->default_source_name) q->defaultSource = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q));
    return q.defaultSource;
}

// ------------------------------------------------------------------ session

class PulseSession final : public AudioCaptureSession {
public:
    ~PulseSession() override { stop(); }

    bool start(const std::optional<std::string>& deviceUID, Queue queue, Sink sink, std::string& error,
               const Options& options) override {
        stop();
        noDevice_ = false;
        if (!conn_.open("Lumra capture", error)) {
            noDevice_ = true;  // without a sound server there is no microphone to open
            return false;
        }
        options_ = options;
        queue_ = std::make_unique<Queue>(queue);
        sink_ = std::move(sink);
        alive_ = std::make_shared<std::atomic<bool>>(true);
        anchored_ = false;
        const bool chosen = deviceUID && !deviceUID->empty();

        pa_threaded_mainloop_lock(conn_.loop());
        std::string device = chosen ? *deviceUID : defaultSourceName(conn_);
        bool found = false;
        for (auto& [d, monitor] : listSources(conn_))
            // The monitor of an output is what the server falls back to when it
            // has no microphone: recording it would take the desktop's sound.
            if (d.uid == device && !isMonitor(d, monitor)) {
                found = true;
                name_ = d.name;
            }
        if (!found) {
            pa_threaded_mainloop_unlock(conn_.loop());
            error = "no capture device for " + (chosen ? *deviceUID : std::string("default"));
            noDevice_ = true;
            conn_.close();
            return false;
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(options.sampleRate),
                            static_cast<uint8_t>(options.channels)};
        stream_ = pa_stream_new(conn_.ctx(), "Dictation", &spec, nullptr);
        if (!stream_) {
            pa_threaded_mainloop_unlock(conn_.loop());
            error = "the sound server refused the stream";
            conn_.close();
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseSession::onState, this);
        pa_stream_set_read_callback(stream_, &PulseSession::onRead, this);
        pa_stream_set_overflow_callback(stream_, &PulseSession::onOverflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(options.sampleRate * options.fragmentSeconds) * 4u *
                        static_cast<uint32_t>(options.channels);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // A chosen device is not swapped for another behind our back: its loss
        // ends the stream, and the engine hears of it.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                          (chosen ? PA_STREAM_DONT_MOVE : 0));
        if (pa_stream_connect_record(stream_, device.c_str(), &attr, flags) < 0) {
            pa_threaded_mainloop_unlock(conn_.loop());
            error = "the sound server refused the stream";
            stop();
            return false;
        }
        pa_threaded_mainloop_unlock(conn_.loop());

        const double deadline = Connection::steady() + kConnectTimeout;
        while (true) {
            pa_threaded_mainloop_lock(conn_.loop());
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            pa_threaded_mainloop_unlock(conn_.loop());
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state) || Connection::steady() > deadline) {
                error = "the capture stream did not start on " + device;
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        running_ = true;
        return true;
    }

    void stop() override {
        running_ = false;
        if (alive_) alive_->store(false);
        if (conn_.loop()) {
            pa_threaded_mainloop_lock(conn_.loop());
            if (stream_) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            pa_threaded_mainloop_unlock(conn_.loop());
        }
        conn_.close();
    }

    bool isRunning() const override { return running_; }
    bool noDevice() const override { return noDevice_; }
    std::string deviceName() const override { return name_; }
    void setOnInterrupted(std::function<void(const std::string&)> handler) override {
        std::lock_guard<std::mutex> lock(handlerLock_);
        onInterrupted_ = std::move(handler);
    }

private:
    static void onState(pa_stream* s, void* user) {
        auto* self = static_cast<PulseSession*>(user);
        pa_threaded_mainloop_signal(self->conn_.loop(), 0);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (self->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->running_ = false;
            const int err = pa_context_errno(self->conn_.ctx());
            self->interrupted(err == PA_ERR_NOENTITY || err == PA_ERR_KILLED || state == PA_STREAM_TERMINATED
                                  ? std::string("capture device disconnected")
                                  : std::string("stream failed: ") + pa_strerror(err));
        }
    }

    static void onOverflow(pa_stream*, void* user) {
        // Audio was lost: the next buffer gets a fresh timestamp, so the gap shows.
        static_cast<PulseSession*>(user)->anchored_ = false;
    }

    static void onRead(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<PulseSession*>(user);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) return;
            if (data)
                self->deliver(static_cast<const float*>(data), bytes / sizeof(float));
            else
                self->anchored_ = false;  // a hole in the stream
            pa_stream_drop(s);
        }
    }

    void deliver(const float* samples, std::size_t count) {
        const int channels = options_.channels;
        const double rate = options_.sampleRate;
        auto buffer = std::make_shared<AudioBuffer>();
        buffer->format = PcmFormat{rate, channels};
        buffer->samples.assign(samples, samples + count - count % static_cast<std::size_t>(channels));
        const auto frames = buffer->frames();
        if (frames <= 0) return;
        // Buffers are stamped from one running sample count on the monotonic
        // clock, so consecutive buffers join exactly; the count is re-anchored
        // to the clock when audio was lost or drifted away from it.
        const double arrived = Clock::now() - static_cast<double>(frames) / rate;
        if (!anchored_ || std::fabs(arrived - (anchor_ + static_cast<double>(count_) / rate)) > 0.2) {
            anchor_ = arrived;
            count_ = 0;
            anchored_ = true;
        }
        buffer->time = anchor_ + static_cast<double>(count_) / rate;
        count_ += frames;
        buffer->measurePower();
        auto alive = alive_;
        auto sink = sink_;
        queue_->async([alive, sink, buffer] {
            if (alive->load() && sink) sink(*buffer);
        });
    }

    void interrupted(const std::string& reason) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> lock(handlerLock_);
            handler = onInterrupted_;
        }
        if (handler) handler(reason);
    }

    Connection conn_;
    pa_stream* stream_ = nullptr;
    Options options_;
    std::unique_ptr<Queue> queue_;
    Sink sink_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::atomic<bool> running_{false};
    bool noDevice_ = false;
    std::string name_;
    std::mutex handlerLock_;
    std::function<void(const std::string&)> onInterrupted_;
    // Read callback only (the main loop thread).
    bool anchored_ = false;
    double anchor_ = 0;
    std::int64_t count_ = 0;
};

// ------------------------------------------------------------------ system

class PulseSystem final : public AudioSystem, public std::enable_shared_from_this<PulseSystem> {
public:
    std::vector<AudioDevice> inputDevices() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connect()) return {};
        pa_threaded_mainloop_lock(conn_->loop());
        auto sources = listSources(*conn_);
        pa_threaded_mainloop_unlock(conn_->loop());
        std::vector<AudioDevice> out;
        for (auto& [d, monitor] : sources)
            if (!isMonitor(d, monitor)) out.push_back(d);
        return out;
    }

    std::optional<AudioDevice> defaultInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connect()) return std::nullopt;
        pa_threaded_mainloop_lock(conn_->loop());
        const std::string name = defaultSourceName(*conn_);
        auto sources = listSources(*conn_);
        pa_threaded_mainloop_unlock(conn_->loop());
        for (auto& [d, monitor] : sources)
            if (d.uid == name && !isMonitor(d, monitor)) return d;
        return std::nullopt;
    }

    std::unique_ptr<AudioCaptureSession> makeSession() override { return std::make_unique<PulseSession>(); }

    class PulseWatch final : public Watch {
    public:
        ~PulseWatch() override {
            alive->store(false);
            conn.close();
        }
        Connection conn;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
        std::function<void(AudioSystemEvent)> handler;
        std::string lastDefault;
    };

    std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)> handler) override {
        auto w = std::make_unique<PulseWatch>();
        w->handler = std::move(handler);
        std::string error;
        if (!w->conn.open("Lumra devices", error)) return w;  // no server: a watch that never fires
        pa_threaded_mainloop_lock(w->conn.loop());
        w->lastDefault = defaultSourceName(w->conn);
        pa_context_set_subscribe_callback(
            w->conn.ctx(),
            [](pa_context* ctx, pa_subscription_event_type_t type, uint32_t, void* user) {
                auto* w = static_cast<PulseWatch*>(user);
                const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                auto post = [w](AudioSystemEvent e) {
                    auto alive = w->alive;
                    auto handler = w->handler;
                    Queue::main().async([alive, handler, e] {
                        if (alive->load() && handler) handler(e);
                    });
                };
                if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
                    post(AudioSystemEvent::deviceListChanged);
                } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
                    // Server changes include more than the default input: compare.
                    pa_operation_unref(pa_context_get_server_info(
                        ctx,
                        [](pa_context*, const pa_server_info* info, void* user) {
                            auto* w = static_cast<PulseWatch*>(user);
                            const std::string now = info && info->default_source_name ? info->default_source_name : "";
                            if (now == w->lastDefault) return;
                            w->lastDefault = now;
                            auto alive = w->alive;
                            auto handler = w->handler;
                            Queue::main().async([alive, handler] {
                                if (alive->load() && handler) handler(AudioSystemEvent::defaultInputChanged);
                            });
                        },
                        w));
                }
            },
            w.get());
        pa_operation* op = pa_context_subscribe(
            w->conn.ctx(), static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(w->conn.loop());
        return w;
    }

private:
    bool connect() {
        if (conn_ && conn_->good()) return true;
        conn_ = std::make_unique<Connection>();
        std::string error;
        if (conn_->open("Lumra devices", error)) return true;
        conn_.reset();
        return false;
    }

    std::mutex mutex_;
    std::unique_ptr<Connection> conn_;
};

std::mutex& sharedLock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<AudioSystem>& sharedSystem() {
    static std::shared_ptr<AudioSystem> s;
    return s;
}

}  // namespace

std::shared_ptr<AudioSystem> AudioSystem::pulse() { return std::make_shared<PulseSystem>(); }

std::shared_ptr<AudioSystem> AudioSystem::shared() {
    std::lock_guard<std::mutex> lock(sharedLock());
    if (!sharedSystem()) sharedSystem() = pulse();
    return sharedSystem();
}

void AudioSystem::setShared(std::shared_ptr<AudioSystem> system) {
    std::lock_guard<std::mutex> lock(sharedLock());
    sharedSystem() = std::move(system);
}

}  // namespace lumra
