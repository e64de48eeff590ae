#include "app/shaping/ShapeRunner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Speaks the helper's line protocol; what it does is steered by the model
// folder's "mode" file and by the request texts.
const char* fakeHelper = R"PY(#!/usr/bin/env python3
import json, os, sys, time
model = sys.argv[2]
def path(n): return os.path.join(model, n)
mode = open(path("mode")).read().strip() if os.path.exists(path("mode")) else "normal"
out = sys.stdout
def w(obj):
    out.write(json.dumps(obj) + "\n"); out.flush()
if mode == "fail":
    w({"ready": False, "error": "load: no weights"}); sys.exit(1)
if mode == "flood":
    out.write("x" * 8192); out.flush(); time.sleep(30); sys.exit(0)
if mode == "late":
    for _ in range(4000):
        if os.path.exists(path("go")): break
        time.sleep(0.005)
w({"ready": True, "model": os.path.basename(model), "load_ms": 12, "warm_ms": 3})
held = None
for line in sys.stdin:
    req = json.loads(line)
    if "cancel" in req:
        with open(path("received"), "a") as f: f.write("cancel " + req["cancel"] + "\n")
        continue
    with open(path("received"), "a") as f: f.write(req["id"] + "\n")
    t, i = req["text"], req["id"]
    if t == "EXIT": sys.exit(3)
    if t == "ERROR": w({"id": i, "error": "gen erate 42!"}); continue
    if t == "ERRNONE": w({"id": i}); continue
    if t == "NUMID": w({"id": 7, "text": "x"}); continue
    if t == "EMPTY": w({"id": i, "text": ""}); continue
    if t == "CUT": w({"id": i, "text": "caf\ufffd"}); continue
    if t == "JUNK":
        out.write("[1,2]\nnot json\n{\"ready\": \"yes\", \"id\": \"%s\", \"text\": \"junk ok\"}\n" % i); out.flush(); continue
    if t == "SPLIT":
        s = json.dumps({"id": i, "text": "split ok"}) + "\n"
        out.write(s[:7]); out.flush(); time.sleep(0.02); out.write(s[7:]); out.flush(); continue
    if t == "HOLD": held = i; continue
    w({"id": i, "text": "shaped: " + t + " | " + req["system"]})
    if held: w({"id": held, "text": "held answer"}); held = None
)PY";

class ShapeRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShapeHooks::reset();
        ShapeHooks::shared().log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logs.push_back(line);
        };
        helperPath = dir / "lumra-shape";
        testing::writeFile(helperPath, fakeHelper);
        ::chmod(helperPath.c_str(), 0755);
        folderA = dir / "wisp-1-mini-1";
        folderB = dir / "wisp-1-mini-2";
        fs::create_directories(folderA);
        fs::create_directories(folderB);
    }
    void TearDown() override {
        runner.reset();
        ShapeHooks::reset();
    }

    std::shared_ptr<ShapeRunner> make(std::size_t maxLine = 16u << 20, std::string helper = {}) {
        ShapeRunner::Config c;
        c.helperPath = helper.empty() ? helperPath.string() : helper;
        c.maxLine = maxLine;
        c.observeLocalModel = false;
        runner = ShapeRunner::make(c);
        return runner;
    }

    // Runs the loop until the condition holds; the helper is a real process, so this waits (bounded).
    bool pump(const std::function<bool()>& until) {
        for (int i = 0; i < 4000; ++i) {
            loop.runUntilIdle();
            if (until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    struct Result {
        bool done = false;
        std::optional<std::string> text;
    };
    std::shared_ptr<Result> ask(const std::string& text, double timeout = 30, std::string system = "Shape this dictation.") {
        auto r = std::make_shared<Result>();
        runner->shape(system, text, timeout, [r](std::optional<std::string> t) {
            EXPECT_FALSE(r->done) << "answered twice";
            r->done = true;
            r->text = t;
        });
        return r;
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(logMutex);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    bool loggedPrefix(const std::string& prefix) {
        std::lock_guard lock(logMutex);
        for (auto& l : logs)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> received(const fs::path& folder) {
        std::vector<std::string> ids;
        std::ifstream in(folder / "received");
        for (std::string l; std::getline(in, l);) ids.push_back(l);
        return ids;
    }

    TestLoop loop;
    testing::TempDir dir;
    fs::path helperPath, folderA, folderB;
    std::shared_ptr<ShapeRunner> runner;
    std::mutex logMutex;
    std::vector<std::string> logs;
};

TEST_F(ShapeRunnerTest, AnswersMatchedByIdWhateverTheirOrder) {
    make();
    runner->apply(folderA, false);
    loop.runUntilIdle();
    EXPECT_TRUE(logged("shape: wisp-1-mini starting from wisp-1-mini-1"));
    auto held = ask("HOLD");
    auto plain = ask("hello there", 30, "Sys");
    auto split = ask("SPLIT");
    auto empty = ask("EMPTY");
    auto junk = ask("JUNK");
    auto cut = ask("CUT");
    ASSERT_TRUE(pump([&] { return held->done && plain->done && split->done && empty->done && junk->done && cut->done; }));
    EXPECT_EQ(cut->text, "caf");  // an answer cut inside a character pastes no replacement mark
    EXPECT_EQ(plain->text, "shaped: hello there | Sys");
    EXPECT_EQ(held->text, "held answer");  // answered after a later request
    EXPECT_EQ(split->text, "split ok");
    EXPECT_EQ(empty->text, "");            // an empty text is an answer, not nothing
    EXPECT_EQ(junk->text, "junk ok");      // arrays and non-JSON are skipped; a non-boolean "ready" is no ready line
    EXPECT_TRUE(loggedPrefix("shape: wisp-1-mini ready, wisp-1-mini-1, load 12 ms, warm 3 ms, "));
    EXPECT_EQ(runner->status().waiting, 0u);
}

TEST_F(ShapeRunnerTest, ErrorLinesAndIdsThatAreNotText) {
    make();
    runner->apply(folderA, false);
    auto error = ask("ERROR");
    auto bare = ask("ERRNONE");
    auto numeric = ask("NUMID", 3);
    ASSERT_TRUE(pump([&] { return error->done && bare->done; }));
    EXPECT_EQ(error->text, std::nullopt);
    EXPECT_TRUE(logged("shape: wisp-1-mini error generate"));
    EXPECT_TRUE(logged("shape: wisp-1-mini error ?"));
    EXPECT_FALSE(numeric->done);
    loop.advance(3.1);  // the numeric id matched nothing: the request ends by its timer
    EXPECT_TRUE(numeric->done);
    EXPECT_EQ(numeric->text, std::nullopt);
}

TEST_F(ShapeRunnerTest, RequestsWaitForALateReadyLineAndExpiredOnesAreNeverWritten) {
    testing::writeFile(folderA / "mode", "late");
    make();
    runner->apply(folderA, false);
    auto shortOne = ask("first", 1);
    auto longOne = ask("second", 30);
    loop.runUntilIdle();
    loop.advance(1.5);
    EXPECT_TRUE(shortOne->done);
    EXPECT_EQ(shortOne->text, std::nullopt);
    testing::writeFile(folderA / "go", "");
    ASSERT_TRUE(pump([&] { return longOne->done; }));
    EXPECT_EQ(longOne->text, "shaped: second | Shape this dictation.");
    auto ids = received(folderA);
    ASSERT_EQ(ids.size(), 1u);  // only the live request reached the helper
}

TEST_F(ShapeRunnerTest, FalseReadyLineEndsWaitingRequestsAtTheExit) {
    testing::writeFile(folderA / "mode", "fail");
    make();
    runner->apply(folderA, false);
    auto r = ask("anything");
    ASSERT_TRUE(pump([&] { return r->done; }));
    EXPECT_EQ(r->text, std::nullopt);
    EXPECT_TRUE(logged("shape: wisp-1-mini did not load wisp-1-mini-1"));
    EXPECT_TRUE(loggedPrefix("shape: wisp-1-mini exited (status 1, after "));
}

TEST_F(ShapeRunnerTest, CrashRestartsWhenNeededAtMostOnceAMinute) {
    make();
    runner->apply(folderA, false);
    auto crash = ask("EXIT");
    ASSERT_TRUE(pump([&] { return crash->done; }));
    EXPECT_EQ(crash->text, std::nullopt);
    EXPECT_TRUE(logged("shape: wisp-1-mini exited (status 3, after 0 s); started again when next needed, at most once a minute"));
    EXPECT_FALSE(runner->status().running);

    loop.advance(5);
    auto again = ask("after crash");  // the first restart is never delayed
    ASSERT_TRUE(pump([&] { return again->done; }));
    EXPECT_TRUE(logged("shape: wisp-1-mini restarting"));
    EXPECT_EQ(again->text, "shaped: after crash | Shape this dictation.");

    loop.advance(10);
    auto second = ask("EXIT");
    ASSERT_TRUE(pump([&] { return second->done && !runner->status().running; }));
    auto refused = ask("too soon");
    loop.runUntilIdle();
    EXPECT_TRUE(refused->done);  // nothing at once, nothing launched
    EXPECT_EQ(refused->text, std::nullopt);
    EXPECT_FALSE(runner->status().running);

    loop.advance(50);  // 60 s after the launch that followed the crash
    auto later = ask("a minute on");
    ASSERT_TRUE(pump([&] { return later->done; }));
    EXPECT_EQ(later->text, "shaped: a minute on | Shape this dictation.");
}

TEST_F(ShapeRunnerTest, LaunchFailureCountsAsACrash) {
    make(16u << 20, (dir / "missing-helper").string());
    runner->apply(folderA, false);
    loop.runUntilIdle();
    EXPECT_TRUE(loggedPrefix("shape: wisp-1-mini did not start ("));
    EXPECT_TRUE(runner->status().crashed);
    runner->apply(folderA, false);  // the first relaunch after a crash is allowed…
    loop.runUntilIdle();
    EXPECT_TRUE(logged("shape: wisp-1-mini restarting"));
    logs.clear();
    loop.advance(30);
    runner->apply(folderA, false);  // …the next only a minute after it
    loop.runUntilIdle();
    EXPECT_FALSE(loggedPrefix("shape: wisp-1-mini restarting"));
}

TEST_F(ShapeRunnerTest, AnotherFolderOrNoneStopsTheHelper) {
    make();
    runner->apply(folderA, false);
    auto a = ask("one");
    ASSERT_TRUE(pump([&] { return a->done; }));
    int firstPid = runner->status().pid;
    runner->apply(folderA, false);  // the same folder again changes nothing
    loop.runUntilIdle();
    EXPECT_EQ(runner->status().pid, firstPid);

    runner->apply(folderB, false);
    loop.runUntilIdle();
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (for wisp-1-mini-2)"));
    EXPECT_TRUE(logged("shape: wisp-1-mini starting from wisp-1-mini-2"));
    EXPECT_NE(runner->status().pid, firstPid);
    EXPECT_FALSE(logged("shape: wisp-1-mini restarting"));  // a stop is not a crash

    runner->apply(std::nullopt, false);
    loop.runUntilIdle();
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (not picked)"));
    EXPECT_FALSE(runner->status().running);
    // The stopped helpers leave at the end of their input; nothing is logged as a crash.
    ASSERT_TRUE(pump([&] { return ::kill(firstPid, 0) != 0; }));
    loop.advance(3);
    EXPECT_FALSE(loggedPrefix("shape: wisp-1-mini exited"));
}

// The app's watch, on a pressure file the test writes: a stall of the
// window stops the helper and holds it; the same file without one does not.
TEST_F(ShapeRunnerTest, AStallInThePressureFileStopsTheHelper) {
    const auto file = dir / "memory";
    auto write = [&](long long some) {
        std::ofstream(file.string() + ".next") << "some avg10=0.00 avg60=0.00 avg300=0.00 total=" << some
                                                << "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
        fs::rename(file.string() + ".next", file);
    };
    write(1000);
    auto c = ShapeRunner::appConfig({"", file.string(), 0.05});
    c.helperPath = helperPath.string();
    c.observeLocalModel = false;
    runner = ShapeRunner::make(c);
    runner->apply(folderA, false);
    ASSERT_TRUE(pump([&] { return runner->status().ready; }));
    write(1000 + MemoryPressure::warningStall - 1);
    auto r = ask("still here");
    ASSERT_TRUE(pump([&] { return r->done; }));
    EXPECT_TRUE(runner->status().running);
    write(1000 + 2 * MemoryPressure::warningStall);
    ASSERT_TRUE(pump([&] { return logged("shape: wisp-1-mini stopped (memory pressure, warning)"); }));
    EXPECT_TRUE(runner->status().held);
    EXPECT_FALSE(runner->status().running);
}

TEST_F(ShapeRunnerTest, MemoryPressureHoldsUntilAnEagerStart) {
    make();
    runner->relieve(MemoryPressure::Level::warning);  // no helper: nothing happens, nothing is held
    EXPECT_FALSE(runner->status().held);
    runner->apply(folderA, false);
    loop.runUntilIdle();
    runner->relieve(MemoryPressure::Level::critical);
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (memory pressure, critical)"));
    EXPECT_TRUE(runner->status().held);
    runner->apply(folderA, false);
    auto r = ask("held");
    loop.runUntilIdle();
    EXPECT_TRUE(r->done);
    EXPECT_EQ(r->text, std::nullopt);
    EXPECT_FALSE(runner->status().running);

    runner->prewarm(folderA);  // a take starts
    auto after = ask("released");
    ASSERT_TRUE(pump([&] { return after->done; }));
    EXPECT_EQ(after->text, "shaped: released | Shape this dictation.");
}

TEST_F(ShapeRunnerTest, QuitStopsAndEndsTheHelper) {
    make();
    runner->apply(folderA, false);
    auto a = ask("one");
    ASSERT_TRUE(pump([&] { return a->done; }));
    int pid = runner->status().pid;
    runner->stopForQuit();
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (quit)"));
    EXPECT_FALSE(runner->status().running);
    ASSERT_TRUE(pump([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_FALSE(loggedPrefix("shape: wisp-1-mini exited"));

    // A take still open at the quit asks afterwards: no helper starts again.
    auto late = ask("late");
    ASSERT_TRUE(pump([&] { return late->done; }));
    EXPECT_EQ(late->text, std::nullopt);
    EXPECT_FALSE(runner->status().running);
    std::lock_guard lock(logMutex);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.rfind("shape: wisp-1-mini starting from ", 0) == 0; }),
              1);
}

TEST_F(ShapeRunnerTest, ALineWithoutEndPastTheCapIsACrash) {
    testing::writeFile(folderA / "mode", "flood");
    make(4096);
    runner->apply(folderA, false);
    auto r = ask("anything");
    ASSERT_TRUE(pump([&] { return r->done; }));
    EXPECT_EQ(r->text, std::nullopt);
    ASSERT_TRUE(pump([&] { return loggedPrefix("shape: wisp-1-mini exited (signal 9"); }));
    EXPECT_TRUE(runner->status().crashed);
}

TEST_F(ShapeRunnerTest, NoHelperWantedAnswersNothingAtOnceAndIdsKeepRising) {
    make();
    auto r = ask("nobody");
    loop.runUntilIdle();
    EXPECT_TRUE(r->done);
    EXPECT_EQ(r->text, std::nullopt);
    auto id1 = runner->shape("s", "t", 1, [](auto) {});
    auto id2 = runner->shape("s", "t", 1, [](auto) {});
    EXPECT_EQ(std::stoll(id2), std::stoll(id1) + 1);
    loop.runAll(5);
}

TEST_F(ShapeRunnerTest, ARequestThatCannotBeWrittenAsJsonSendsNothing) {
    make();
    runner->apply(folderA, false);
    auto bad = ask("broken \xff bytes");
    loop.runUntilIdle();
    EXPECT_TRUE(bad->done);
    EXPECT_EQ(bad->text, std::nullopt);
    auto good = ask("fine");
    ASSERT_TRUE(pump([&] { return good->done; }));
    EXPECT_EQ(received(folderA).size(), 1u);
}

TEST_F(ShapeRunnerTest, CancelledRequestEndsWithNothing) {
    testing::writeFile(folderA / "mode", "late");
    make();
    runner->apply(folderA, false);
    auto r = std::make_shared<Result>();
    auto id = runner->shape("s", "text", 30, [r](auto t) {
        r->done = true;
        r->text = t;
    });
    loop.runUntilIdle();
    runner->cancel(id);
    loop.runUntilIdle();
    EXPECT_TRUE(r->done);
    EXPECT_EQ(r->text, std::nullopt);
    testing::writeFile(folderA / "go", "");
    ASSERT_TRUE(pump([&] { return runner->status().ready; }));
    loop.advance(0.1);
    EXPECT_TRUE(received(folderA).empty());
}

// A request given up after it went to the helper, by a cancel or by its
// timeout, is given up there too; the next one is answered as usual.
TEST_F(ShapeRunnerTest, ARequestGivenUpAfterItWasWrittenIsGivenUpByTheHelper) {
    struct Case {
        const char* what;
        bool byTimeout;
    };
    for (const auto& c : {Case{"cancelled", false}, Case{"past its timeout", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove(folderA / "received");
        make();
        runner->apply(folderA, false);
        ASSERT_TRUE(pump([&] { return runner->status().ready; }));
        auto r = std::make_shared<Result>();
        auto id = runner->shape("s", "HOLD", 2, [r](auto t) {
            r->done = true;
            r->text = t;
        });
        ASSERT_TRUE(pump([&] { return received(folderA) == std::vector<std::string>{id}; }));
        if (c.byTimeout) loop.advance(2.1);
        else runner->cancel(id);
        loop.runUntilIdle();
        EXPECT_TRUE(r->done);
        EXPECT_EQ(r->text, std::nullopt);
        ASSERT_TRUE(pump([&] { return received(folderA).size() == 2; }));
        EXPECT_EQ(received(folderA)[1], "cancel " + id);
        auto next = ask("after");
        ASSERT_TRUE(pump([&] { return next->done; }));
        EXPECT_EQ(next->text, "shaped: after | Shape this dictation.");
        EXPECT_FALSE(r->text) << "the held answer, when it comes, is no one's";
        runner.reset();
    }
}

}  // namespace
}  // namespace lumra
