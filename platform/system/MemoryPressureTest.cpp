#include "platform/system/MemoryPressure.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

std::string pressureText(long long some, long long full) {
    return "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(some) +
           "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(full) + "\n";
}

// Replaced whole, as the kernel's file reads: a reader never sees half of it.
void writePressure(const std::filesystem::path& file, long long some, long long full) {
    const auto next = file.string() + ".next";
    std::ofstream(next) << pressureText(some, full);
    std::filesystem::rename(next, file);
}

struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<MemoryPressure::Level> levels;
    MemoryPressure::Handler handler() {
        return [this](MemoryPressure::Level level) {
            std::lock_guard lock(mutex);
            levels.push_back(level);
            cv.notify_all();
        };
    }
    // The events within `seconds`; returns once there is one when `one` is set.
    std::vector<MemoryPressure::Level> wait(double seconds, bool one) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return one && !levels.empty(); });
        return levels;
    }
};

TEST(MemoryPressure, ReadsTheTotalsOfThePressureFile) {
    struct Case {
        std::string text;
        std::optional<MemoryPressure::Totals> totals;
    } cases[] = {
        {pressureText(4305399, 1590978), MemoryPressure::Totals{4305399, 1590978}},
        {"some avg10=0.20 avg60=0.23 avg300=0.37 total=12\n", MemoryPressure::Totals{12, 0}},
        {"", std::nullopt},
        {"some avg10=0.20 total=x\nfull total=\n", std::nullopt},
        {"nonsense\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = MemoryPressure::parse(c.text);
        ASSERT_EQ(got.has_value(), c.totals.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->some, c.totals->some) << c.text;
            EXPECT_EQ(got->full, c.totals->full) << c.text;
        }
    }
}

// Stalls in the file the watch reads: an event is a stall of the window,
// none without one.
TEST(MemoryPressure, ReportsTheStallsOfTheWindowAndNothingWithout) {
    using L = MemoryPressure::Level;
    struct Case {
        long long some, full;
        std::optional<L> level;
    } cases[] = {
        {0, 0, std::nullopt},
        {MemoryPressure::warningStall - 1, 0, std::nullopt},
        {MemoryPressure::warningStall, 0, L::warning},
        {MemoryPressure::warningStall * 3, MemoryPressure::criticalStall - 1, L::warning},
        {MemoryPressure::criticalStall, MemoryPressure::criticalStall, L::critical},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto file = dir.path() / "memory";
        writePressure(file, 1000, 500);
        Events events;
        auto watch = MemoryPressure::start(Queue("app.lumra.Lumra.test"), events.handler(),
                                           {"", file.string(), 0.05});
        ASSERT_TRUE(watch->watching());
        writePressure(file, 1000 + c.some, 500 + c.full);
        auto got = events.wait(c.level ? 30 : 0.5, c.level.has_value());
        if (!c.level) {
            EXPECT_TRUE(got.empty()) << c.some << " " << c.full;
        } else {
            ASSERT_FALSE(got.empty()) << c.some << " " << c.full;
            EXPECT_EQ(got.front(), *c.level) << c.some << " " << c.full;
        }
    }
}

// The kernel's triggers also fire for nothing (at their install, mostly):
// with totals that never grow, nothing is reported.
TEST(MemoryPressure, ATriggerWithoutStallsReportsNothing) {
    if (::access(MemoryPressure::kernelFile, R_OK | W_OK) != 0) LUMRA_SKIP_HERE("this kernel gives no pressure stall information");
    testing::TempDir dir;
    const auto file = dir.path() / "memory";
    writePressure(file, 1000, 500);
    Events events;
    auto watch = MemoryPressure::start(Queue("app.lumra.Lumra.test"), events.handler(),
                                       {MemoryPressure::kernelFile, file.string(), 2.0});
    ASSERT_TRUE(watch->watching());
    EXPECT_TRUE(events.wait(4.5, false).empty());
}

}  // namespace
}  // namespace lumra
