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
                                "Notify #1 Lumra | Nothing was heard | default:Open Lumra | urgency=1 expire=-1",
                                "Notify #1 Lumra | The microphone is busy | default:Open Lumra | urgency=2 expire=0",  // in its place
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
                  " | Your words are kept. Choose where they go. | default:Open Lumra,resume:Resume,paste:Paste into "
                  "Notes,copy:Copy | urgency=1 expire=0");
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
    const auto after = notices(bus);
    EXPECT_NE(std::find(after.begin() + long(seen) - 1, after.end(), "CloseNotification #" + id), after.end());
}

// The desktop shows three buttons at most: the three that matter, in the
// bar's order; the rest stay in the window's strip.
TEST(NoticeOrb, aNotificationCarriesTheThreeButtonsThatMatterMost) {
    using Offer = std::vector<std::pair<std::string, std::string>>;
    const std::pair<Offer, Offer> rows[] = {
        {{{"resume", "Resume"}, {"save", "Save"}, {"copy", "Copy"}, {"cancel", "Discard"}},
         {{"resume", "Resume"}, {"save", "Save"}, {"copy", "Copy"}}},
        {{{"resume", "Resume"}, {"paste", "Paste into Notes"}, {"copy", "Copy"}, {"send:a1", "Send to Writer"},
          {"cancel", "Discard"}},
         {{"resume", "Resume"}, {"paste", "Paste into Notes"}, {"copy", "Copy"}}},
        {{{"copy", "Copy"}, {"send:a1", "Send to Writer"}, {"send:a2", "Send to Notes"}, {"cancel", "Discard"}},
         {{"copy", "Copy"}, {"send:a1", "Send to Writer"}, {"cancel", "Discard"}}},
        {{{"copy", "Copy"}, {"cancel", "Discard"}}, {{"copy", "Copy"}, {"cancel", "Discard"}}},
    };
    for (const auto& [offer, shown] : rows) {
        EXPECT_EQ(NoticeOrb::noticeActions(offer), shown) << offer.size();
        EXPECT_LE(NoticeOrb::noticeActions(offer).size(), NoticeOrb::noticeButtons);
    }
}

// A take records under a notice of its own, gone at the take's end; a click
// on any notice, also once it left its banner for the desktop's list (where
// no buttons show), opens the main window, whose strip keeps the offer.
TEST(NoticeOrb, aTakeRecordsUnderANoticeAndAClickOnANoticeOpensTheWindow) {
    TestLoop loop;
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    NoticeOrb orb(std::make_shared<portal::DesktopNotifications>(bus.address()));
    int opened = 0;
    orb.onOpenWindow = [&] { opened += Queue::onMain() ? 1 : 100; };
    std::size_t seen = 0;
    for (int take = 0; take < 2; ++take) {
        orb.speaking();
        ASSERT_TRUE(logged(bus, ++seen));
        const std::string recording = notices(bus).back();
        EXPECT_NE(recording.find("| Recording. Press your key again to stop. | default:Open Lumra |"),
                  std::string::npos)
            << recording;
        const std::string id = recording.substr(recording.find('#') + 1, recording.find(' ', recording.find('#')) - recording.find('#') - 1);
        orb.processing();
        ASSERT_TRUE(logged(bus, ++seen));
        EXPECT_EQ(notices(bus).back(), "CloseNotification #" + id);
        orb.rest();
    }
    // The bar, then its notice closed in the desktop's list: a click there still opens the window.
    orb.chooser({}, std::string("Paste into Notes"), false, false);
    ASSERT_TRUE(logged(bus, ++seen));
    const std::string bar = notices(bus).back();
    const unsigned barID = unsigned(std::stoul(bar.substr(bar.find('#') + 1)));
    bus.invokeAction(barID, NoticeOrb::openKey);
    ASSERT_TRUE(pumpUntil([&] { return opened > 0; }));
    EXPECT_EQ(opened, 1) << "opened on the main queue";
    EXPECT_FALSE(orb.offer().empty()) << "the window's strip keeps the offer";
}

}  // namespace
}  // namespace lumra::testing
