// The clipboard through data control: the selection of the seat is read and
// set without any surface of ours having the focus. Listeners run on the
// connection's thread; reading an offer's bytes happens on the caller's
// thread (the offering app writes them), and what our own source offers is
// written by one serving thread of the board's, so neither side waits on
// the other.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include <wayland-protocols/wlr-data-control-unstable-v1-client.h>

namespace lumra::wayland {

namespace {

using desktop::ClipItem;
using desktop::ClipRead;
using desktop::Pasteboard;

// Types that only serve the X selection protocol or a toolkit's own use.
bool internalType(const std::string& t) {
    return t.rfind("application/x-qt-", 0) == 0 || t == "TARGETS" || t == "MULTIPLE" || t == "TIMESTAMP" ||
           t == "SAVE_TARGETS";
}

const char* const textTypes[] = {Pasteboard::textType, "text/plain", "UTF8_STRING", "TEXT", "STRING"};

bool isTextType(const std::string& t) {
    for (const char* x : textTypes)
        if (t == x) return true;
    return false;
}

// Reads a pipe to its end; none when the writer neither finishes nor writes
// for `quiet` (an owner that never answers) or it grows past `limit` (then
// `over` is set).
std::optional<std::string> drain(int fd, std::chrono::milliseconds quiet, std::size_t limit = 256u << 20,
                                 bool* over = nullptr) {
    std::string out;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(quiet.count()));
        if (r <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            if (over) *over = true;
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Writes what our selection offers to the pipes readers hand us, all on one
// thread: each pipe is non-blocking and is closed once written, once its
// reader closed its end, or when the reader took nothing for `quiet` (or the
// whole write ran past `total`), so a reader that never reads holds no
// thread and no pipe. SIGPIPE is blocked on that thread: a reader gone early
// is an EPIPE, never the end of the program.
class PipeFeeder {
public:
    PipeFeeder(std::chrono::milliseconds quiet, std::chrono::milliseconds total) : quiet_(quiet), total_(total) {}
    ~PipeFeeder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        for (auto& j : jobs_) ::close(j.fd);
        for (auto& j : incoming_) ::close(j.fd);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    // Takes the descriptor: it is closed here whatever happens.
    void feed(int fd, std::string bytes) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            ::close(fd);
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_ || !startLocked()) {
            ::close(fd);
            return;
        }
        const auto now = Clock::now();
        incoming_.push_back({fd, std::move(bytes), 0, now, now});
        wakeLocked();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        int fd;
        std::string bytes;
        std::size_t at;
        Clock::time_point began, lastProgress;
    };

    bool startLocked() {
        if (thread_.joinable()) return true;
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_[0] = wake_[1] = -1;
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void wake() {
        std::lock_guard lock(mutex_);
        wakeLocked();
    }
    void wakeLocked() {
        if (wake_[1] >= 0) {
            const char one = 1;
            (void)!::write(wake_[1], &one, 1);
        }
    }

    void run() {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                for (auto& j : incoming_) jobs_.push_back(std::move(j));
                incoming_.clear();
            }
            const auto now = Clock::now();
            // Whatever can be written now is; what is done or overdue is closed.
            for (auto it = jobs_.begin(); it != jobs_.end();) {
                bool done = false;
                while (it->at < it->bytes.size()) {
                    const ssize_t n = ::write(it->fd, it->bytes.data() + it->at, it->bytes.size() - it->at);
                    if (n > 0) {
                        it->at += static_cast<std::size_t>(n);
                        it->lastProgress = now;
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && errno == EAGAIN) break;
                    // The reader went (EPIPE: the signal it raised stays
                    // blocked here and is taken back) or the pipe failed.
                    if (n < 0 && errno == EPIPE) {
                        const timespec none{0, 0};
                        sigtimedwait(&pipeSignal, nullptr, &none);
                    }
                    done = true;
                    break;
                }
                if (it->at >= it->bytes.size()) done = true;
                if (!done && (now - it->lastProgress >= quiet_ || now - it->began >= total_)) done = true;
                if (done) {
                    ::close(it->fd);
                    it = jobs_.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
            auto next = Clock::time_point::max();
            for (const auto& j : jobs_) {
                fds.push_back({j.fd, POLLOUT, 0});
                next = std::min({next, j.lastProgress + quiet_, j.began + total_});
            }
            int timeout = -1;
            if (next != Clock::time_point::max())
                timeout = static_cast<int>(std::max<long long>(
                    1, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
            ::poll(fds.data(), fds.size(), timeout);
            char drained[64];
            while (::read(wake_[0], drained, sizeof drained) > 0) {
            }
        }
    }

    const std::chrono::milliseconds quiet_, total_;
    std::mutex mutex_;
    std::vector<Job> incoming_;  // under mutex_
    bool stopping_ = false;      // under mutex_
    std::vector<Job> jobs_;      // the serving thread's
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

class DataControlBoard : public Pasteboard {
public:
    DataControlBoard(std::shared_ptr<Connection> c, zwlr_data_control_manager_v1* m)
        : conn_(std::move(c)), manager_(m) {}

    ~DataControlBoard() override {
        conn_->call([this] {
            for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
            offers_.clear();
            for (auto& [source, bytes] : sources_) zwlr_data_control_source_v1_destroy(source);
            sources_.clear();
            if (device_) zwlr_data_control_device_v1_destroy(device_);
            zwlr_data_control_manager_v1_destroy(manager_);
        });
    }

    // On the connection's thread.
    bool start() {
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, conn_->seat());
        zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
        return conn_->roundtrip() && !finished_;
    }

    long changeCount() override { return count_.load(); }

    ClipRead read() override {
        ClipRead out;
        auto types = currentTypes();
        if (!types) return out;
        // The text once, from its best name: a restore offers it under the
        // others again, so reading each would only hold more copies.
        std::string textFrom;
        for (const char* t : textTypes)
            if (types->count(t)) {
                textFrom = t;
                break;
            }
        ClipItem item;
        int listed = 0;
        for (const auto& t : *types) {
            if (internalType(t) || (isTextType(t) && t != textFrom)) continue;
            ++listed;
            bool over = false;
            auto bytes = receive(t, Pasteboard::maxSavedBytes, &over);
            if (!bytes) {
                ++(over ? out.oversizedTypes : out.unreadableTypes);
                continue;
            }
            item.types.emplace_back(t, std::move(*bytes));
        }
        if (listed > 0 && item.types.empty()) out.unreadableItem = true;
        if (listed > 0 || !item.types.empty()) out.items.push_back(std::move(item));
        return out;
    }

    std::optional<long> write(const std::vector<ClipItem>& items) override {
        // The selection holds one item: the first one's types, with the
        // text's other names offered too, as toolkits ask for them.
        std::map<std::string, std::string> bytes;
        std::optional<std::string> text;
        if (!items.empty()) {
            for (const auto& [type, data] : items.front().types) {
                bytes[type] = data;
                if (!text && isTextType(type)) text = data;
            }
            if (text)
                for (const char* t : textTypes) bytes.try_emplace(t, *text);
        }
        bool took = false;
        conn_->call([&] {
            if (conn_->broken() || finished_) return;
            zwlr_data_control_source_v1* source = nullptr;
            if (!bytes.empty()) {
                source = zwlr_data_control_manager_v1_create_data_source(manager_);
                zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
                for (const auto& [type, data] : bytes) zwlr_data_control_source_v1_offer(source, type.c_str());
                sources_[source] = bytes;
            }
            echoes_ = 1;
            zwlr_data_control_device_v1_set_selection(device_, source);
            const bool answered = conn_->roundtrip();
            // A compositor that does not echo our own selection must not
            // hide the next change of someone else's.
            echoes_ = 0;
            if (!answered) return;
            // Ours when it was not cancelled right away (someone else's
            // selection came after it).
            took = !source || sources_.count(source) > 0;
            ++count_;
        });
        if (!took) return std::nullopt;
        const long after = count_.load();
        // Took: the selection now serves what we wrote.
        if (text && this->text() != text) return std::nullopt;
        if (count_.load() != after) return std::nullopt;
        return after;
    }

    std::optional<std::string> text() override {
        auto types = currentTypes();
        if (!types) return std::nullopt;
        for (const char* t : textTypes)
            if (types->count(t)) return receive(t);
        return std::nullopt;
    }

private:
    std::optional<std::set<std::string>> currentTypes() {
        std::optional<std::set<std::string>> out;
        conn_->call([&] {
            if (!selection_) return;
            auto it = offers_.find(selection_);
            if (it != offers_.end()) out = it->second;
        });
        return out;
    }

    std::optional<std::string> receive(const std::string& type, std::size_t limit = 256u << 20,
                                       bool* over = nullptr) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        bool asked = false;
        conn_->call([&] {
            if (!selection_ || conn_->broken()) return;
            zwlr_data_control_offer_v1_receive(selection_, type.c_str(), fds[1]);
            wl_display_flush(conn_->display());
            asked = true;
        });
        ::close(fds[1]);
        std::optional<std::string> out;
        if (asked) out = drain(fds[0], std::chrono::milliseconds(1000), limit, over);
        ::close(fds[0]);
        return out;
    }

    // ---- listeners, on the connection's thread ----

    static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControlBoard*>(data);
        self->offers_[offer] = {};
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
    }
    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControlBoard*>(data);
        if (self->selection_ && self->selection_ != offer) self->dropOffer(self->selection_);
        self->selection_ = offer;
        // Our own selection coming back is counted by the write.
        if (self->echoes_ > 0) --self->echoes_;
        else ++self->count_;
    }
    static void onFinished(void* data, zwlr_data_control_device_v1*) {
        static_cast<DataControlBoard*>(data)->finished_ = true;
    }
    static void onPrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        if (offer) static_cast<DataControlBoard*>(data)->dropOffer(offer);
    }
    static void onOffer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<DataControlBoard*>(data);
        auto it = self->offers_.find(offer);
        if (it != self->offers_.end()) it->second.insert(type);
    }
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
        auto* self = static_cast<DataControlBoard*>(data);
        auto it = self->sources_.find(source);
        std::string bytes;
        if (it != self->sources_.end()) {
            auto t = it->second.find(type);
            if (t != it->second.end()) bytes = t->second;
        }
        self->feeder_.feed(fd, std::move(bytes));
    }
    static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<DataControlBoard*>(data);
        self->sources_.erase(source);
        zwlr_data_control_source_v1_destroy(source);
    }

    void dropOffer(zwlr_data_control_offer_v1* offer) {
        if (offers_.erase(offer)) zwlr_data_control_offer_v1_destroy(offer);
        if (selection_ == offer) selection_ = nullptr;
    }

    static constexpr zwlr_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished,
                                                                             onPrimary};
    static constexpr zwlr_data_control_offer_v1_listener offerListener = {onOffer};
    static constexpr zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};

    std::shared_ptr<Connection> conn_;
    zwlr_data_control_manager_v1* manager_;
    zwlr_data_control_device_v1* device_ = nullptr;
    // The connection's thread only:
    std::map<zwlr_data_control_offer_v1*, std::set<std::string>> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::map<zwlr_data_control_source_v1*, std::map<std::string, std::string>> sources_;
    int echoes_ = 0;
    bool finished_ = false;
    std::atomic<long> count_{0};
    // A reader gets 5 s without taking anything, and a minute in all.
    PipeFeeder feeder_{std::chrono::seconds(5), std::chrono::seconds(60)};
};

}  // namespace

std::shared_ptr<desktop::Pasteboard> dataControl(const std::shared_ptr<Connection>& c) {
    if (!c || !c->seat() || !c->offers(zwlr_data_control_manager_v1_interface.name)) return nullptr;
    std::shared_ptr<DataControlBoard> board;
    c->call([&] {
        auto* manager =
            static_cast<zwlr_data_control_manager_v1*>(c->bind(&zwlr_data_control_manager_v1_interface, 2));
        if (!manager) return;
        board = Connection::owned(new DataControlBoard(c, manager), c);
        if (!board->start()) board.reset();
    });
    return board;
}

}  // namespace lumra::wayland
