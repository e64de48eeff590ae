#include <atomic>

#include <gtest/gtest.h>

#include "app/shaping/CloudEngine.h"
#include "app/shaping/LocalEngine.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeRunner.h"
#include "app/shaping/ShapeStream.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

class ShapePlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        ShapeHooks::reset();
        ShapeHooks::shared().log = [](const std::string&) {};
    }
    void TearDown() override {
        ShapeRunner::preview(std::nullopt);
        LocalModel::shared().preview(LocalModel::State{});
        ShapeHooks::reset();
    }
    void setModel(const char* model) { Defaults::standard().set("shapeModel", model); }
    void ready(bool on) {
        LocalModel::shared().preview(on ? LocalModel::State::makeReady() : LocalModel::State{});
    }
    std::string engineName() {
        auto e = Shape::engine();
        return e ? e->name() : "-";
    }

    testing::ScopedHome home;
    TestLoop loop;
};

TEST_F(ShapePlanTest, EngineChoiceTable) {
    struct Case {
        const char* setting;
        bool canRun;
        bool modelReady;
        bool cloudWhileDownloading;
        ShapeModel chosen;
        std::string engine;
        bool usable;
        bool concise;
    } cases[] = {
        {"none", true, true, true, ShapeModel::none, "-", false, false},
        {"cloud", false, false, false, ShapeModel::cloud, "cloud", true, true},
        {"local", false, true, true, ShapeModel::none, "-", false, false},
        {"local", true, true, false, ShapeModel::local, "local", true, false},
        {"local", true, false, true, ShapeModel::local, "cloud", true, false},
        {"local", true, false, false, ShapeModel::local, "-", false, false},
        {"garbage", true, true, true, ShapeModel::none, "-", false, false},
    };
    for (auto& c : cases) {
        setModel(c.setting);
        ShapeRunner::preview(c.canRun);
        ready(c.modelReady);
        Defaults::standard().set("shapeCloudWhileDownloading", c.cloudWhileDownloading);
        EXPECT_EQ(Shape::chosen(), c.chosen) << c.setting << c.canRun << c.modelReady;
        EXPECT_EQ(engineName(), c.engine) << c.setting << c.canRun << c.modelReady;
        EXPECT_EQ(Shape::usable(), c.usable) << c.setting << c.canRun << c.modelReady;
        EXPECT_EQ(Shape::conciseUsable(), c.concise) << c.setting;
    }
    EXPECT_EQ(Shape::engine(ShapeModel::cloud)->name(), "cloud");
    Defaults::standard().remove("shapeModel");
    EXPECT_EQ(Shape::chosen(), ShapeModel::none);
}

TEST_F(ShapePlanTest, PlanOptions) {
    ShapeRunner::preview(true);
    setModel("cloud");
    Defaults::standard().set("shapeConcise", true);
    auto plan = Shape::plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->options, ShapeOptions(true, true, true));  // cleanup and adapt default on

    // The cloud standing in for a local model that is not ready: concise stays off.
    setModel("local");
    ready(false);
    Defaults::standard().set("shapeCloudWhileDownloading", true);
    plan = Shape::plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->engine->name(), "cloud");
    EXPECT_EQ(plan->options, ShapeOptions(true, false, true));
    EXPECT_FALSE(Shape::stream(plan, std::nullopt));  // live shaping is local only

    Defaults::standard().set("shapeCleanup", "yes");  // not a Boolean: default on
    plan = Shape::plan();
    EXPECT_TRUE(plan->options.cleanup);

    Defaults::standard().set("shapeCleanup", false);
    Defaults::standard().set("shapeAdapt", false);
    EXPECT_FALSE(Shape::plan());  // nothing asked
    EXPECT_TRUE(Shape::usable());
}

TEST_F(ShapePlanTest, StreamOnlyForTheLocalEngineAndWhenSwitchedOn) {
    ShapeRunner::preview(true);
    setModel("local");
    ready(true);
    auto plan = Shape::plan();
    ASSERT_TRUE(plan);
    ASSERT_TRUE(dynamic_cast<const LocalEngine*>(plan->engine.get()));
    struct Case {
        std::optional<nlohmann::json> stored;
        bool stream;
    } cases[] = {{std::nullopt, true}, {true, true}, {"no", true}, {false, false}};
    for (auto& c : cases) {
        if (c.stored) Defaults::standard().set("shapeStream", *c.stored);
        else Defaults::standard().remove("shapeStream");
        EXPECT_EQ(Shape::stream(plan, std::nullopt) != nullptr, c.stream);
    }
    EXPECT_FALSE(Shape::stream(std::nullopt, std::nullopt));
}

TEST_F(ShapePlanTest, BrowserPageIsLookedUpOnlyWithAdapt) {
    ShapeRunner::preview(true);
    setModel("local");
    ready(true);
    std::atomic<int> lookups{0};
    ShapeHooks::shared().appForPid = [](int) { return std::optional<AppTarget>(AppTarget("Chrome", "com.google.Chrome")); };
    ShapeHooks::shared().focusedIn = [&](int) {
        ++lookups;
        return std::optional<AppTarget>(AppTarget("Chrome", "com.google.Chrome", "mail.google.com"));
    };
    auto plan = Shape::plan();
    ASSERT_TRUE(Shape::stream(plan, 1234));
    loop.runAll(5);
    EXPECT_EQ(lookups.load(), 1);
    Defaults::standard().set("shapeAdapt", false);
    plan = Shape::plan();
    ASSERT_TRUE(Shape::stream(plan, 1234));
    loop.runAll(5);
    EXPECT_EQ(lookups.load(), 1);
    ShapeHooks::shared().appForPid = [](int) { return std::optional<AppTarget>(AppTarget("", "")); };
    EXPECT_FALSE(AppTarget::ofPid(55));
}

TEST_F(ShapePlanTest, LocalEngineAsksTheRunnerWithThePromptForTheApp) {
    ShapeRunner::preview(true);  // no helper launches: the runner answers nothing
    auto runner = ShapeRunner::make(ShapeRunner::Config{"/nonexistent", nullptr, 1024, false});
    auto engine = std::make_shared<LocalEngine>("/models/wisp-1", runner);
    EXPECT_EQ(engine->name(), "local");
    ShapeHooks::shared().dictionary = [] { return std::vector<std::string>{}; };
    std::optional<Shape::Outcome> got;
    engine->outcome("please send the report today", std::nullopt, ShapeOptions(true, false, true),
                    AppTarget("Mail", "com.apple.mail"), [&](Shape::Outcome o) { got = o; });
    loop.runAll(30);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->reason, "no answer");
    EXPECT_EQ(got->model, "local");
}

}  // namespace
}  // namespace lumra
