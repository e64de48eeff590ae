// Delivery as the app wires it, on a private desktop with real text-field
// apps: the focused field and its app at the stop, the paste and what the
// field holds after it, the clipboard put back, a clipboard owner that never
// answers, the guards (a password field, another app in front), and a user's
// correction learned as a dictionary word.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/capture/DictationServices.h"
#include "app/cleanup/WordList.h"
#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/FocusedField.h"
#include "app/delivery/Insert.h"
#include "app/delivery/PasteWatch.h"
#include "app/delivery/WakeWatch.h"
#include "app/launch/AppDelivery.h"
#include "app/startup/Log.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/StubbornClipboard.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

using Outcome = Insert::Outcome;

// Waits while this (the GUI) thread keeps serving the clipboard.
bool pump(const std::function<bool()>& f, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

class DeliveryDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new DesktopSession();
        if (!desk->ok()) return;
        static int argc = 1;
        static char name[] = "delivery-test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        Defaults::resetStandardForTesting((desk->home() / "defaults").string());
        services = new wiring::DesktopSurfaces(wiring::desktopDelivery());
    }
    static void TearDownTestSuite() {
        wiring::endDesktopDelivery();
        // The paste queue's and the read-back queue's work still refers to the
        // wired desktop and the clipboard: the process ends with them.
        PasteWatch::queue().sync([] {});
        delete app;
        app = nullptr;
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        Defaults::standard().set("learnFromCorrections", false);
        Defaults::standard().set("pasteReadback", false);
        PasteWatch::resetForTesting();
    }
    // A Qt field app in front, reporting its text to a file.
    pid_t field(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {DesktopSession::testFieldApp().string(), "--report", report().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = desk->launch(args);
        EXPECT_TRUE(desk->activate(desk->windowOf(pid)));
        return pid;
    }
    std::filesystem::path report() const { return desk->scratch() / ("field-" + std::to_string(n) + ".txt"); }
    std::string reported() const { return readFile(report()); }
    // The focused field once the app's tree shows one.
    FieldTarget snapshot(pid_t pid) {
        FieldTarget::Snapshot snap;
        pump([&] {
            snap = services->snapshotField();
            return snap.ready() && snap.field->pid == pid && snap.field->live && snap.field->live->element;
        });
        EXPECT_TRUE(snap.ready()) << snap.miss;
        return snap.field.value_or(FieldTarget{});
    }
    std::pair<Outcome, std::string> deliver(const std::string& text, const FieldTarget& target) {
        std::atomic<bool> done{false};
        Outcome outcome = Outcome::empty;
        std::string reason;
        services->insert->deliver(text, target, std::nullopt, {}, 0.5, true, nullptr, [&](Outcome o, std::string why) {
            outcome = o;
            reason = why;
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done.load(); }));
        return {outcome, reason};
    }
    void setClipboard(const std::string& text) {
        desktop::ClipItem item;
        item.types = {{desktop::Pasteboard::textType, text}};
        ASSERT_TRUE(lumra::DeliveryDesktop::shared().board->write({item}));
    }
    std::string log() {
        Log::flush();
        return readFile(Paths::logs() / "Lumra.log");
    }

    static DesktopSession* desk;
    static QGuiApplication* app;
    static wiring::DesktopSurfaces* services;
    int n = 0;
};
DesktopSession* DeliveryDesktop::desk = nullptr;
QGuiApplication* DeliveryDesktop::app = nullptr;
wiring::DesktopSurfaces* DeliveryDesktop::services = nullptr;

TEST_F(DeliveryDesktop, SnapshotPasteReadBackAndTheClipboardPutBack) {
    const pid_t pid = field({"--text", "Dear "});
    ASSERT_TRUE(pump([&] { return reported() == "Dear "; }));
    FieldTarget target = snapshot(pid);
    EXPECT_EQ(target.pid, pid);
    EXPECT_EQ(target.role, "AXTextField");
    EXPECT_FALSE(target.bundle.empty());
    EXPECT_EQ(services->frontmostPid(), std::optional<std::int32_t>(pid));
    EXPECT_FALSE(services->appName(pid).empty());

    setClipboard("the user's own clipboard");
    Defaults::standard().set("pasteReadback", true);
    auto [outcome, reason] = deliver("hello from the take", target);
    EXPECT_EQ(outcome, Outcome::sent) << reason;
    EXPECT_EQ(reason, "paste-sent");
    EXPECT_TRUE(pump([&] { return reported() == "Dear hello from the take"; })) << reported();
    // Put back once the field had time to read it.
    EXPECT_TRUE(pump([&] {
        return lumra::DeliveryDesktop::shared().board->text() == std::optional<std::string>("the user's own clipboard");
    }));
    // The field read back through accessibility, with lengths only in the log.
    PasteWatch::queue().sync([] {});
    const std::string line = PasteWatch::read(target, u"hello from the take", 0);
    EXPECT_NE(line.find("found=exact"), std::string::npos) << line;
    EXPECT_NE(line.find("same=yes"), std::string::npos) << line;
    EXPECT_NE(line.find("caret=24"), std::string::npos) << line;

    // Both read-back lines, with lengths only.
    EXPECT_TRUE(pump([&] { return log().find("readback: +3s paste=1") != std::string::npos; }, 10));
    EXPECT_NE(log().find("readback: +0.5s paste=1 bundle="), std::string::npos);
    EXPECT_EQ(log().find("hello from the take"), std::string::npos) << "field values never reach the log";
    desk->stop(pid);
}

TEST_F(DeliveryDesktop, AGtkEntryTakesThePasteToo) {
    LUMRA_NEED_DATA(onPath("zenity"), "no zenity");
    const pid_t pid = desk->launch({"zenity", "--entry", "--text=Name"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    FieldTarget target = snapshot(pid);
    EXPECT_EQ(target.role, "AXTextField");
    auto [outcome, reason] = deliver("pasted into gtk", target);
    EXPECT_EQ(outcome, Outcome::sent) << reason;
    EXPECT_TRUE(pump([&] { return FocusedField::stringValue(target.live->element) == "pasted into gtk"; }));
    desk->stop(pid);
}

TEST_F(DeliveryDesktop, AClipboardOwnerThatNeverAnswersFreezesNothingAndWhatItServesIsPutBack) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> served;
        Outcome outcome;
        std::string reason;
        std::string field;
    };
    const std::vector<std::string> listed = {"UTF8_STRING", "image/png", "text/html", "application/x-private"};
    const Case cases[] = {
        {"serves nothing", {}, Outcome::offerCopy, "pasteboard-unsnapshotable", ""},
        {"serves its text only", {{"UTF8_STRING", "its own words"}}, Outcome::sent, "paste-sent", "past the owner"},
    };
    n = 5;
    for (const auto& c : cases) {
        ++n;
        const pid_t pid = field();
        FieldTarget target = snapshot(pid);
        StubbornClipboard owner(listed, c.served);
        ASSERT_TRUE(owner.owns()) << c.name;
        std::atomic<bool> done{false};
        Outcome outcome = Outcome::empty;
        std::string reason;
        services->insert->deliver("past the owner", target, std::nullopt, {}, 0.5, true, nullptr,
                                  [&](Outcome o, std::string why) {
                                      outcome = o;
                                      reason = why;
                                      done = true;
                                  });
        // The GUI thread turns while the paste waits on the owner.
        bool turnedWhileWaiting = false;
        EXPECT_TRUE(pump([&] {
            if (owner.asked() > 0 && !done) turnedWhileWaiting = true;
            return done.load();
        })) << c.name;
        EXPECT_TRUE(turnedWhileWaiting) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_TRUE(pump([&] { return log().find("dictation: clipboard save ran out of time") != std::string::npos; }))
            << c.name;
        if (c.outcome == Outcome::sent) {
            EXPECT_TRUE(pump([&] { return reported() == c.field; })) << c.name << ": " << reported();
            // What it served is back, from us now; what it never served is gone.
            EXPECT_TRUE(pump([&] {
                return lumra::DeliveryDesktop::shared().board->text() == std::optional<std::string>("its own words");
            })) << c.name;
            EXPECT_TRUE(pump([&] { return log().find("clipboard restored without 3 type(s)") != std::string::npos; }))
                << log();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(reported(), "") << c.name;
        }
        desk->stop(pid);
    }
}

TEST_F(DeliveryDesktop, APasswordFieldRefusesThePaste) {
    n = 1;
    const pid_t pid = field({"--password"});
    FieldTarget target = snapshot(pid);
    ASSERT_TRUE(target.live);
    EXPECT_TRUE(target.live->isSecure);
    auto [outcome, reason] = deliver("secret words", target);
    EXPECT_EQ(outcome, Outcome::offerCopy);
    EXPECT_EQ(reason, "secure");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reported(), "");
    desk->stop(pid);
}

TEST_F(DeliveryDesktop, AnotherAppInFrontAfterTheStopGetsNothing) {
    n = 2;
    const pid_t first = field();
    FieldTarget target = snapshot(first);
    n = 3;
    const pid_t second = field();
    ASSERT_TRUE(pump([&] { return lumra::DeliveryDesktop::shared().frontmostPid() == second; }));
    auto [outcome, reason] = deliver("not for you", target);
    EXPECT_EQ(outcome, Outcome::offerCopy);
    EXPECT_EQ(reason, "focus-app-changed");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reported(), "");
    desk->stop(second);
    desk->stop(first);
}

TEST_F(DeliveryDesktop, AUsersCorrectionAfterThePasteIsLearned) {
    n = 4;
    Defaults::standard().set("learnFromCorrections", true);
    const pid_t pid = field();
    FieldTarget target = snapshot(pid);
    auto [outcome, reason] = deliver("ask kupa now", target);
    ASSERT_EQ(outcome, Outcome::sent) << reason;
    ASSERT_TRUE(pump([&] { return reported() == "ask kupa now"; }));
    // Let the watch find the pasted words, then the user fixes the name.
    ASSERT_TRUE(pump([&] { return log().find("learning: paste=") == std::string::npos; }, 1.5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The word alone is selected and typed over, as a person fixes one word:
    // every state the watch may read on the way still holds the rest.
    ASSERT_EQ(desk->run({"xdotool", "key", "--clearmodifiers", "Home", "ctrl+Right", "ctrl+shift+Right"}), 0);
    ASSERT_EQ(desk->run({"xdotool", "type", "--delay", "30", "Kuper "}), 0);
    ASSERT_TRUE(pump([&] { return reported() == "ask Kuper now"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A newer paste ends the watch, which judges what it saw.
    PasteWatch::willPaste();
    EXPECT_TRUE(pump([&] {
        for (const auto& w : WordList::load())
            if (w.word == "Kuper" && w.autoAdded == true) return true;
        return false;
    })) << log();
    EXPECT_TRUE(pump([&] { return log().find("dictionary: added \"Kuper\" from a correction") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("learning: paste=1 ended (a new paste), learned 1"), std::string::npos) << log();
    desk->stop(pid);
}

}  // namespace
}  // namespace lumra::testing
