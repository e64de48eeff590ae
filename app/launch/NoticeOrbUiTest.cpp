// The notifications orb's offer in the main window's strip: the same items as
// the bar's notification, chosen once wherever the person chooses — the
// strip, the notification's action or the tray — and gone when the take
// moves on.
#include "app/launch/NoticeOrb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <thread>

#include <gio/gio.h>

#include "app/window/OfferStrip.h"
#include "app/window/PaletteButton.h"
#include "platform/dispatch/Queue.h"
#include "platform/portal/DesktopNotifications.h"
#include "tests/support/FakePortalBus.h"

namespace lumra::testing {
namespace {

bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::vector<std::string> lines(FakePortalBus& bus, const std::string& start) {
    std::vector<std::string> out;
    for (auto& l : bus.log())
        if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
}

unsigned lastBarId(FakePortalBus& bus) {
    const auto shown = lines(bus, "Notify #");
    if (shown.empty()) return 0;
    return unsigned(std::stoul(shown.back().substr(shown.back().find('#') + 1)));
}

PaletteButton* pill(const OfferStrip& strip, const std::string& label) {
    for (auto* p : strip.pills())
        if (p->text().toStdString() == label) return p;
    return nullptr;
}

// The engine runs in main-queue tasks, as in the app, where the main queue
// posts into the toolkit's loop.
struct MainQueueInQt {
    MainQueueInQt() {
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    }
    ~MainQueueInQt() { Queue::setMainPoster(nullptr); }
};

TEST(NoticeOrbWindow, theWindowsStripHoldsTheBarsOfferAndOneChoiceAnywhereTakesIt) {
    MainQueueInQt mainQueue;
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    NoticeOrb orb(std::make_shared<portal::DesktopNotifications>(bus.address()));
    std::vector<std::string> chosen;
    // Each choice reaches the engine on its queue, wherever it was made.
    auto note = [&](const std::string& what) {
        chosen.push_back(Queue::onMain() ? what : what + " off the main queue");
    };
    orb.onCopy = [&] { note("copy"); };
    orb.onPaste = [&] { note("paste"); };
    orb.onCancel = [&] { note("cancel"); };
    orb.onSend = [&](const std::string& id) { note("send " + id); };
    OfferStrip strip;
    strip.resize(700, OfferStrip::stripHeight);
    orb.showOfferIn(strip);
    EXPECT_FALSE(strip.holdsOffer());
    const std::vector<VoiceSphere::AgentOffer> agents = {{"a1", "Writer"}};

    // Chosen in the window: the notification goes, the choice is made once.
    orb.chooser(agents, std::string("Paste into Notes"), false, false);
    EXPECT_EQ(strip.items(), orb.offer());
    ASSERT_TRUE(pumpUntil([&] { return lines(bus, "Notify #").size() == 1; }));
    pill(strip, "Send to Writer")->click();
    ASSERT_TRUE(pumpUntil([&] { return chosen.size() == 1; }));
    EXPECT_FALSE(strip.holdsOffer());
    EXPECT_TRUE(orb.offer().empty());
    EXPECT_TRUE(pumpUntil([&] { return lines(bus, "CloseNotification #").size() == 1; }));
    bus.invokeAction(lastBarId(bus), "copy");  // the notification's action, too late
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(chosen, (std::vector<std::string>{"send a1"}));

    // Chosen in the notification: the window's strip goes with it.
    orb.chooser(agents, std::string("Paste into Notes"), false, false);
    ASSERT_TRUE(pumpUntil([&] { return lines(bus, "Notify #").size() == 2; }));
    ASSERT_TRUE(strip.holdsOffer());
    bus.invokeAction(lastBarId(bus), "copy");
    ASSERT_TRUE(pumpUntil([&] { return chosen.size() == 2; }));
    EXPECT_FALSE(strip.holdsOffer());
    EXPECT_TRUE(strip.pills().empty());
    orb.choose("send:a1");  // the tray's item, too late
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(chosen, (std::vector<std::string>{"send a1", "copy"}));

    // The take moves on before anyone chose: the strip goes.
    orb.chooser(agents, std::nullopt, false, false);
    EXPECT_EQ(strip.items(), orb.offer());
    EXPECT_EQ(strip.pills().size(), 3u);  // Copy, Send to Writer, Discard
    orb.speaking();
    EXPECT_FALSE(strip.holdsOffer());

    // A window that went first is let be.
    auto gone = std::make_unique<OfferStrip>();
    orb.showOfferIn(*gone);
    gone.reset();
    orb.chooser(agents, std::nullopt, false, false);
    orb.rest();
    EXPECT_EQ(chosen.size(), 2u);
}

}  // namespace
}  // namespace lumra::testing
