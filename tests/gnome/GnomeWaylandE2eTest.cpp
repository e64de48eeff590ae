// Lumra on GNOME's own desktop, as a person there uses it: GNOME Shell
// nested in Xvfb with its Xwayland, the desktop portal with only GNOME's and
// GTK's backends, the shell's notifications, gsd-media-keys running the
// custom shortcut the person made, everything as one unprivileged user. The
// remote-desktop consent is answered by keyboard, as a person answers it.
// Takes land their words, not the clipboard they found, in GTK and Qt
// fields, and the clipboard is put back; a session stopped from the
// desktop's side makes the next take offer its copy bar and the one after
// paste again. One desktop serves the whole suite.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr int screenW = 1280, screenH = 800;
// The remote-access indicator's stop mark in the top bar's right, while one
// remote-desktop session runs.
constexpr int indicatorX = 1148, indicatorY = 15;
// The first button of a notification's banner, at the top's middle.
constexpr int bannerCopyX = 509, bannerCopyY = 132;
// The portal's consent window, in the screen's middle: its switch and Share.
constexpr int consentSwitchX = 819, consentSwitchY = 340, consentShareX = 842, consentShareY = 288;

std::string lastTakeLine(const std::string& log) {
    const auto at = log.rfind("dictation: take #");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

std::size_t count(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

class GnomeWaylandE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path program = buildDir() / "bin" / "Lumra";
        const fs::path tool = buildDir() / "bin" / "lumra";
        if (!fs::exists(program) || !fs::exists(tool)) {
            unbuilt = "the Lumra and lumra programs";
            return;
        }
        if (!fs::exists(speech) || !onPath("xclip") || !onPath("zenity") || !onPath("gedit")) {
            missing = "not installed: pocketsphinx-testdata, xclip, zenity or gedit";
            return;
        }
        WaylandOptions options;
        options.compositor = Compositor::gnome;
        options.pulse = true;
        options.width = screenW;
        options.height = screenH;
        desk = std::make_unique<WaylandSession>(options);
        if (desk->missingTools()) {
            missing = desk->why();
            return;
        }
        if (!desk->ok()) {
            broken = desk->why();
            return;
        }
        lumraTool = desk->reachable(tool);
        log = desk->home() / ".local" / "state" / "Lumra" / "Lumra.log";
        // They keep their audio and went through the welcome on an earlier day.
        desk->writeFile(desk->home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                        R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true})");
        app = desk->launch({desk->reachable(program).string()});
        if (app <= 0 ||
            !eventually([&] { return fs::exists(desk->runtime() / "lumra" / "instance"); }, 90)) {
            broken = "Lumra did not start: " + desk->logOf(app) + slurp(log);
            return;
        }
        if (!allowRemoteInteraction(1)) broken = "the remote-desktop consent was not given: " + slurp(log);
    }
    static void TearDownTestSuite() { desk.reset(); }

    void SetUp() override {
        ASSERT_TRUE(unbuilt.empty()) << "not built: " << unbuilt;
        LUMRA_NEED_DATA(missing.empty(), missing);
        ASSERT_TRUE(broken.empty()) << broken;
    }

    // The clipboard as an X client on the session's Xwayland holds it,
    // which is what GNOME's Wayland apps paste.
    static bool setClipboard(const std::string& text) {
        const fs::path file = desk->scratch() / "clip.txt";
        desk->writeFile(file, text);
        return desk->run({"sh", "-c", "xclip -selection clipboard -in < '" + file.string() + "'"}, 20) == 0;
    }
    static std::string clipboard() {
        std::string out;
        desk->run({"xclip", "-selection", "clipboard", "-out"}, 10, &out);
        return out;
    }
    static std::string fieldText(pid_t field) {
        std::string out;
        desk->run({desk->fieldTextTool().string(), std::to_string(field)}, 10, &out);
        return out;
    }

    // One take of the recorded speech, started and stopped by `start` and
    // `stop`; the end word of its log line ("pasted", ...), or "offered"
    // when it waits at its copy bar, "paused" when it waits for a choice.
    static std::string take(const std::function<bool()>& start, const std::function<bool()>& stop) {
        const std::string before = slurp(log);
        const std::size_t samples = count(before, "dictation: first sample");
        const std::size_t ends = count(before, " end ");
        const std::size_t offers = count(before, "dictation: insert offerCopy");
        const std::size_t pauses = count(before, "dictation: pause chooser");
        if (!start()) return "not started";
        if (!eventually([&] { return count(slurp(log), "dictation: first sample") > samples; }, 30))
            return "no sample: " + slurp(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (desk->playSpeech(speech) != 0) return "no speech played";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!stop()) return "not stopped";
        std::string line;
        bool offered = false, paused = false;
        if (!eventually(
                [&] {
                    const auto all = slurp(log);
                    line = lastTakeLine(all);
                    offered = count(all, "dictation: insert offerCopy") > offers;
                    paused = count(all, "dictation: pause chooser") > pauses;
                    return offered || paused || (count(all, " end ") > ends && line.find(" end ") != std::string::npos);
                },
                120))
            return "no end: " + slurp(log);
        if (offered) return "offered";
        if (paused) return "paused: " + slurp(log);
        return line.substr(line.find(" end ") + 5);
    }
    static bool dictate() { return desk->run({lumraTool.string(), "dictate"}, 20) == 0; }

    // The portal asks whether Lumra may type, in a window that takes the
    // keyboard's focus: the switch on and Share, by keyboard. True once Lumra
    // says its keyboard is up (the `ready`th time).
    // With `mouse`, the switch and Share are clicked instead: asked again
    // while a field has the focus, keys sent before the window is up would
    // reach the field.
    static bool allowRemoteInteraction(std::size_t ready, bool mouse = false) {
        auto up = [ready] { return count(slurp(log), "remote-desktop keyboard is ready") >= ready; };
        const bool allowed = eventually(
            [&] {
                if (up()) return true;
                if (mouse) {
                    desk->click(consentSwitchX, consentSwitchY);
                    desk->click(consentShareX, consentShareY);
                } else {
                    desk->key({"Tab", "space", "shift+Tab", "shift+Tab", "Return"});
                }
                return eventually(up, 8);
            },
            90);
        if (!allowed) {
            desk->screenshot(desk->scratch() / "consent.png");
            return false;
        }
        // The consent window's button can send its focus event as the window
        // goes, after the next app's: takes start once no window of the
        // portal's shows.
        // The session's own GNOME portal backend, as its bus names it.
        std::string reply;
        desk->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.impl.portal.desktop.gnome"},
                  10, &reply);
        const auto at = reply.find("uint32 ");
        const std::string pid = at == std::string::npos ? std::string() : std::to_string(std::atol(reply.c_str() + at + 7));
        return pid.empty() ||
               eventually([&] { return desk->run({desk->fieldTextTool().string(), "--showing", pid}, 10) != 0; }, 30);
    }

    static inline std::unique_ptr<WaylandSession> desk;
    static inline pid_t app = -1;
    static inline fs::path lumraTool, log;
    static inline std::string unbuilt, missing, broken;
};

TEST_F(GnomeWaylandE2e, TheStartUpLineSaysTheClipboardGoesThroughXwayland) {
    EXPECT_NE(slurp(log).find("dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop "
                              "clipboard=xwayland front=accessibility orb=notifications"),
              std::string::npos)
        << slurp(log);
}

// In each toolkit's field the words land, not what the clipboard held, and
// the clipboard holds that again after; no key stays down.
TEST_F(GnomeWaylandE2e, TakesByLumraDictateLandTheirWordsInGtkAndQtFieldsAndPutTheClipboardBack) {
    struct Field {
        const char* toolkit;
        std::vector<std::string> command;
    };
    const Field fields[] = {
        {"GTK 3 entry", {"zenity", "--entry", "--title", "Notes", "--text", "Write here"}},
        {"GTK 3 text view", {"gedit", "--new-window", "--standalone"}},
        {"Qt", {desk->reachable(buildDir() / "tests" / "lumra-test-field").string(), "--title", "Qt notes"}},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.toolkit);
        ASSERT_TRUE(setClipboard("held before"));
        const pid_t field = desk->launch(f.command);
        ASSERT_GT(field, 0);
        ASSERT_TRUE(desk->focus(field, 60)) << desk->logOf(field);
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE("take " + std::to_string(n));
            const std::string end = take(dictate, dictate);
            EXPECT_EQ(end.rfind("pasted", 0), 0u) << end << "\n" << slurp(log);
            std::string text;
            EXPECT_TRUE(eventually([&] { return count(lower(text = fieldText(field)), "forward") == std::size_t(n); },
                                   20))
                << "field: " << text;
            EXPECT_EQ(lower(text).find("held before"), std::string::npos) << text;
            std::string clip;
            EXPECT_TRUE(eventually([&] { return (clip = clipboard()) == "held before"; }, 20)) << "clipboard: " << clip;
        }
        // A paste key left down would go on pasting, a V typing.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string text = lower(fieldText(field));
        EXPECT_EQ(count(text, "forward"), 2u) << text;
        EXPECT_EQ(text.find('v'), std::string::npos) << text;
        desk->stop(field);
    }
}

// The person's custom shortcut (Settings › Keyboard › View and Customise
// Shortcuts › Custom Shortcuts) runs `lumra dictate` through gsd-media-keys
// on each press.
TEST_F(GnomeWaylandE2e, ACustomShortcutStartsAndStopsATakeThatLands) {
    const std::string path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
    const std::string schema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    ASSERT_TRUE(desk->gsettings(schema, "name", "'Lumra dictate'", path));
    ASSERT_TRUE(desk->gsettings(schema, "command", "'" + lumraTool.string() + " dictate'", path));
    ASSERT_TRUE(desk->gsettings(schema, "binding", "'<Super><Alt>space'", path));
    ASSERT_TRUE(desk->gsettings("org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings",
                                "['" + path + "']"));
    ASSERT_TRUE(setClipboard("held before"));
    const pid_t field = desk->launch({"zenity", "--entry", "--title", "Shortcut notes", "--text", "Write here"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk->focus(field, 60)) << desk->logOf(field);
    const std::size_t commands = count(slurp(log), "hold-key: lumra dictate");
    auto press = [&] {
        const std::size_t before = count(slurp(log), "hold-key: lumra dictate");
        return desk->key({"super+alt+space"}) &&
               eventually([&] { return count(slurp(log), "hold-key: lumra dictate") > before; }, 20);
    };
    const std::string end = take(press, press);
    EXPECT_EQ(count(slurp(log), "hold-key: lumra dictate"), commands + 2) << slurp(log);
    EXPECT_EQ(end.rfind("pasted", 0), 0u) << end << "\n" << slurp(log);
    std::string text;
    EXPECT_TRUE(eventually([&] { return count(lower(text = fieldText(field)), "forward") == 1u; }, 20)) << text;
    desk->stop(field);
}

// Remote interaction stopped from the desktop's side (what its top bar's
// indicator does): the next take keeps its words at its copy bar, whose
// notification's Copy puts them on the clipboard, and the desktop asks
// again; allowed, the take after pastes.
TEST_F(GnomeWaylandE2e, RemoteAccessStoppedFromTheDesktopOffersTheCopyBarThenPastesAgain) {
    // The top bar's remote-access indicator, whose click stops it; then the
    // field, which the click on the bar would have left without the focus.
    ASSERT_TRUE(desk->click(indicatorX, indicatorY));
    ASSERT_TRUE(eventually([&] { return slurp(log).find("closed the remote-desktop session") != std::string::npos; },
                           20))
        << slurp(log);
    pid_t field = desk->launch({"zenity", "--entry", "--title", "Stopped notes", "--text", "Write here"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk->focus(field, 60)) << desk->logOf(field);
    ASSERT_TRUE(setClipboard("held before"));

    const std::size_t offered = count(slurp(log), "dictation: insert offerCopy");
    const std::size_t asked = count(slurp(log), "remote-desktop keyboard is ready");
    const std::string end = take(dictate, dictate);
    ASSERT_EQ(end, "offered") << slurp(log);
    ASSERT_GT(count(slurp(log), "dictation: insert offerCopy"), offered);
    std::string text = fieldText(field);
    EXPECT_EQ(count(lower(text), "forward"), 0u) << text;

    // The desktop asks again.
    ASSERT_TRUE(allowRemoteInteraction(asked + 1, true)) << slurp(log);

    // The bar's notification: its buttons show while the pointer is on it.
    ASSERT_TRUE(eventually([&] { return count(slurp(log), "dictation: insert offerCopy") > offered; }, 10));
    desk->run({"xdotool", "mousemove", std::to_string(screenW / 2), "70", "sleep", "1"}, 10, nullptr,
              {{"DISPLAY", desk->nestedDisplay()}});
    ASSERT_TRUE(desk->click(bannerCopyX, bannerCopyY));
    std::string clip;
    EXPECT_TRUE(eventually([&] { return count(lower(clip = clipboard()), "forward") == 1u; }, 20))
        << "clipboard: " << clip << "\n" << slurp(log);
    // The clipboard can hold the words a moment before the take's end is written.
    EXPECT_TRUE(eventually([&] { return lastTakeLine(slurp(log)).find(" end copied") != std::string::npos; }, 10))
        << slurp(log);

    // Allowed, the next take pastes, into a field that has the focus again.
    desk->stop(field);
    field = desk->launch({"zenity", "--entry", "--title", "Notes again", "--text", "Write here"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk->focus(field, 30));
    ASSERT_TRUE(setClipboard("held before"));
    const std::string again = take(dictate, dictate);
    EXPECT_EQ(again.rfind("pasted", 0), 0u) << again << "\n" << slurp(log);
    EXPECT_TRUE(eventually([&] { return count(lower(text = fieldText(field)), "forward") == 1u; }, 20)) << text;
    EXPECT_TRUE(eventually([&] { return (clip = clipboard()) == "held before"; }, 20)) << "clipboard: " << clip;
    desk->stop(field);
}

// With no window to paste into, the take waits at its copy bar; Lumra
// started again brings up its main window, whose strip holds the same
// offer, and its Copy puts the words on the clipboard.
TEST_F(GnomeWaylandE2e, CopyFromTheMainWindowsOfferStripPutsTheWordsOnTheClipboard) {
    ASSERT_TRUE(setClipboard("held before"));
    // Nothing in front: the take waits for a choice, Copy among them.
    const std::string end = take(dictate, dictate);
    ASSERT_TRUE(end == "offered" || end.rfind("paused", 0) == 0) << end;
    const pid_t again = desk->launch({desk->reachable(buildDir() / "bin" / "Lumra").string()});
    ASSERT_GT(again, 0);
    EXPECT_TRUE(eventually(
        [&] { return desk->run({desk->fieldTextTool().string(), "--press", "Copy", std::to_string(app)}, 10) == 0; },
        30))
        << slurp(log);
    std::string clip;
    EXPECT_TRUE(eventually([&] { return count(lower(clip = clipboard()), "forward") == 1u; }, 20))
        << "clipboard: " << clip << "\n" << slurp(log);
    // The clipboard can hold the words a moment before the take's end is written.
    EXPECT_TRUE(eventually([&] { return lastTakeLine(slurp(log)).find(" end copied") != std::string::npos; }, 10))
        << slurp(log);
}

}  // namespace
}  // namespace lumra::testing
