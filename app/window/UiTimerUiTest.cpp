// The test clock behind the pages' timers: timers fire at their times and in
// order, a restart moves the time, a stopped or deleted timer stays quiet, and
// a single shot goes with its context.

#include "app/window/UiTimer.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace lumra {
namespace {

TEST(UiTimerManual, FiresAtItsTimesInOrderAndStaysQuietWhenStoppedOrGone) {
    UiTimer::Manual clock;
    QObject owner;
    std::string fired;
    auto* tick = new UiTimer(&owner, [&] { fired += "t"; });
    tick->setInterval(100);
    auto* once = new UiTimer(&owner, [&] { fired += "o"; });
    once->setSingleShot(true);
    tick->start();
    once->start(150);
    clock.advance(99);
    EXPECT_EQ(fired, "");
    clock.advance(251);  // to 350: ticks at 100, 200, 300 around the single shot at 150
    EXPECT_EQ(fired, "tott");
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(tick->isActive());

    // A restart counts from now.
    fired.clear();
    tick->stop();
    once->start(100);
    clock.advance(50);
    once->start(100);
    clock.advance(99);
    EXPECT_EQ(fired, "");
    clock.advance(1);
    EXPECT_EQ(fired, "o");

    // A timer deleted by its own callback, or before its time, never fires again.
    fired.clear();
    UiTimer* self = nullptr;
    self = new UiTimer(&owner, [&] {
        fired += "s";
        delete self;
    });
    self->start(10);
    tick->start();
    delete tick;
    clock.advance(1000);
    EXPECT_EQ(fired, "s");
}

TEST(UiTimerManual, ASingleShotRunsOnceAndNotAfterItsContextWent) {
    UiTimer::Manual clock;
    int ran = 0;
    auto context = std::make_unique<QObject>();
    UiTimer::singleShot(1500, context.get(), [&] { ++ran; });
    clock.advance(1499);
    EXPECT_EQ(ran, 0);
    clock.advance(10000);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(context->children().isEmpty()) << "the spent shot is gone";
    UiTimer::singleShot(100, context.get(), [&] { ++ran; });
    context.reset();
    clock.advance(1000);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace lumra
