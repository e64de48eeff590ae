// The program on KDE Plasma's own parts, as a KDE user has it with the
// default settings: KWin (its kglobalaccel firing the shortcut Lumra binds
// through the desktop's shortcuts portal), the real xdg-desktop-portal with
// KDE's backend (the remote-desktop keyboard that pastes), plasmashell's
// panel and tray, a KWrite (Qt) and a zenity (GTK) field. Recorded speech is
// played into the microphone; the words are read back from the field
// through the accessibility bus and the clipboard is read with wl-paste.
//
// One desktop and one Lumra for the whole suite, the cases in order: Lumra
// starts after KWrite has the focus, takes by `lumra dictate` and by the
// shortcut land in both toolkits, the orb lies above the panel, the
// remote-control session closed from the desktop's side gives one take at
// its copy bar and the next pastes again, and the tray's menu is the
// desktop's popup.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/KdeSession.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"
#include "tests/wayland/WaylandTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

class KdePlasmaE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(program()) || !fs::exists(tool())) return;
        kde = new KdeSession();
        if (!kde->ok()) return;
        WaylandSession& desk = kde->desk();
        // A person who went through the welcome on an earlier day and keeps
        // their audio; everything else as it comes.
        desk.writeFile(desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                       R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true})");
        desk.run({"wl-copy", "held before"});
        // KWrite, on a file of the person's, has the focus before Lumra starts.
        desk.writeFile(notes(), "");
        kwrite = desk.launch({"kwrite", notes().string()});
        if (kwrite > 0 && desk.focus(kwrite, 60)) app = desk.launch({program().string()});
    }
    static void TearDownTestSuite() {
        delete kde;
        kde = nullptr;
    }

    void SetUp() override {
        LUMRA_NEED_BUILT(program());
        LUMRA_NEED_BUILT(tool());
        LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech");
        LUMRA_NEED_DATA(onPath("wl-copy") && onPath("zenity") && onPath("kwrite"),
                        "not installed: wl-clipboard, zenity or kwrite");
        ASSERT_TRUE(kde);
        LUMRA_NEED_DATA(!kde->missingTools(), kde->why());
        ASSERT_TRUE(kde->ok()) << kde->why();
        ASSERT_GT(kwrite, 0);
        ASSERT_GT(app, 0) << "KWrite never had the focus: " << kde->desk().logOf(kwrite);
        ASSERT_TRUE(eventually([&] { return slurp(log()).find("dictation: take-protocol") != std::string::npos; }, 90))
            << kde->desk().logOf(app) << slurp(log());
        ASSERT_TRUE(eventually([&] { return fs::exists(kde->desk().runtime() / "lumra" / "instance"); }, 60))
            << slurp(log());
    }

    // A case that failed shows what Lumra wrote on its standard error (a
    // fault's last words), which its log does not hold.
    void TearDown() override {
        if (!HasFailure() || !kde || app <= 0) return;
        std::cout << "Lumra's standard error:\n" << kde->desk().logOf(app) << "\n";
        // Gone: how it ended (a signal says a fault its log could not write).
        int status = 0;
        if (::waitpid(app, &status, WNOHANG) == app) {
            if (WIFSIGNALED(status))
                std::cout << "Lumra was ended by signal " << WTERMSIG(status) << " (" << ::strsignal(WTERMSIG(status))
                          << ")" << (WCOREDUMP(status) ? ", core dumped" : "") << "\n";
            else if (WIFEXITED(status))
                std::cout << "Lumra exited with status " << WEXITSTATUS(status) << "\n";
            app = -1;
        }
    }

    static fs::path program() { return buildDir() / "bin" / "Lumra"; }
    static fs::path tool() { return buildDir() / "bin" / "lumra"; }
    static fs::path notes() { return kde->desk().home() / "Documents" / "notes.txt"; }
    static fs::path log() { return kde->desk().home() / ".local" / "state" / "Lumra" / "Lumra.log"; }
    static std::string all() { return slurp(log()); }

    // The component and name of the shortcut Lumra bound in kglobalaccel.
    static std::optional<std::pair<std::string, std::string>> boundShortcut() {
        for (const auto& component : kde->shortcutComponents())
            for (const auto& name : kde->shortcutNames(component))
                if (name == "hold" || name == "dictate") return std::make_pair(component, name);
        return std::nullopt;
    }

    // A take started and stopped by `press`, the speech played between.
    // True once it ended (pasted or otherwise), waits at its copy bar or
    // paused for a choice.
    static bool take(const std::function<bool()>& press) {
        const std::size_t samples = count(all(), "dictation: first sample");
        if (!press()) return false;
        if (!eventually([&] { return count(all(), "dictation: first sample") > samples; }, 30)) return false;
        // Counted once this take records: the end of the one before (a
        // `lumra cancel` just asked) may be logged after the press was made.
        const std::size_t ends = count(all(), " end ");
        const std::size_t offered = count(all(), "dictation: insert offerCopy");
        const std::size_t paused = count(all(), "dictation: pause chooser");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (kde->desk().playSpeech(speech) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!press()) return false;
        return eventually(
            [&] {
                const auto a = all();
                return count(a, " end ") > ends || count(a, "dictation: insert offerCopy") > offered ||
                       count(a, "dictation: pause chooser") > paused;
            },
            120);
    }
    static bool byCommand() {
        return take([] { return kde->desk().run({tool().string(), "dictate"}, 20) == 0; });
    }
    // The bound key tapped on the keyboard KWin reads (its X screen's):
    // KWin hands it to kglobalaccel, whose press and release the portal
    // sends Lumra.
    static bool byShortcut() {
        if (!boundShortcut()) return false;
        return take([] { return kde->pressKeys("super+shift+space"); });
    }

    // KWin's windows, for a failure's message.
    static std::string listed() {
        std::string out;
        for (const auto& w : kde->windows())
            out += std::to_string(w.pid) + " " + w.appId + " \"" + w.caption + "\" " + std::to_string(w.x) + "," +
                   std::to_string(w.y) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) +
                   (w.normal ? " normal" : "") + (w.popup ? " popup" : "") + (w.dock ? " dock" : "") +
                   (w.skipTaskbar ? " skip-taskbar" : "") + "\n";
        return out;
    }

    // KWrite's editor shows the accessibility bus no text: what it holds is
    // read from its file, saved with its own Ctrl+S.
    static void expectWordsInKwriteAndClipboardBack(std::size_t takes) {
        std::string text;
        EXPECT_TRUE(eventually(
            [&] {
                kde->desk().focus(kwrite);
                kde->pressKeys("ctrl+s");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                text = slurp(notes());
                return count(lower(text), "forward") == takes;
            },
            20))
            << "KWrite's file: " << text << "\n" << all();
        expectClipboardBack(kde->desk());
    }

    static inline KdeSession* kde = nullptr;
    static inline pid_t kwrite = -1, zenity = -1, app = -1;
    static inline std::size_t inKwrite = 0, inZenity = 0;
};


TEST_F(KdePlasmaE2e, LumraStartedAfterKwriteHasTheFocusPastesItsFirstTakeThere) {
    ASSERT_TRUE(byCommand()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInKwriteAndClipboardBack(++inKwrite);
}

TEST_F(KdePlasmaE2e, TheShortcutBoundThroughThePortalFiresInKglobalaccelAndPastesInKwrite) {
    ASSERT_TRUE(eventually([] { return boundShortcut().has_value(); }, 30))
        << "no Lumra shortcut in kglobalaccel\n" << all();
    // Bound without a settings window: the shortcut's key is the default one.
    EXPECT_NE(all().find("hold-key: desktop shortcuts bound"), std::string::npos) << all();
    EXPECT_NE(all().find("hold=Meta+Shift+Space"), std::string::npos) << all();
    ASSERT_TRUE(kde->desk().focus(kwrite));
    ASSERT_TRUE(byShortcut()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInKwriteAndClipboardBack(++inKwrite);
}

TEST_F(KdePlasmaE2e, TheOrbLiesAbovePlasmasPanelWhileItRecords) {
    WaylandSession& desk = kde->desk();
    auto panel = kde->panel();
    ASSERT_TRUE(panel);
    ASSERT_EQ(desk.run({tool().string(), "dictate"}, 20), 0);
    ASSERT_TRUE(eventually([] { return lastTakeLine(all()).find(" end ") == std::string::npos; }, 20)) << all();
    std::vector<KwinWindow> orb;
    EXPECT_TRUE(eventually(
        [&] {
            orb.clear();
            // KWin lists layers as normal windows kept out of the task
            // manager, without a title; the ink's layer has the screen's width.
            for (auto& w : kde->windows())
                if (w.pid == app && w.skipTaskbar && w.caption.empty() && w.width > 0 && w.width < panel->width)
                    orb.push_back(w);
            return !orb.empty();
        },
        20))
        << listed();
    for (const auto& w : orb)
        EXPECT_LE(w.bottom(), panel->y) << "the orb (" << w.x << "," << w.y << " " << w.width << "x" << w.height
                                        << ") reaches into the panel at y " << panel->y;
    // The take is cancelled, nothing pasted.
    desk.run({tool().string(), "cancel"}, 20);
    EXPECT_TRUE(eventually([] { return lastTakeLine(all()).find(" end ") != std::string::npos; }, 60)) << all();
}

TEST_F(KdePlasmaE2e, TakesByTheShortcutAndByTheCommandPasteInAGtkField) {
    WaylandSession& desk = kde->desk();
    zenity = desk.launch({"zenity", "--entry", "--title", "Notes", "--text", "Write here"});
    ASSERT_GT(zenity, 0);
    ASSERT_TRUE(desk.focus(zenity, 30)) << desk.logOf(zenity);
    // Its field answers on the accessibility bus before the first take.
    ASSERT_TRUE(eventually(
        [&] { return desk.run({desk.fieldTextTool().string(), std::to_string(zenity)}, 10) == 0; }, 30));
    ASSERT_TRUE(byShortcut()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, ++inZenity, log());
    ASSERT_TRUE(byCommand()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, ++inZenity, log());
}

// A key held on KWin repeats (Activated again, from about 0.65 s after the
// press on, every 40 ms): held to talk, it is one take that ends at the
// release.
TEST_F(KdePlasmaE2e, TheHoldKeyHeldThroughItsAutorepeatIsOneTakeThatEndsAtTheRelease) {
    WaylandSession& desk = kde->desk();
    ASSERT_TRUE(boundShortcut()) << all();
    ASSERT_TRUE(desk.focus(zenity));
    auto key = [&](const char* how) {
        return desk.run({"xdotool", how, "super+shift+space"}, 10, nullptr, {{"DISPLAY", desk.x11Display()}}) == 0;
    };
    const std::size_t starts = count(all(), " start shortcut");
    const std::size_t holdStops = count(all(), " stop hold");
    const std::size_t samples = count(all(), "dictation: first sample");
    const std::size_t ends = count(all(), " end ");
    ASSERT_TRUE(key("keydown"));
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: first sample") > samples; }, 30)) << all();
    // The speech is played well past the repeat's start, the key held throughout.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int played = desk.playSpeech(speech);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::size_t startsHeld = count(all(), " start shortcut");
    ASSERT_TRUE(key("keyup"));
    ASSERT_EQ(played, 0);
    ASSERT_TRUE(eventually([&] { return count(all(), " end ") > ends; }, 120)) << all();
    EXPECT_EQ(startsHeld, starts + 1) << "each repeat started a take again:\n" << all();
    EXPECT_EQ(count(all(), " stop hold"), holdStops + 1) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, ++inZenity, log());
    EXPECT_EQ(count(all(), " start shortcut"), starts + 1) << all();
}

TEST_F(KdePlasmaE2e, RemoteControlEndedFromTheDesktopGivesOneCopyBarThenPastesAgain) {
    WaylandSession& desk = kde->desk();
    // The person ends remote control from the portal's own tray item.
    std::string portalItem, seen;
    int end = -1;
    for (const auto& item : kde->trayItems()) {
        for (const auto& entry : kde->trayMenu(item)) {
            seen += item + " " + std::to_string(entry.id) + " " + entry.label + "\n";
            if (entry.label.find("End") != std::string::npos || entry.label.find("Stop") != std::string::npos) {
                portalItem = item;
                end = entry.id;
            }
        }
    }
    ASSERT_GE(end, 0) << "no tray item ends the remote-control session:\n" << seen;
    ASSERT_TRUE(kde->clickTrayMenu(portalItem, end));
    ASSERT_TRUE(desk.focus(zenity));

    // The next take keeps its words at its copy bar: nothing lands.
    ASSERT_TRUE(byCommand()) << all();
    EXPECT_EQ(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    EXPECT_GT(count(all(), "dictation: insert offerCopy"), 0u) << all();
    std::string text;
    desk.run({desk.fieldTextTool().string(), std::to_string(zenity)}, 10, &text);
    EXPECT_EQ(count(lower(text), "forward"), inZenity) << text;
    desk.run({tool().string(), "cancel"}, 20);

    // The one after pastes again, through a session opened anew.
    ASSERT_TRUE(byCommand()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, ++inZenity, log());
}

TEST_F(KdePlasmaE2e, TheTraysMenuIsTheDesktopsPopupAndALeftClickOpensNoMenuWindow) {
    std::string item;
    for (const auto& i : kde->trayItems())
        if (kde->trayProperty(i, "Id").find("Lumra") != std::string::npos) item = i;
    ASSERT_FALSE(item.empty()) << "Lumra is not in the tray";
    // Plasma draws the item's exported menu itself, as a popup at the icon.
    bool quit = false;
    for (const auto& entry : kde->trayMenu(item)) quit = quit || entry.label == "Quit Lumra";
    EXPECT_TRUE(quit) << "the tray's menu is not exported to the desktop";

    // A left click: Plasma asks the item to activate, at the icon.
    auto panel = kde->panel();
    ASSERT_TRUE(panel);
    const auto before = kde->windows();
    ASSERT_TRUE(kde->activateTrayItem(item, panel->x + panel->width - 100, panel->y + panel->height / 2));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return all().find("sphere: tray click opens the window") != std::string::npos; }, 20)) << all();
    // No window of its own in the middle of the screen and the task
    // manager holds the menu: whatever Lumra shows now is its main window.
    for (const auto& w : kde->windows()) {
        if (w.pid != app || !w.normal) continue;
        bool old = false;
        for (const auto& b : before) old = old || (b.pid == w.pid && b.caption == w.caption && b.x == w.x && b.y == w.y);
        if (old) continue;
        EXPECT_GE(w.width, 500) << "a window " << w.width << "x" << w.height << " \"" << w.caption << "\"\n"
                                << listed();
    }
}

// Lumra's item is in the watcher's list as Plasma needs it to draw it in
// its panel (shown, not tucked under the tray's arrow; a picture to draw),
// the panel holds the tray, and Lumra's icon is seen in the tray's row of a
// screenshot, and no longer once Lumra left.
TEST_F(KdePlasmaE2e, LumrasOwnIconIsDrawnInPlasmasTray) {
    WaylandSession& desk = kde->desk();
    auto ours = [&] {
        for (const auto& i : kde->trayItems())
            if (kde->trayProperty(i, "Id").find("'Lumra'") != std::string::npos) return i;
        return std::string();
    };
    const std::string item = ours();
    ASSERT_FALSE(item.empty()) << "Lumra is not in the watcher's list";
    // A passive item waits under the arrow; an active one shows in the panel.
    EXPECT_NE(kde->trayProperty(item, "Status").find("'Active'"), std::string::npos)
        << kde->trayProperty(item, "Status");
    EXPECT_NE(kde->trayProperty(item, "Category").find("'ApplicationStatus'"), std::string::npos);
    const std::string name = kde->trayProperty(item, "IconName"), pixmap = kde->trayProperty(item, "IconPixmap");
    EXPECT_TRUE(name.find("<''>") == std::string::npos || pixmap.find("byte") != std::string::npos)
        << "no icon to draw: " << name << " " << pixmap.substr(0, 200);
    std::string applets;
    desk.run({"cat", (desk.home() / ".config" / "plasma-org.kde.plasma.desktop-appletsrc").string()}, 10, &applets);
    EXPECT_NE(applets.find("plugin=org.kde.plasma.systemtray"), std::string::npos) << "no tray in the panel";

    // The tray's first icons, where Lumra's is drawn: left of the clock,
    // right of the task manager.
    auto panel = kde->panel();
    ASSERT_TRUE(panel);
    const std::string crop = "100x" + std::to_string(panel->height) + "+" +
                             std::to_string(panel->x + panel->width - 270) + "+" + std::to_string(panel->y);
    const fs::path icon = desk.scratch() / "icon.png";
    // How far Lumra's icon, as the tray draws it (22 px on the panel's
    // grey), is from the likest place of the tray's row: 0 is the same.
    auto likeness = [&](const char* name) {
        const fs::path shot = desk.scratch() / (std::string(name) + "-screen.png");
        const fs::path row = desk.scratch() / (std::string(name) + "-tray.png");
        if (!desk.screenshot(shot) || runChild({"convert", shot.string(), "-crop", crop, "+repage", row.string()}) != 0)
            return -1.0;
        std::string grey;
        runChild({"convert", row.string(), "-format", "%[pixel:p{2,2}]", "info:"}, {}, 20, &grey);
        if (runChild({"convert", "-background", grey, (buildDir() / "share" / "lumra" / "icons" / "Lumra.svg").string(),
                      "-resize", "22x22", "-flatten", icon.string()}) != 0)
            return -1.0;
        std::string out;
        runChild({"compare", "-metric", "RMSE", "-dissimilarity-threshold", "1", "-subimage-search", row.string(),
                  icon.string(), "null:"},
                 {}, 60, &out);
        // "1862.37 (0.028418) @ 13,11"
        const auto open = out.find('(');
        return open == std::string::npos ? -1.0 : std::atof(out.c_str() + open + 1);
    };
    double with = -1, without = -1;
    EXPECT_TRUE(eventually([&] { return (with = likeness("with-lumra")) >= 0 && with < 0.1; }, 30))
        << "Lumra's icon is not drawn in the tray (likeness " << with << ")";
    // Once Lumra is gone nothing there looks like it: what matched was Lumra's.
    desk.stop(app);
    ASSERT_TRUE(eventually([&] { return ours().empty(); }, 30)) << "Lumra's item outlived it";
    EXPECT_TRUE(eventually([&] { return (without = likeness("without-lumra")) > 0.1; }, 30))
        << "the tray still looks as with Lumra (likeness " << without << ")";

    const std::size_t started = count(all(), "dictation: take-protocol");
    app = desk.launch({program().string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: take-protocol") > started; }, 90)) << all();
    EXPECT_TRUE(eventually([&] { return !ours().empty(); }, 30)) << all();
}

// Plasma keeps what a shortcuts session bound under the session's name:
// Lumra started again still has its key, and the key still takes.
TEST_F(KdePlasmaE2e, StartedAgainLumraKeepsItsShortcutsKey) {
    WaylandSession& desk = kde->desk();
    desk.stop(app);
    const std::size_t bound = count(all(), "hold-key: desktop shortcuts bound");
    const std::size_t started = count(all(), "dictation: take-protocol");
    app = desk.launch({program().string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: take-protocol") > started; }, 90)) << all();
    ASSERT_TRUE(eventually([&] { return count(all(), "hold-key: desktop shortcuts bound") > bound; }, 60)) << all();
    const auto a = all();
    const auto line = a.substr(a.rfind("hold-key: desktop shortcuts bound"));
    EXPECT_NE(line.substr(0, line.find('\n')).find("hold=Meta+Shift+Space"), std::string::npos) << line;
    std::string stale;
    std::size_t ours = 0;
    for (const auto& component : kde->shortcutComponents())
        if (component.find("lumra") != std::string::npos) ++ours, stale += component + " ";
    EXPECT_EQ(ours, 1u) << "one shortcuts component a start: " << stale;
    ASSERT_TRUE(eventually([&] { return fs::exists(desk.runtime() / "lumra" / "instance"); }, 60)) << all();
    // The clipboard the first Lumra put back went with it (on Wayland an
    // offer lives as long as its owner): the person copies something again.
    ASSERT_EQ(desk.run({"wl-copy", "held before"}), 0);
    ASSERT_TRUE(desk.focus(zenity));
    ASSERT_TRUE(byShortcut()) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, ++inZenity, log());
}

// At login Lumra may start before the desktop's tray: started while the
// tray's watcher (kded's) is not on the bus, its item shows in the tray once
// the watcher comes.
TEST_F(KdePlasmaE2e, LumraStartedBeforeTheTraysWatcherShowsInTheTrayOnceItComes) {
    WaylandSession& desk = kde->desk();
    auto owner = [&](const char* name) -> pid_t {
        std::string out;
        if (kde->gdbus({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name},
                       &out) != 0)
            return -1;
        const auto at = out.find("uint32 ");
        return at == std::string::npos ? -1 : pid_t(std::stol(out.substr(at + 7)));
    };
    auto lumraInTray = [&] {
        for (const auto& i : kde->trayItems())
            if (kde->trayProperty(i, "Id").find("Lumra") != std::string::npos) return true;
        return false;
    };
    desk.stop(app);
    // This desktop's kded, which holds the tray's watcher.
    const pid_t kded = owner("org.kde.StatusNotifierWatcher");
    ASSERT_GT(kded, 0);
    ASSERT_EQ(::kill(kded, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return owner("org.kde.StatusNotifierWatcher") < 0; }, 30));

    const std::size_t started = count(all(), "dictation: take-protocol");
    const std::size_t noTray = count(all(), "sphere: no system tray");
    app = desk.launch({program().string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: take-protocol") > started; }, 90)) << all();
    EXPECT_GT(count(all(), "sphere: no system tray"), noTray) << all();
    EXPECT_FALSE(lumraInTray());

    ASSERT_GT(desk.launch({"kded5"}), 0);
    ASSERT_TRUE(eventually([&] { return owner("org.kde.StatusNotifierWatcher") > 0; }, 60));
    EXPECT_TRUE(eventually(lumraInTray, 30)) << "Lumra is not in the tray: " << all();
    EXPECT_NE(all().find("sphere: the desktop's tray came"), std::string::npos) << all();
}

}  // namespace
}  // namespace lumra::testing
