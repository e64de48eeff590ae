#include "app/launch/NoticeOrb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gio/gio.h>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/portal/DesktopNotifications.h"
#include "tests/support/FakePortalBus.h"

namespace lumra::testing {
namespace {

bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The choices the notifications' actions hop to the main queue with.
        if (auto* loop = TestLoop::current()) loop->runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::vector<std::string> notices(FakePortalBus& bus) {
    std::vector<std::string> out;
    for (auto& l : bus.log())
        if (l.rfind("Notify", 0) == 0 || l.rfind("CloseNotification", 0) == 0) out.push_back(l);
    return out;
}

bool logged(FakePortalBus& bus, std::size_t n) {
    return pumpUntil([&] { return notices(bus).size() >= n; });
}

TEST(NoticeOrb, noticesAreTheDesktopsNotificationsAndErrorsStay) {
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    NoticeOrb orb(std::make_shared<portal::DesktopNotifications>(bus.address()));
    orb.announce("Nothing was heard", false);
    ASSERT_TRUE(logged(bus, 1));
    orb.announce("The microphone is busy", true);
    ASSERT_TRUE(logged(bus, 2));
    EXPECT_TRUE(orb.holdsNotice());
    orb.personActed(0);
    EXPECT_FALSE(orb.holdsNotice());
    EXPECT_EQ(notices(bus), (std::vector<std::string>{
                                "Notify #1 Lumra | Nothing was heard |  | urgency=1 expire=-1",
                                "Notify #1 Lumra | The microphone is busy |  | urgency=2 expire=0",  // in its place
                            }));
    std::vector<std::string> captions;
    orb.onCaption = [&](const std::string& c) { captions.push_back(c); };
    orb.speaking();
    orb.say("Paused", false);
    orb.rest();
    EXPECT_EQ(captions, (std::vector<std::string>{"Recording", "Paused", ""}));
}

TEST(NoticeOrb, theCommandBarsButtonsAreActionsEachChosenOnceFiveTimesInARow) {
    TestLoop loop;
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    NoticeOrb orb(std::make_shared<portal::DesktopNotifications>(bus.address()));
    std::vector<std::string> chosen;
    // The engine is called on its main queue, wherever the choice was made.
    auto note = [&](const std::string& what) {
        chosen.push_back(Queue::onMain() ? what : what + " off the main queue");
    };
    orb.onCopy = [&] { note("copy"); };
    orb.onPaste = [&] { note("paste"); };
    orb.onResume = [&] { note("resume"); };
    orb.onCancel = [&] { note("cancel"); };
    orb.onSave = [&] { note("save"); };
    orb.onSend = [&](const std::string& id) { note("send " + id); };
    const std::vector<VoiceSphere::AgentOffer> agents = {{"a1", "Writer"}};
    const std::vector<std::string> picks = {"copy", "paste", "send:a1", "resume", "cancel"};
    std::size_t seen = 0;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        orb.chooser(agents, std::string("Paste into Notes"), true, true);
        ASSERT_TRUE(logged(bus, ++seen));
        auto line = notices(bus).back();
        EXPECT_EQ(line.substr(line.find(" | ")),
                  " | Your words are kept. Choose where they go. | resume:Resume,paste:Paste into Notes,copy:Copy,"
                  "send:a1:Send to Writer,cancel:Discard | urgency=1 expire=0");
        const unsigned id = unsigned(std::stoul(line.substr(line.find('#') + 1)));
        bus.invokeAction(id, picks[i]);
        ASSERT_TRUE(pumpUntil([&] { return chosen.size() == i + 1; })) << picks[i];
        bus.invokeAction(id, "copy");  // a second click on a spent offer does nothing
    }
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"copy", "paste", "send a1", "resume", "cancel"}));

    // The status menu carries the same offer, chosen once, and the notice goes with it.
    orb.chooser(agents, std::nullopt, false, false);
    ASSERT_TRUE(logged(bus, ++seen));
    EXPECT_EQ(orb.offer(), (std::vector<std::pair<std::string, std::string>>{
                               {"copy", "Copy"}, {"send:a1", "Send to Writer"}, {"cancel", "Discard"}}));
    orb.choose("paste");  // not offered
    orb.choose("copy");
    orb.choose("copy");
    loop.runUntilIdle();
    EXPECT_TRUE(orb.offer().empty());
    ASSERT_TRUE(logged(bus, ++seen));
    EXPECT_EQ(notices(bus).back().rfind("CloseNotification #", 0), 0u);
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), "copy"), 2);

    // Without a paste offer the check saves; the bar goes when the take moves on.
    EXPECT_EQ(NoticeOrb::barActions({}, std::nullopt, false, true),
              (std::vector<std::pair<std::string, std::string>>{{"save", "Save"}, {"copy", "Copy"}, {"cancel", "Discard"}}));
    orb.chooser({}, std::nullopt, false, false);
    ASSERT_TRUE(logged(bus, ++seen));
    const std::string last = notices(bus).back();
    const std::string id = last.substr(last.find('#') + 1, last.find(' ', last.find('#')) - last.find('#') - 1);
    orb.speaking();
    ASSERT_TRUE(logged(bus, ++seen));
    EXPECT_EQ(notices(bus).back(), "CloseNotification #" + id);
}

}  // namespace
}  // namespace lumra::testing
