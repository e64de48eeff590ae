// The same take on a desktop whose keys come through the GlobalShortcuts
// portal: a headless sway whose session bus has the fake portal on it as
// org.freedesktop.portal.Desktop, the built Lumra binding its shortcut
// there, and the desktop's Activated/Deactivated signals (the fake's, as the
// test asks) starting and stopping the takes. Recorded speech lands in the
// focused GTK field each time, the clipboard is put back, and every take
// ends pasted: the key held through the speech, or tapped once to start and
// once to stop, several times over.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/FakePortalBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/MachineLock.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"
#include "tests/wayland/WaylandTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

// The fake portal on the session's own bus, run as the session's user (the
// bus takes no one else), told what the desktop does through its control
// interface.
class SessionPortal {
public:
    explicit SessionPortal(WaylandSession& desk) : desk_(desk) {
        pid_ = desk_.launch({desk_.reachable(FakePortalBus::program()).string()});
    }
    bool up() {
        return pid_ > 0 && eventually(
                               [&] {
                                   std::string out;
                                   desk_.run({"dbus-send", "--session", "--print-reply=literal",
                                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner",
                                              "string:org.freedesktop.portal.Desktop"},
                                             5.0, &out);
                                   return out.find("true") != std::string::npos;
                               },
                               20);
    }
    // Waits for the portal's answer, so the signals go out in the order asked.
    int control(const std::string& method, const std::string& id) {
        return desk_.run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                          "/org/freedesktop/portal/desktop", "app.lumra.FakePortal." + method, "string:" + id},
                         10.0);
    }
    int activate(const std::string& id) { return control("Activate", id); }
    int deactivate(const std::string& id) { return control("Deactivate", id); }
    std::string log() {
        std::string out;
        desk_.run({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
                   "/org/freedesktop/portal/desktop", "app.lumra.FakePortal.Log"},
                  10.0, &out);
        return out;
    }
    pid_t pid() const { return pid_; }

private:
    WaylandSession& desk_;
    pid_t pid_ = -1;
};

TEST(WaylandPortalE2e, TheDesktopsShortcutSignalsStartAndStopTakesThatLandInAGtkField) {
    const fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    LUMRA_NEED_BUILT(FakePortalBus::program());
    LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech");
    LUMRA_NEED_DATA(onPath("zenity") && onPath("wl-copy"), "not installed: zenity or wl-clipboard");

    // One Wayland take at a time on the machine, whichever run of the suite it is in.
    MachineLock oneAtATime("wayland-takes");
    ASSERT_TRUE(oneAtATime.held());
    WaylandOptions options;
    options.pulse = true;
    WaylandSession desk(options);
    LUMRA_NEED_DESKTOP(desk);
    ASSERT_TRUE(desk.writeFile(desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                               R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true})"));

    SessionPortal portal(desk);
    ASSERT_TRUE(portal.up()) << desk.logOf(portal.pid());

    ASSERT_EQ(desk.run({"wl-copy", "held before"}), 0);
    const pid_t field = desk.launch({"zenity", "--entry", "--title", "Notes", "--text", "Write here"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk.focus(field, 30)) << desk.logOf(field);

    const fs::path log = desk.home() / ".local" / "state" / "Lumra" / "Lumra.log";
    const pid_t app = desk.launch({desk.reachable(program).string()});
    ASSERT_GT(app, 0);
    // Both shortcuts are bound with the desktop before any key is pressed.
    ASSERT_TRUE(eventually([&] { return slurp(log).find("hold-key: desktop shortcuts bound") != std::string::npos; },
                           60))
        << desk.logOf(app) << slurp(log) << "\nportal: " << portal.log();
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 60))
        << slurp(log);
    {
        const std::string asked = portal.log();
        EXPECT_NE(asked.find("GlobalShortcuts.CreateSession"), std::string::npos) << asked;
        // A fresh home's start and hold keys are the one key, tapped or held:
        // one shortcut, offered with the app's own trigger.
        EXPECT_NE(asked.find("GlobalShortcuts.BindShortcuts hold preferred=SHIFT+LOGO+space"), std::string::npos)
            << asked;
        EXPECT_EQ(asked.find("GlobalShortcuts.BindShortcuts dictate"), std::string::npos) << asked;
    }
    // The orb takes no focus: the field keeps it.
    ASSERT_TRUE(desk.focus(field));

    // Five presses of the desktop's key, four takes into the one field.
    struct Take {
        const char* key;
        bool held;  // held through the speech; else tapped to start and again to stop
    };
    const Take takes[] = {{"hold", true}, {"hold", false}, {"hold", true}, {"hold", true}};
    int n = 0;
    for (const Take& t : takes) {
        ++n;
        SCOPED_TRACE(std::string("take ") + std::to_string(n) + " by " + t.key);
        const std::size_t samples = count(slurp(log), "dictation: first sample");
        const std::size_t offered = count(slurp(log), "dictation: insert offerCopy");
        ASSERT_EQ(portal.activate(t.key), 0);
        if (!t.held) {
            ASSERT_EQ(portal.deactivate(t.key), 0);
        }
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "dictation: first sample") > samples; }, 30))
            << slurp(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(desk.playSpeech(speech), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!t.held) {
            ASSERT_EQ(portal.activate(t.key), 0);
        }
        ASSERT_EQ(portal.deactivate(t.key), 0);

        // It ends, or the paste is refused and the take waits on its bar.
        ASSERT_TRUE(eventually(
            [&] {
                const auto all = slurp(log);
                return (lastTakeLine(all).find(" end ") != std::string::npos && count(all, " end ") == std::size_t(n)) ||
                       count(all, "dictation: insert offerCopy") > offered;
            },
            120))
            << slurp(log);
        EXPECT_NE(lastTakeLine(slurp(log)).find(" end pasted"), std::string::npos) << slurp(log);
        expectWordsInFieldAndClipboardBack(desk, field, std::size_t(n), log);
    }
    desk.stop(app);
}

}  // namespace
}  // namespace lumra::testing
