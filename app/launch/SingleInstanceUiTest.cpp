// The running app's side of the single-instance socket, through real
// sockets: the tool's commands, a second launch's locations, a flood of
// silent connections and a quit with a connection still open.
#include "app/launch/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include "platform/store/Paths.h"
#include "platform/system/InstanceSocket.h"
#include "platform/system/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Runs blocking client work on a thread while this thread serves the socket.
template <typename F>
void whileServing(F&& work) {
    std::atomic<bool> finished{false};
    std::thread client([&] {
        work();
        finished = true;
    });
    pumpUntil([&] { return finished.load(); }, 60);
    client.join();
}

int openFds() {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A raw client: connected (non-blocking), sending only what it is told.
int rawConnect(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The peer closed this connection (EOF or reset).
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

struct Served {
    ScopedHome home;
    InstanceSocket::Place place = InstanceSocket::find();
    std::unique_ptr<SingleInstance> instance = std::make_unique<SingleInstance>();
    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> handed;

    Served() {
        EXPECT_EQ(instance->acquire(), SingleInstance::Lock::held) << instance->problem();
        EXPECT_TRUE(instance->listen([this](std::vector<std::string> where) { handed.push_back(std::move(where)); },
                                     place.socket().string()));
        instance->onCommand([this](const std::string& name) {
            commands.push_back(name);
            return name == "dictate" || name == "hold-start" || name == "hold-stop" || name == "cancel"
                       ? std::string("ok")
                       : std::string("error: unknown command");
        });
    }
};

TEST(SingleInstance, theToolsCommandsArriveAndAreAnsweredFiveTimesEach) {
    Served s;
    const std::vector<std::string> names = {"dictate", "hold-start", "hold-stop", "cancel"};
    std::vector<InstanceSocket::Result> results;
    whileServing([&] {
        for (int round = 0; round < 5; ++round)
            for (auto& name : names) results.push_back(InstanceSocket::command(name, s.place.socket()));
        results.push_back(InstanceSocket::command("reboot", s.place.socket()));
    });
    ASSERT_EQ(results.size(), 21u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(results[i].outcome, InstanceSocket::Outcome::answered) << i << " " << results[i].detail;
        EXPECT_EQ(results[i].answer, "ok") << i;
    }
    EXPECT_EQ(results[20].answer, "error: unknown command");
    ASSERT_EQ(s.commands.size(), 21u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.commands[i], names[i % 4]) << i;
    // A command is not a location: nothing was opened.
    EXPECT_TRUE(s.handed.empty());
    EXPECT_TRUE(pumpUntil([&] { return s.instance->liveConnections() == 0; }));
}

TEST(SingleInstance, theToolSaysWhenLumraIsNotRunningAndActsWhenItIs) {
    const fs::path tool = buildDir() / "bin" / "lumra";
    LUMRA_NEED_BUILT(tool);
    Served s;
    const fs::path err = s.home.path() / "err.txt";
    auto run = [&](const std::string& name) {
        Process::Options o;
        o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", tool.string(), name, err.string()};
        o.stderrToNull = false;
        std::optional<int> status;
        whileServing([&] {
            auto p = Process::spawn(o);
            if (p) status = p->wait(30);
        });
        return status.value_or(-1);
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(run("dictate"), 0) << readFile(err);
    EXPECT_EQ(s.commands, std::vector<std::string>(5, "dictate"));
    EXPECT_EQ(run("hold-start"), 0);
    EXPECT_EQ(run("hold-stop"), 0);
    EXPECT_EQ(run("cancel"), 0);

    s.instance->close();
    EXPECT_EQ(run("dictate"), 3);
    EXPECT_EQ(readFile(err), "lumra: Lumra is not running; start it first\n");
    EXPECT_EQ(s.commands.size(), 8u);
}

TEST(SingleInstance, aSecondLaunchsLocationsArriveWhenItHangsUp) {
    Served s;
    whileServing([&] { SingleInstance::handOver({"/a/one.lumra", "/b/two.lumra"}, s.place.socket().string()); });
    ASSERT_TRUE(pumpUntil([&] { return !s.handed.empty(); }));
    EXPECT_EQ(s.handed[0], (std::vector<std::string>{"/a/one.lumra", "/b/two.lumra"}));
    whileServing([&] { SingleInstance::handOver({}, s.place.socket().string()); });
    ASSERT_TRUE(pumpUntil([&] { return s.handed.size() == 2; }));
    EXPECT_TRUE(s.handed[1].empty()) << "opened again without a location";
    EXPECT_TRUE(s.commands.empty());
}

// Another process of the user opening connection after connection and
// sending nothing: the app holds only a few, closes each at its deadline,
// and answers a real command once they are gone.
TEST(SingleInstance, aFloodOfSilentConnectionsIsBoundedAndEachIsClosedAtItsDeadline) {
    Served s;
    const int before = openFds();
    std::vector<int> clients;
    for (int i = 0; i < 400; ++i)
        if (int fd = rawConnect(s.place.socket()); fd >= 0) {
            clients.push_back(fd);
            if (i % 20 == 0) QCoreApplication::processEvents();
        }
    ASSERT_GT(clients.size(), std::size_t(SingleInstance::maxConnections));
    pumpUntil([&] { return false; }, 0.5);  // let the server take what is queued
    EXPECT_LE(s.instance->liveConnections(), SingleInstance::maxConnections);
    // Beside our own client ends, the server holds at most its cap.
    EXPECT_LE(openFds() - before - int(clients.size()), SingleInstance::maxConnections + 2);

    // Every connection is closed by the app: the extra ones at once, the rest at the deadline.
    EXPECT_TRUE(pumpUntil(
        [&] {
            for (int fd : clients)
                if (!closedByPeer(fd)) return false;
            return true;
        },
        30));
    EXPECT_TRUE(pumpUntil([&] { return s.instance->liveConnections() == 0; }));
    for (int fd : clients) ::close(fd);

    // A half-sent command times out the same way, without running.
    int half = rawConnect(s.place.socket());
    ASSERT_GE(half, 0);
    const std::string partial = InstanceSocket::commandMessage("dictate").substr(0, 16);
    ASSERT_EQ(::send(half, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
    EXPECT_TRUE(pumpUntil([&] { return closedByPeer(half); }, 30));
    ::close(half);

    InstanceSocket::Result result;
    whileServing([&] { result = InstanceSocket::command("dictate", s.place.socket()); });
    EXPECT_EQ(result.answer, "ok") << result.detail;
    EXPECT_EQ(s.commands, std::vector<std::string>{"dictate"});
    EXPECT_TRUE(s.handed.empty()) << "no silent connection opened anything";
}

// A same-user peer holding every connection open, silent or half-way
// through a message: a command and a second launch are still answered.
TEST(SingleInstance, connectionsHeldOpenAtTheCapDoNotStarveACommandOrASecondLaunch) {
    struct Case {
        const char* what;
        std::string says;  // what each held connection sent
    } cases[] = {
        {"silent", ""},
        {"half a command", InstanceSocket::commandMessage("dictate").substr(0, 16)},
    };
    for (auto& c : cases) {
        Served s;
        std::vector<int> held;
        for (int i = 0; i < SingleInstance::maxConnections; ++i) {
            int fd = rawConnect(s.place.socket());
            ASSERT_GE(fd, 0);
            if (!c.says.empty()) ASSERT_EQ(::send(fd, c.says.data(), c.says.size(), MSG_NOSIGNAL), ssize_t(c.says.size()));
            held.push_back(fd);
        }
        ASSERT_TRUE(pumpUntil([&] { return s.instance->liveConnections() == SingleInstance::maxConnections; }))
            << c.what;
        InstanceSocket::Result result;
        whileServing([&] { result = InstanceSocket::command("dictate", s.place.socket()); });
        EXPECT_EQ(result.outcome, InstanceSocket::Outcome::answered) << c.what << ": " << result.detail;
        EXPECT_EQ(result.answer, "ok") << c.what;
        EXPECT_EQ(s.commands, std::vector<std::string>{"dictate"}) << c.what;

        // The cap filled again before the second launch.
        for (int i = 0; i < SingleInstance::maxConnections; ++i) held.push_back(rawConnect(s.place.socket()));
        pumpUntil([&] { return s.instance->liveConnections() == SingleInstance::maxConnections; });
        bool handed = false;
        whileServing([&] { handed = SingleInstance::handOver({"/tmp/some.lumra"}, s.place.socket().string()); });
        EXPECT_TRUE(handed) << c.what;
        EXPECT_TRUE(pumpUntil([&] { return !s.handed.empty(); })) << c.what;
        if (!s.handed.empty()) EXPECT_EQ(s.handed[0], std::vector<std::string>{"/tmp/some.lumra"}) << c.what;
        for (int fd : held)
            if (fd >= 0) ::close(fd);
    }
}

// At quit the handlers reach objects that are already gone; a connection
// still open then must run none of them, whether the app closes the
// instance first or only destroys it.
TEST(SingleInstance, aConnectionOpenAtQuitReachesNothing) {
    for (bool closeFirst : {true, false}) {
        Served s;
        int open = rawConnect(s.place.socket());
        ASSERT_GE(open, 0);
        const std::string partial = "/home/someone/a.lumra";
        ASSERT_EQ(::send(open, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
        ASSERT_TRUE(pumpUntil([&] { return s.instance->liveConnections() == 1; }));
        if (closeFirst) s.instance->close();
        s.instance.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(closedByPeer(open));
        ::close(open);
        EXPECT_TRUE(s.handed.empty()) << "the half-sent location was delivered at quit";
        EXPECT_TRUE(s.commands.empty());
    }
}

TEST(SingleInstance, theLockIsHeldOnceAndRefusedWhenItCannotBeOpened) {
    ScopedHome home;
    auto place = InstanceSocket::find();
    ASSERT_FALSE(place.dir.empty());
    {
        SingleInstance first, second;
        EXPECT_EQ(first.acquire(), SingleInstance::Lock::held);
        EXPECT_EQ(second.acquire(), SingleInstance::Lock::taken);
    }
    struct Row {
        const char* name;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"a link at the lock's name", [&] { fs::create_symlink(home.path() / "elsewhere", place.lock()); }},
        {"a folder at the lock's name", [&] { fs::create_directory(place.lock()); }},
        {"a lock that cannot be opened", [&] {
             writeFile(place.lock(), "");
             ::chmod(place.lock().c_str(), 0);
         }},
    };
    for (auto& row : rows) {
        if (std::string(row.name) == "a lock that cannot be opened" && ::geteuid() == 0) continue;  // root opens it anyway
        std::error_code ec;
        fs::remove_all(place.lock(), ec);
        row.plant();
        SingleInstance instance;
        EXPECT_EQ(instance.acquire(), SingleInstance::Lock::unavailable) << row.name;
        EXPECT_NE(instance.problem().find("cannot be opened"), std::string::npos) << row.name << ": " << instance.problem();
        EXPECT_FALSE(fs::exists(home.path() / "elsewhere")) << row.name;
    }
    std::error_code ec;
    fs::remove_all(place.lock(), ec);
    // No private folder at all: no lock, and nothing runs as if it had one.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime / "lumra", ec);
    writeFile(runtime / "lumra", "x");
    writeFile(Paths::caches() / "instance", "x");
    SingleInstance none;
    EXPECT_EQ(none.acquire(), SingleInstance::Lock::unavailable);
    EXPECT_NE(none.problem().find("no private folder"), std::string::npos) << none.problem();
}

}  // namespace
}  // namespace lumra::testing
