// The app's helper runner and local engine driving the real lumra-shape
// program over its pipes. The models are tiny random-weight folders from the
// tools script; "favouring" ones always emit one token, so their answers are
// known in shape (" the" repeated, or an immediate end of turn).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shaping/LocalEngine.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeRunner.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool makeModel(const fs::path& folder, const std::vector<std::string>& args) {
    std::string cmd = "python3 " + quoted((testing::sourceDir() / "tools/shape-models/make_shape_model.py").string()) +
                      " " + quoted(folder.string());
    for (const auto& a : args) cmd += " " + quoted(a);
    return std::system(cmd.c_str()) == 0;
}

fs::path helperProgram() {
    if (const char* h = std::getenv("LUMRA_HELPER")) return h;
    return testing::buildDir() / "libexec/lumra/lumra-shape";
}

int words(const std::string& text) { return Shape::wordCount(text); }

const std::string exitedAfterFailedLoad =
    "shape: wisp-1-mini exited (status 1, after 0 s); started again when next needed, at most once a minute";

class ShapingLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { models_ = new testing::TempDir(); }
    static void TearDownTestSuite() {
        delete models_;
        models_ = nullptr;
    }
    // Written on first use: each test asks only for the folders it needs.
    static fs::path model(const std::string& kind) {
        static const std::map<std::string, std::vector<std::string>> recipes = {
            {"the", {"--favor", "\xC4\xA0the", "--layers", "1"}},
            {"quiet", {"--favor", "<|im_end|>", "--layers", "1"}},
            {"random", {"--layers", "1"}},
            {"noweights", {"--layers", "1"}},
            {"boom", {"--favor", "\xC4\xA0the", "--layers", "1"}},
        };
        fs::path folder = models_->path() / ("wisp-1-mini-" + kind);
        if (fs::exists(folder) || kind == "missing") return folder;
        if (kind == "garbled") {
            testing::writeFile(folder / "config.json", "garbage");
        } else {
            EXPECT_TRUE(makeModel(folder, recipes.at(kind))) << "the " << kind << " model could not be written";
            if (kind == "noweights") fs::remove(folder / "model.safetensors");
            if (kind == "boom") {
                // A chat template that fails for one word, for the helper's "generate" error.
                auto config = nlohmann::json::parse(testing::readFile(folder / "tokenizer_config.json"));
                config["chat_template"] = "{% if 'boom' in messages[1].content %}{{ raise_exception('no') }}{% endif %}" +
                                          config["chat_template"].get<std::string>();
                testing::writeFile(folder / "tokenizer_config.json", config.dump());
            }
        }
        return folder;
    }

    void SetUp() override {
        ASSERT_TRUE(::access(helperProgram().c_str(), X_OK) == 0) << helperProgram();
        ShapeHooks::reset();
        ShapeHooks::shared().log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logs.push_back(line);
        };
        ShapeHooks::shared().dictionary = [] { return std::vector<std::string>{}; };
        ShapeRunner::Config c;
        c.helperPath = helperProgram().string();
        c.observeLocalModel = false;
        runner = ShapeRunner::make(c);
    }
    void TearDown() override {
        runner.reset();
        ShapeHooks::reset();
    }

    // The helper is a real process: run the loop until the condition holds, bounded.
    // Waits for the real child, bounded generously: under a fully loaded test
    // run a helper's load and warm-up can take several seconds.
    bool pump(const std::function<bool()>& until) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runUntilIdle();
            if (until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    struct Result {
        std::string id;
        bool done = false;
        std::optional<std::string> text;
    };
    std::shared_ptr<Result> ask(const std::string& text, std::vector<std::string>* order = nullptr) {
        auto r = std::make_shared<Result>();
        r->id = runner->shape("Shape this dictation.", text, 30, [r, order](std::optional<std::string> t) {
            EXPECT_FALSE(r->done) << "answered twice";
            r->done = true;
            r->text = t;
            if (order) order->push_back(r->id);
        });
        return r;
    }

    int count(const std::string& line) {
        std::lock_guard lock(logMutex);
        return static_cast<int>(std::count(logs.begin(), logs.end(), line));
    }
    bool logged(const std::string& line) { return count(line) > 0; }
    bool loggedMatching(const std::string& pattern) {
        std::regex re(pattern);
        std::lock_guard lock(logMutex);
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return std::regex_match(l, re); });
    }
    std::size_t position(const std::string& line) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::find(logs.begin(), logs.end(), line) - logs.begin());
    }
    static bool reaped(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    static testing::TempDir* models_;

    TestLoop loop;
    std::mutex logMutex;
    std::vector<std::string> logs;
    std::shared_ptr<ShapeRunner> runner;
};
testing::TempDir* ShapingLine::models_ = nullptr;

const std::regex onlyThe("the( the)*");

TEST_F(ShapingLine, RequestsMadeWhileTheHelperLoadsAreAnsweredInOrderAndMatchedById) {
    const std::string shortText = "so um";
    const std::string middleText = "so um this is just";
    const std::string longText = "so um this is just a warm up the first answer compiles the kernels";
    std::vector<std::string> order;
    runner->prewarm(model("the"));
    auto first = ask(longText, &order);
    auto second = ask(shortText, &order);
    auto third = ask(middleText, &order);
    ASSERT_TRUE(pump([&] { return first->done && second->done && third->done; }));

    EXPECT_EQ(std::stoll(second->id), std::stoll(first->id) + 1);
    EXPECT_EQ(std::stoll(third->id), std::stoll(second->id) + 1);
    EXPECT_EQ(order, (std::vector<std::string>{first->id, second->id, third->id}));
    for (auto* r : {first.get(), second.get(), third.get()}) {
        ASSERT_TRUE(r->text) << "request " << r->id;
        EXPECT_TRUE(std::regex_match(*r->text, onlyThe)) << *r->text;
    }
    // The answer runs to the token budget, which grows with the words sent:
    // each caller got the answer to its own words.
    EXPECT_GE(words(*second->text), words(shortText) + 16);
    EXPECT_LT(words(*second->text), words(*third->text));
    EXPECT_LT(words(*third->text), words(*first->text));

    EXPECT_TRUE(logged("shape: wisp-1-mini starting from wisp-1-mini-the"));
    EXPECT_TRUE(loggedMatching("shape: wisp-1-mini ready, wisp-1-mini-the, load [0-9]+ ms, warm [0-9]+ ms, [0-9]+ ms from start"));

    // Decoding is greedy: the same words alone give the same answer.
    auto again = ask(shortText);
    ASSERT_TRUE(pump([&] { return again->done; }));
    EXPECT_EQ(again->text, second->text);
}

TEST_F(ShapingLine, TheAppFindsTheHelperWhereTheBuildPutsIt) {
    // Test programs sit one level below the build folder, as the app sits in bin/.
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(ShapeRunner::helperURL(), helperProgram(), ec)) << ShapeRunner::helperURL();
    EXPECT_TRUE(ShapeRunner::canRun());
}

TEST_F(ShapingLine, AnswersWithTheHelperDebugMembersStillReachTheirCallers) {
    // The helper inherits the app's environment; with its debug switch on, answer
    // lines carry the prompt's token ids, which the runner does not read.
    ::setenv("LUMRA_SHAPE_DEBUG", "1", 1);
    runner->prewarm(model("the"));
    auto a = ask("so um");
    auto b = ask("so um this is just");
    bool finished = pump([&] { return a->done && b->done; });
    ::unsetenv("LUMRA_SHAPE_DEBUG");
    ASSERT_TRUE(finished);
    ASSERT_TRUE(a->text);
    ASSERT_TRUE(b->text);
    EXPECT_TRUE(std::regex_match(*a->text, onlyThe));
    EXPECT_LT(words(*a->text), words(*b->text));
}

TEST_F(ShapingLine, WhatTheHelperRefusesEndsWithNothingAndItsReasonWhileItKeepsServing) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> reason;  // none: answered
    } cases[] = {
        {"blank", " \n\t \n", "input"},
        {"over the character cap", std::string(10001, 'a'), "input"},
        {"a chat template that fails", "boom goes the template", "generate"},
        {"line feeds, quotes, slashes and non-ASCII", "line one\nline \"two\" / a\\b ünïcödé 🎉 end", std::nullopt},
        {"control characters", std::string("tab\there\x01 bell\x07 done"), std::nullopt},
    };
    runner->prewarm(model("boom"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = c.reason ? count("shape: wisp-1-mini error " + *c.reason) : 0;
        auto r = ask(c.text);
        ASSERT_TRUE(pump([&] { return r->done; }));
        if (!c.reason) {
            ASSERT_TRUE(r->text);
            EXPECT_TRUE(std::regex_match(*r->text, onlyThe)) << *r->text;
        } else {
            EXPECT_EQ(r->text, std::nullopt);
            EXPECT_EQ(count("shape: wisp-1-mini error " + *c.reason), before + 1);
        }
    }
    EXPECT_EQ(count("shape: wisp-1-mini starting from wisp-1-mini-boom"), 1);  // one helper served them all
    EXPECT_FALSE(runner->status().crashed);
}

TEST_F(ShapingLine, AStopAnswersWhatWasWrittenAndTheHelperEndsAtTheEndOfItsInput) {
    runner->prewarm(model("the"));
    ASSERT_TRUE(pump([&] { return runner->status().ready; }));
    int pid = runner->status().pid;
    auto a = ask("send the note");
    auto b = ask("to the team by friday");
    // As a sync does it, on the runner's queue: both lines are queued for writing before the input closes.
    std::weak_ptr<ShapeRunner> weak = runner;
    runner->queue().async([weak] {
        if (auto r = weak.lock()) r->apply(std::nullopt, false);
    });
    auto after = ask("too late");
    // Virtual time stands still, so the 2 s termination never fires: the helper must end by itself.
    ASSERT_TRUE(pump([&] { return a->done && b->done && after->done && reaped(pid); }));

    ASSERT_TRUE(a->text);
    ASSERT_TRUE(b->text);
    EXPECT_TRUE(std::regex_match(*a->text, onlyThe));
    EXPECT_LT(words(*a->text), words(*b->text));
    EXPECT_EQ(after->text, std::nullopt);
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (not picked)"));
    EXPECT_EQ(count("shape: wisp-1-mini starting from wisp-1-mini-the"), 1);
    loop.runUntilIdle();
    auto st = runner->status();
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(st.crashed);  // an expected exit
    EXPECT_EQ(st.waiting, 0u);
    std::lock_guard lock(logMutex);
    for (const auto& l : logs) EXPECT_EQ(l.find("exited"), std::string::npos) << l;
}

TEST_F(ShapingLine, RequestsStillWaitingForTheReadyLineAtAStopEndWithNothingWhenTheHelperEnds) {
    runner->prewarm(model("the"));
    auto waiting = ask("send the note");
    std::weak_ptr<ShapeRunner> weak = runner;
    runner->queue().async([weak] {
        if (auto r = weak.lock()) r->apply(std::nullopt, false);
    });
    loop.runUntilIdle();
    ASSERT_TRUE(logged("shape: wisp-1-mini stopped (not picked)"));
    // The helper loads, says it is ready, finds its input closed and ends; the
    // waiting line was never written, so its caller gets nothing at that exit.
    ASSERT_TRUE(pump([&] { return waiting->done; }));
    EXPECT_EQ(waiting->text, std::nullopt);
    EXPECT_TRUE(loggedMatching("shape: wisp-1-mini ready, wisp-1-mini-the, .*"));
    EXPECT_FALSE(runner->status().crashed);
}

TEST_F(ShapingLine, AnOldHelperEndsAtItsEndOfInputWhileTheNextOneStarts) {
    // The next helper is spawned before the old one's input is closed: had it
    // inherited that pipe's writing end, the old helper would never see its end
    // of input. Virtual time stands still, so no termination signal helps it.
    struct Case {
        std::string name;
        bool pressure;
        std::string stopped;
    } cases[] = {
        {"another model folder", false, "shape: wisp-1-mini stopped (for wisp-1-mini-quiet)"},
        {"memory pressure", true, "shape: wisp-1-mini stopped (memory pressure, critical)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeRunner::Config config;
        config.helperPath = helperProgram().string();
        config.observeLocalModel = false;
        runner = ShapeRunner::make(config);
        runner->prewarm(model("the"));
        ASSERT_TRUE(pump([&] { return runner->status().ready; }));
        int old = runner->status().pid;
        auto answered = ask("send the note");  // written before the input closes
        std::weak_ptr<ShapeRunner> weak = runner;
        bool pressure = c.pressure;
        fs::path next = model("quiet");
        runner->queue().async([weak, pressure, next] {
            auto r = weak.lock();
            if (!r) return;
            if (pressure) r->relieve(MemoryPressure::Level::critical);
            else r->apply(next, false);
        });
        ASSERT_TRUE(pump([&] { return answered->done && reaped(old); }));
        ASSERT_TRUE(answered->text);
        EXPECT_TRUE(std::regex_match(*answered->text, onlyThe));
        EXPECT_TRUE(logged(c.stopped));
        if (c.pressure) {
            auto held = ask("hello there");
            loop.runUntilIdle();
            EXPECT_TRUE(held->done);  // nothing at once while held
            EXPECT_EQ(held->text, std::nullopt);
            EXPECT_FALSE(runner->status().running);
            runner->prewarm(model("quiet"));  // a take starts: the hold is lifted
        }
        ASSERT_TRUE(pump([&] { return runner->status().ready; }));
        EXPECT_NE(runner->status().pid, old);
        EXPECT_FALSE(runner->status().crashed);
    }
}

TEST_F(ShapingLine, QuitEndsTheHelperAndItIsReaped) {
    runner->prewarm(model("the"));
    auto a = ask("one more thing");
    ASSERT_TRUE(pump([&] { return a->done; }));
    ASSERT_TRUE(a->text);
    int pid = runner->status().pid;
    ASSERT_GT(pid, 0);

    runner->stopForQuit();
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (quit)"));
    EXPECT_FALSE(runner->status().running);
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    loop.runUntilIdle();
    EXPECT_FALSE(runner->status().crashed);
    std::lock_guard lock(logMutex);
    for (const auto& l : logs) EXPECT_EQ(l.find("exited"), std::string::npos) << l;
}

TEST_F(ShapingLine, LocalEngineOutcomesPassTheHelperAnswerThroughTheAcceptanceTest) {
    const std::string text = "please send the note to the team by friday";
    std::optional<Shape::Outcome> outcome;
    auto shapeWith = [&](const std::string& kind) {
        outcome.reset();
        auto engine = std::make_shared<LocalEngine>(model(kind), runner);
        engine->prewarm();
        engine->outcome(text, std::string("en"), ShapeOptions(true, false, true), std::nullopt,
                        [&](Shape::Outcome o) { outcome = o; });
        return pump([&] { return outcome.has_value(); });
    };

    // An answer longer than the words sent: the words are delivered unshaped.
    ASSERT_TRUE(shapeWith("the"));
    EXPECT_EQ(outcome->model, "local");
    EXPECT_FALSE(outcome->accepted);
    EXPECT_EQ(outcome->reason, "longer");
    ASSERT_TRUE(outcome->text);
    EXPECT_TRUE(std::regex_match(*outcome->text, onlyThe));
    EXPECT_EQ(outcome->wordsIn, 9);
    EXPECT_EQ(outcome->wordsOut, words(*outcome->text));
    EXPECT_GE(outcome->wordsOut, 9 + 16);
    EXPECT_TRUE(std::regex_match(outcome->logLine(),
                                 std::regex("fallback longer [0-9]+ ms \\(9 to " + std::to_string(outcome->wordsOut) +
                                            " words\\)")))
        << outcome->logLine();

    // A model that ends its turn at once: the helper answers "empty", the engine sees no answer.
    ASSERT_TRUE(shapeWith("quiet"));
    EXPECT_TRUE(logged("shape: wisp-1-mini stopped (for wisp-1-mini-quiet)"));
    EXPECT_TRUE(logged("shape: wisp-1-mini error empty"));
    EXPECT_EQ(outcome->model, "local");
    EXPECT_FALSE(outcome->accepted);
    EXPECT_EQ(outcome->reason, "no answer");
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_TRUE(std::regex_match(outcome->logLine(), std::regex("fallback no answer [0-9]+ ms"))) << outcome->logLine();

    // Random weights answer gibberish; whatever it is, it gets a verdict of the acceptance test.
    ASSERT_TRUE(shapeWith("random"));
    EXPECT_EQ(outcome->model, "local");
    EXPECT_EQ(outcome->wordsIn, 9);
    if (!outcome->accepted) {
        static const std::vector<std::string> verdicts = {"empty", "longer", "shorter", "language", "number", "name", "we"};
        ASSERT_TRUE(outcome->reason);
        EXPECT_NE(std::find(verdicts.begin(), verdicts.end(), *outcome->reason), verdicts.end()) << *outcome->reason;
    }
}

TEST_F(ShapingLine, AFolderTheHelperCannotLoadCountsAsACrash) {
    for (const std::string kind : {"missing", "garbled", "noweights"}) {
        SCOPED_TRACE(kind);
        {
            std::lock_guard lock(logMutex);
            logs.clear();
        }
        ShapeRunner::Config c;
        c.helperPath = helperProgram().string();
        c.observeLocalModel = false;
        runner = ShapeRunner::make(c);
        runner->prewarm(model(kind));
        auto r = ask("hello there");
        ASSERT_TRUE(pump([&] { return r->done && !runner->status().running; }));
        EXPECT_EQ(r->text, std::nullopt);
        std::string didNotLoad = "shape: wisp-1-mini did not load wisp-1-mini-" + kind;
        EXPECT_TRUE(logged(didNotLoad));
        EXPECT_TRUE(logged(exitedAfterFailedLoad));
        EXPECT_LT(position(didNotLoad), position(exitedAfterFailedLoad));
        EXPECT_TRUE(runner->status().crashed);
        EXPECT_EQ(runner->status().waiting, 0u);
    }
}

TEST_F(ShapingLine, AHelperKilledUnderARequestIsReportedAndTheNextRequestStartsItAgain) {
    runner->prewarm(model("the"));
    ASSERT_TRUE(pump([&] { return runner->status().ready; }));
    int pid = runner->status().pid;
    auto lost = ask("hello there");  // its line is written only after the helper is gone
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 5000 && !reaped(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(reaped(pid));
    ASSERT_TRUE(pump([&] { return lost->done && !runner->status().running; }));
    EXPECT_EQ(lost->text, std::nullopt);  // and the write into the dead pipe did not take this process down
    EXPECT_TRUE(logged("shape: wisp-1-mini exited (signal 9, after 0 s); started again when next needed, at most once a minute"));
    EXPECT_TRUE(runner->status().crashed);

    auto next = ask("hello there");
    EXPECT_EQ(std::stoll(next->id), std::stoll(lost->id) + 1);  // ids keep rising across helpers
    ASSERT_TRUE(pump([&] { return next->done; }));
    ASSERT_TRUE(next->text);
    EXPECT_TRUE(std::regex_match(*next->text, onlyThe));
    EXPECT_TRUE(logged("shape: wisp-1-mini restarting"));
    EXPECT_EQ(count("shape: wisp-1-mini starting from wisp-1-mini-the"), 2);
}

TEST_F(ShapingLine, AHelperThatKeepsFailingIsStartedAgainAtMostOnceAMinute) {
    const fs::path folder = models_->path() / "wisp-1-mini-healing";
    testing::writeFile(folder / "config.json", "garbage");
    const std::string started = "shape: wisp-1-mini starting from wisp-1-mini-healing";
    const std::string restarting = "shape: wisp-1-mini restarting";

    runner->prewarm(folder);
    ASSERT_TRUE(pump([&] { return runner->status().crashed; }));
    EXPECT_EQ(count(started), 1);

    loop.advance(1);  // the first start after a crash is not delayed
    auto r = ask("hello there");
    ASSERT_TRUE(pump([&] { return r->done && !runner->status().running && runner->status().crashed; }));
    EXPECT_EQ(r->text, std::nullopt);
    EXPECT_EQ(count(restarting), 1);
    EXPECT_EQ(count(started), 2);
    EXPECT_EQ(count(exitedAfterFailedLoad), 2);

    struct Step {
        double advance;
        bool eager;
    } refused[] = {{10, false}, {0, true}, {49, false}};  // 10 s, 10 s, 59 s after the restart
    for (const auto& s : refused) {
        loop.advance(s.advance);
        if (s.eager) runner->prewarm(folder);
        auto no = ask("hello there");
        loop.runUntilIdle();
        EXPECT_TRUE(no->done);  // nothing at once
        EXPECT_EQ(no->text, std::nullopt);
        EXPECT_FALSE(runner->status().running);
        EXPECT_EQ(count(started), 2);
    }

    // Mended meanwhile: a minute after the last restart the helper comes up and answers.
    fs::remove_all(folder);
    fs::copy(model("the"), folder);
    loop.advance(1);
    auto yes = ask("hello there");
    ASSERT_TRUE(pump([&] { return yes->done; }));
    ASSERT_TRUE(yes->text);
    EXPECT_TRUE(std::regex_match(*yes->text, onlyThe));
    EXPECT_EQ(count(restarting), 2);
    EXPECT_EQ(count(started), 3);
    EXPECT_FALSE(runner->status().crashed);
}

}  // namespace
}  // namespace lumra
