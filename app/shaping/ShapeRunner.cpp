#include "app/shaping/ShapeRunner.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeHooks.h"
#include "platform/store/Json.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Timer.h"
#include "platform/system/HelperCheck.h"
#include "platform/system/Process.h"

namespace lumra {

namespace {

constexpr double restartGap = 60.0;
constexpr double stopGrace = 2.0;

std::mutex previewMutex;
std::optional<bool> previewValue;

void log(const std::string& line) { ShapeHooks::write(line); }

std::string folderName(const std::filesystem::path& p) {
    auto name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    return name;
}

}  // namespace

struct ShapeRunnerHelper {
    std::shared_ptr<Process> process;
    std::filesystem::path directory;
    double started = 0;
    bool ready = false;
    bool stopping = false;
    std::string buffer;
    bool inputOpen = true;  // writer queue only
    std::vector<std::pair<std::string, std::string>> pending;
    std::thread reader;
};

struct Waiting {
    std::shared_ptr<ShapeRunnerHelper> helper;
    std::shared_ptr<Timer> clock;
    ShapeRunner::Answer done;
    bool written = false;  // the request line went to the helper
};

struct ShapeRunner::Impl {
    Config config;
    std::shared_ptr<ShapeRunnerHelper> helper;
    std::optional<std::filesystem::path> wanted;
    bool held = false;
    bool crashed = false;
    bool quitting = false;  // stopped for the quit: never started again
    double lastRestart = -std::numeric_limits<double>::infinity();
    std::map<std::string, Waiting> waiting;
    std::unique_ptr<MemoryPressure> pressure;
    std::vector<std::shared_ptr<ShapeRunnerHelper>> all;  // every launched helper, for joining readers
    Notifications::Observation modelObservation;
    std::vector<std::shared_ptr<Timer>> terminators;

    // Answers a waiting request and forgets it; false when it was already answered.
    bool answer(const std::string& id, std::optional<std::string> text) {
        auto it = waiting.find(id);
        if (it == waiting.end()) return false;
        auto w = std::move(it->second);
        waiting.erase(it);
        if (w.clock) w.clock->cancel();
        if (w.done) w.done(std::move(text));
        return true;
    }
};

namespace {
std::mutex idLock;
std::int64_t lastID = 0;
}  // namespace

// ---- type-wide values

std::string ShapeRunner::helperURL() {
    static const std::string path = ProgramPaths::helper();
    return path;
}

bool ShapeRunner::canRun() {
    {
        std::lock_guard lock(previewMutex);
        if (previewValue) return *previewValue;
    }
    static const bool onThisMachine = HelperCheck::canRun(helperURL());
    return onThisMachine;
}

void ShapeRunner::preview(std::optional<bool> value) {
    std::lock_guard lock(previewMutex);
    previewValue = value;
}

// ---- life

ShapeRunner::ShapeRunner(Config config)
    : queue_("app.lumra.Lumra.shapeRunner"), writer_("app.lumra.Lumra.shapeRunner.write"), impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
}

ShapeRunner::~ShapeRunner() {
    impl_->pressure.reset();
    for (auto& h : impl_->all) {
        if (h->process) h->process->signal(SIGKILL);
        if (h->reader.joinable()) h->reader.join();
    }
}

std::shared_ptr<ShapeRunner> ShapeRunner::make(Config config) {
    std::shared_ptr<ShapeRunner> runner(new ShapeRunner(std::move(config)));
    runner->setUp();
    return runner;
}

ShapeRunner::Config ShapeRunner::appConfig(MemoryPressure::Files pressure) {
    Config c;
    c.helperPath = helperURL();
    c.pressure = [pressure](Queue q, MemoryPressure::Handler h) {
        return MemoryPressure::start(std::move(q), std::move(h), pressure);
    };
    return c;
}

ShapeRunner& ShapeRunner::shared() {
    static std::shared_ptr<ShapeRunner>* runner = [] { return new std::shared_ptr<ShapeRunner>(make(appConfig())); }();
    return **runner;
}

void ShapeRunner::setUp() {
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    if (impl_->config.observeLocalModel) {
        impl_->modelObservation = Notifications::shared().observe(LocalModel::didChange, [weak](const Notification&) {
            if (auto self = weak.lock()) self->sync(false);
        });
    }
    if (impl_->config.pressure) {
        impl_->pressure = impl_->config.pressure(queue_, [weak](MemoryPressure::Level level) {
            if (auto self = weak.lock()) self->relieve(level);
        });
    }
}

void ShapeRunner::sync(bool eager) {
    if (!Queue::onMain()) {
        // Release builds hop to main rather than stopping the program.
        std::weak_ptr<ShapeRunner> weak = shared_from_this();
        Queue::main().async([weak, eager] {
            if (auto self = weak.lock()) self->sync(eager);
        });
        return;
    }
    std::optional<std::filesystem::path> folder;
    if (canRun() && Shape::chosen() == ShapeModel::local) folder = LocalModel::shared().modelDirectory();
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    queue_.async([weak, folder, eager] {
        if (auto self = weak.lock()) self->apply(folder, eager);
    });
}

void ShapeRunner::prewarm(const std::filesystem::path& folder) {
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    queue_.async([weak, folder] {
        if (auto self = weak.lock()) self->apply(folder, true);
    });
}

namespace {

void closeInput(const Queue& writer, const std::shared_ptr<ShapeRunnerHelper>& helper) {
    writer.async([helper] {
        if (!helper->inputOpen) return;
        helper->inputOpen = false;
        helper->process->closeStdin();
    });
}

void writeLine(const Queue& writer, const std::shared_ptr<ShapeRunnerHelper>& helper, std::string line) {
    writer.async([helper, line = std::move(line)] {
        if (!helper->inputOpen) return;
        helper->process->writeAll(line);  // a dead helper fails with EPIPE; its exit ends the request
    });
}

}  // namespace

void ShapeRunner::apply(std::optional<std::filesystem::path> folder, bool eager) {
    auto& s = *impl_;
    s.wanted = folder;
    if (eager) s.held = false;
    auto stop = [&](std::shared_ptr<ShapeRunnerHelper> h, const std::string& why) {
        h->stopping = true;
        s.helper.reset();
        closeInput(writer_, h);
        std::weak_ptr<ShapeRunnerHelper> weakHelper = h;
        auto t = Timer::once(queue_, stopGrace, [weakHelper] {
            if (auto hh = weakHelper.lock())
                if (hh->process->isRunning()) hh->process->signal(SIGTERM);
        });
        std::erase_if(s.terminators, [](auto& timer) { return !timer->isActive(); });
        s.terminators.push_back(t);
        log("shape: wisp-1-mini stopped (" + why + ")");
    };
    if (s.helper && (!folder || s.helper->directory != *folder))
        stop(s.helper, folder ? "for " + folderName(*folder) : std::string("not picked"));
    if (!folder) return;
    if (s.helper) return;
    if (s.held || s.quitting) return;
    {
        std::lock_guard lock(previewMutex);
        if (previewValue) return;
    }
    if (s.crashed) {
        if (Clock::now() - s.lastRestart < restartGap) return;
        s.crashed = false;
        s.lastRestart = Clock::now();
        log("shape: wisp-1-mini restarting");
    }

    // Launch.
    Process::Options o;
    o.argv = {s.config.helperPath, "--model", folder->string()};
    o.pipeStdin = true;
    o.pipeStdout = true;
    o.stderrToNull = true;
    auto helper = std::make_shared<ShapeRunnerHelper>();
    helper->directory = *folder;
    helper->started = Clock::now();
    std::string why;
    auto process = Process::spawn(o, &why);
    if (!process) {
        s.crashed = true;
        log("shape: wisp-1-mini did not start (" + why + ")");
        return;
    }
    helper->process = std::shared_ptr<Process>(std::move(process));
    s.helper = helper;
    s.all.push_back(helper);
    // Forget readers of helpers that are long gone.
    for (auto it = s.all.begin(); it != s.all.end();) {
        if (*it != helper && (*it)->process->exitStatus() && (*it)->reader.joinable()) {
            (*it)->reader.join();
            it = s.all.erase(it);
        } else {
            ++it;
        }
    }
    log("shape: wisp-1-mini starting from " + folderName(*folder));

    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    std::weak_ptr<ShapeRunnerHelper> weakHelper = helper;
    auto proc = helper->process;
    Queue q = queue_;
    helper->reader = std::thread([weak, weakHelper, proc, q] {
        int fd = proc->stdoutFd();
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string bytes(buf, static_cast<std::size_t>(n));
            q.async([weak, weakHelper, bytes = std::move(bytes)] {
                auto self = weak.lock();
                auto h = weakHelper.lock();
                if (self && h) self->received(bytes, h);
            });
        }
        auto status = proc->wait(-1);
        bool bySignal = proc->endedBySignal();
        int number = status.value_or(-1);
        if (bySignal) number -= 128;
        q.async([weak, weakHelper, number, bySignal] {
            auto self = weak.lock();
            auto h = weakHelper.lock();
            if (self && h) self->exited(h, number, bySignal);
        });
    });
}

void ShapeRunner::exited(const std::shared_ptr<ShapeRunnerHelper>& helper, int status, bool bySignal) {
    auto& s = *impl_;
    auto seconds = std::llround(Clock::now() - helper->started);
    for (auto it = s.waiting.begin(); it != s.waiting.end();) {
        if (it->second.helper == helper) {
            auto w = std::move(it->second);
            it = s.waiting.erase(it);
            if (w.clock) w.clock->cancel();
            if (w.done) w.done(std::nullopt);
        } else {
            ++it;
        }
    }
    closeInput(writer_, helper);
    if (helper->stopping) return;
    if (s.helper == helper) s.helper.reset();
    s.crashed = true;
    log(fmt::format("shape: wisp-1-mini exited ({} {}, after {} s); started again when next needed, at most once a minute",
                    bySignal ? "signal" : "status", status, seconds));
}

void ShapeRunner::relieve(MemoryPressure::Level level) {
    auto& s = *impl_;
    if (!s.helper) return;
    s.held = true;
    auto h = s.helper;
    h->stopping = true;
    s.helper.reset();
    closeInput(writer_, h);
    std::weak_ptr<ShapeRunnerHelper> weakHelper = h;
    std::erase_if(s.terminators, [](auto& timer) { return !timer->isActive(); });
    s.terminators.push_back(Timer::once(queue_, stopGrace, [weakHelper] {
        if (auto hh = weakHelper.lock())
            if (hh->process->isRunning()) hh->process->signal(SIGTERM);
    }));
    log(std::string("shape: wisp-1-mini stopped (memory pressure, ") +
        (level == MemoryPressure::Level::critical ? "critical" : "warning") + ")");
}

void ShapeRunner::stopForQuit() {
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    queue_.sync([this] {
        auto& s = *impl_;
        // A take still finishing asks for its shaping after this: it gets
        // its words unshaped rather than a new helper.
        s.quitting = true;
        if (!s.helper) return;
        auto h = s.helper;
        h->stopping = true;
        s.helper.reset();
        closeInput(writer_, h);
        log("shape: wisp-1-mini stopped (quit)");
        if (h->process->isRunning()) h->process->signal(SIGTERM);
    });
}

// ---- requests

std::string ShapeRunner::shape(const std::string& system, const std::string& text, double timeout, Answer done) {
    std::string id;
    {
        std::lock_guard lock(idLock);
        id = std::to_string(++lastID);
    }
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    queue_.async([weak, id, system, text, timeout, done]() mutable {
        auto self = weak.lock();
        if (!self) {
            if (done) done(std::nullopt);
            return;
        }
        self->send(id, system, text, timeout, std::move(done));
    });
    return id;
}

void ShapeRunner::cancel(const std::string& id) {
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    queue_.async([weak, id] {
        if (auto self = weak.lock()) self->giveUp(id);
    });
}

void ShapeRunner::giveUp(const std::string& id) {
    auto& s = *impl_;
    auto it = s.waiting.find(id);
    if (it == s.waiting.end()) return;
    auto helper = it->second.helper;
    const bool written = it->second.written;
    s.answer(id, std::nullopt);
    // The helper stops working on it, so the next request does not wait
    // behind an answer nobody reads; one never written is simply never sent.
    if (written && helper && !helper->stopping) writeLine(writer_, helper, nlohmann::json{{"cancel", id}}.dump() + "\n");
}

void ShapeRunner::send(const std::string& id, const std::string& system, const std::string& text, double timeout,
                       Answer done) {
    auto& s = *impl_;
    if (!s.helper && s.wanted) apply(s.wanted, false);
    if (!s.helper) {
        if (done) done(std::nullopt);
        return;
    }
    std::string line;
    try {
        nlohmann::json request = {{"id", id}, {"system", system}, {"text", text}};
        line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
    } catch (const std::exception&) {
        // Not valid UTF-8, for one: nothing is sent.
        if (done) done(std::nullopt);
        return;
    }
    std::weak_ptr<ShapeRunner> weak = shared_from_this();
    auto clock = Timer::once(
        queue_, timeout > 0 ? timeout : 0,
        [weak, id] {
            if (auto self = weak.lock()) self->giveUp(id);
        },
        0.005);
    s.waiting[id] = Waiting{s.helper, clock, std::move(done), s.helper->ready};
    if (s.helper->ready) writeLine(writer_, s.helper, line);
    else s.helper->pending.emplace_back(id, line);
}

void ShapeRunner::received(const std::string& bytes, const std::shared_ptr<ShapeRunnerHelper>& helper) {
    auto& s = *impl_;
    helper->buffer += bytes;
    std::size_t lf;
    while ((lf = helper->buffer.find('\n')) != std::string::npos) {
        std::string line = helper->buffer.substr(0, lf);
        helper->buffer.erase(0, lf + 1);
        handleLine(line, helper);
    }
    if (helper->buffer.size() > s.config.maxLine) {
        // A line that never ends would take all our memory: treat the helper as crashed.
        helper->buffer.clear();
        helper->buffer.shrink_to_fit();
        log("shape: wisp-1-mini wrote a line past " + std::to_string(s.config.maxLine >> 20) + " MiB");
        helper->process->signal(SIGKILL);
    }
}

void ShapeRunner::handleLine(const std::string& line, const std::shared_ptr<ShapeRunnerHelper>& helper) {
    auto& s = *impl_;
    auto parsed = Json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    const nlohmann::json& j = *parsed;
    auto name = folderName(helper->directory);
    if (auto it = j.find("ready"); it != j.end() && it->is_boolean()) {
        if (it->get<bool>()) {
            helper->ready = true;
            auto whole = [&](const char* key) -> long long {
                auto v = j.find(key);
                if (v == j.end() || !(v->is_number_integer() || v->is_number_unsigned())) return -1;
                return v->get<long long>();
            };
            log(fmt::format("shape: wisp-1-mini ready, {}, load {} ms, warm {} ms, {} ms from start", name,
                            whole("load_ms"), whole("warm_ms"), std::llround((Clock::now() - helper->started) * 1000)));
            auto pending = std::move(helper->pending);
            helper->pending.clear();
            for (auto& [id, requestLine] : pending)
                if (auto w = s.waiting.find(id); w != s.waiting.end()) {
                    w->second.written = true;
                    writeLine(writer_, helper, requestLine);
                }
        } else {
            log("shape: wisp-1-mini did not load " + name);
        }
        return;
    }
    auto idIt = j.find("id");
    if (idIt == j.end() || !idIt->is_string()) return;
    std::string id = idIt->get<std::string>();
    if (auto text = j.find("text"); text != j.end() && text->is_string()) {
        // An answer cut at the token limit inside a character arrives with a
        // replacement character at its end: that is no text of the user's.
        std::string answer = text->get<std::string>();
        static constexpr std::string_view replacement = "\xEF\xBF\xBD";
        while (answer.size() >= replacement.size() &&
               answer.compare(answer.size() - replacement.size(), replacement.size(), replacement) == 0)
            answer.resize(answer.size() - replacement.size());
        s.answer(id, answer);
        return;
    }
    std::string reason = "?";
    if (auto e = j.find("error"); e != j.end() && e->is_string()) {
        reason.clear();
        auto cps = e->get<std::string>();
        // Letters only, at most 20 of them.
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(cps);
        int kept = 0;
        icu::UnicodeString out;
        for (int32_t i = 0; i < u.length() && kept < 20;) {
            UChar32 c = u.char32At(i);
            if (U_GET_GC_MASK(c) & U_GC_L_MASK) {
                out.append(c);
                ++kept;
            }
            i += U16_LENGTH(c);
        }
        out.toUTF8String(reason);
    }
    if (!s.waiting.count(id)) return;
    log("shape: wisp-1-mini error " + reason);
    s.answer(id, std::nullopt);
}

ShapeRunner::Status ShapeRunner::status() {
    Status st;
    auto fill = [&] {
        auto& s = *impl_;
        st.running = s.helper != nullptr;
        st.ready = s.helper && s.helper->ready;
        st.held = s.held;
        st.crashed = s.crashed;
        st.pid = s.helper ? s.helper->process->pid() : -1;
        st.waiting = s.waiting.size();
    };
    if (queue_.isCurrent()) fill();
    else queue_.sync(fill);
    return st;
}

}  // namespace lumra
