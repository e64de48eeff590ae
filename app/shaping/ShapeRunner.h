#pragma once
// Supervises the local shaping helper lumra-shape: at most one child for the
// model folder shaping wants; requests wait for its ready line, answers are
// matched by id, and one given up is given up by the helper too; an unexpected exit restarts it only when next needed and at
// most once a minute; memory pressure stops it until the next eager start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/system/MemoryPressure.h"

namespace lumra {

struct ShapeRunnerHelper;

class ShapeRunner : public std::enable_shared_from_this<ShapeRunner> {
public:
    using Answer = std::function<void(std::optional<std::string>)>;

    struct Config {
        std::string helperPath;  // the program to launch
        // Installs the memory-pressure watch; nullptr installs none (tests call relieve()).
        std::function<std::unique_ptr<MemoryPressure>(Queue, MemoryPressure::Handler)> pressure;
        // Lines past this many bytes without a line feed stop the helper as a crash.
        std::size_t maxLine = 16u << 20;
        bool observeLocalModel = true;
    };

    // The app's runner's configuration: the installed helper, and the watch
    // on memory pressure as `pressure` reports it.
    static Config appConfig(MemoryPressure::Files pressure = {});
    static ShapeRunner& shared();
    static std::shared_ptr<ShapeRunner> make(Config config);
    ~ShapeRunner();

    // Where the helper lies in the installed layout, and whether it can run here
    // (computed once per process; a preview value overrides it).
    static std::string helperURL();
    static bool canRun();
    static void preview(std::optional<bool> canRun);

    // Main thread: works out the wanted folder and applies it on the runner's queue.
    void sync(bool eager = false);
    // Any thread: brings a helper up for this folder now, lifting a memory-pressure hold.
    void prewarm(const std::filesystem::path& folder);
    // Any thread but the runner's queue: stops the helper ("quit") and ends it at once.
    void stopForQuit();

    // Any thread: the helper's answer text, or nothing on any failure. `done` runs once,
    // on the runner's queue. Returns the request id (for cancel()).
    std::string shape(const std::string& system, const std::string& text, double timeout, Answer done);
    // Ends a waiting request with nothing, and tells the helper to give it up.
    void cancel(const std::string& id);

    // Applies a wanted folder directly (what sync() does once it has worked it out).
    void apply(std::optional<std::filesystem::path> folder, bool eager);
    // A memory-pressure event, as the watch delivers it.
    void relieve(MemoryPressure::Level level);

    // For tests and the pages: whether a helper is current, and its pid.
    struct Status {
        bool running = false;
        bool ready = false;
        bool held = false;
        bool crashed = false;
        int pid = -1;
        std::size_t waiting = 0;
    };
    Status status();

    const Queue& queue() const { return queue_; }

    struct Impl;

private:
    explicit ShapeRunner(Config config);
    void setUp();
    void send(const std::string& id, const std::string& system, const std::string& text, double timeout, Answer done);
    // A request given up (cancelled, or past its timeout): answered with nothing here, stopped there.
    void giveUp(const std::string& id);
    void received(const std::string& bytes, const std::shared_ptr<ShapeRunnerHelper>& helper);
    void handleLine(const std::string& line, const std::shared_ptr<ShapeRunnerHelper>& helper);
    void exited(const std::shared_ptr<ShapeRunnerHelper>& helper, int status, bool bySignal);
    Queue queue_;
    Queue writer_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra
