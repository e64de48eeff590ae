// The headline on Wayland: a fresh home on a headless sway whose default
// microphone hears a null sink, the whole session run as one unprivileged
// user; the built Lumra runs as a Wayland client; a GTK field has the focus;
// the key bound in the compositor runs `lumra dictate`, recorded speech is
// played, the key again stops the take; the words land in the field (read
// back through the accessibility bus), the clipboard holds what it held
// before, the take ends pasted, and the orb's overlay is in the screenshot.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/TempDir.h"
#include "tests/support/MachineLock.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"
#include "tests/wayland/WaylandTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr int screenW = 1280, screenH = 800;

// Pixels that differ between two shots inside a box.
int changed(const QImage& a, const QImage& b, QRect box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

TEST(WaylandDictateE2e, TheBoundKeyPutsSpokenWordsIntoAGtkFieldAndPutsTheClipboardBack) {
    const fs::path program = buildDir() / "bin" / "Lumra";
    const fs::path tool = buildDir() / "bin" / "lumra";
    LUMRA_NEED_BUILT(program);
    LUMRA_NEED_BUILT(tool);
    LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech");
    LUMRA_NEED_DATA(onPath("zenity") && onPath("wtype") && onPath("grim") && onPath("wl-copy"),
                    "not installed: zenity, wtype, grim or wl-clipboard");

    // One Wayland take at a time on the machine, whichever run of the suite it is in.
    MachineLock oneAtATime("wayland-takes");
    ASSERT_TRUE(oneAtATime.held());
    WaylandOptions options;
    options.pulse = true;
    options.width = screenW;
    options.height = screenH;
    WaylandSession desk(options);
    LUMRA_NEED_DESKTOP(desk);
    const fs::path lumraTool = desk.reachable(tool);
    const fs::path lumraApp = desk.reachable(program);

    // The person binds the key in the compositor, as README says; they keep
    // their audio and went through the welcome on an earlier day.
    const fs::path bindLog = desk.scratch() / "binding.log";
    ASSERT_TRUE(desk.bind("Mod4+Shift+space", "exec " + lumraTool.string() + " dictate >>" + bindLog.string() + " 2>&1"));
    ASSERT_TRUE(desk.writeFile(desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                               R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true})"));

    // What the clipboard held before the take.
    ASSERT_EQ(desk.run({"wl-copy", "held before"}), 0);

    const pid_t field = desk.launch({"zenity", "--entry", "--title", "Notes", "--text", "Write here"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk.focus(field, 30)) << desk.logOf(field);
    const fs::path before = desk.scratch() / "before.png";
    ASSERT_TRUE(desk.screenshot(before));

    const fs::path log = desk.home() / ".local" / "state" / "Lumra" / "Lumra.log";
    const pid_t app = desk.launch({lumraApp.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 60))
        << desk.logOf(app) << slurp(log);
    // The start-up line says what the session offers.
    EXPECT_NE(slurp(log).find("dictation: desktop delivery wayland accessibility=bus keyboard=virtual "
                              "clipboard=data-control front=accessibility+toplevels orb=layer-shell"),
              std::string::npos)
        << slurp(log);
    // Its window got a surface and a layer when first shown: the orb floats.
    EXPECT_EQ(slurp(log).find("notices go to the desktop's notifications"), std::string::npos) << slurp(log);
    // The app takes the tool's commands once its socket is up.
    ASSERT_TRUE(eventually([&] { return fs::exists(desk.runtime() / "lumra" / "instance"); }, 60)) << slurp(log);
    // The orb takes no focus: the field keeps it.
    ASSERT_TRUE(desk.focus(field));

    auto press = [&] {
        return desk.run({"wtype", "-M", "logo", "-M", "shift", "-k", "space", "-m", "shift", "-m", "logo"});
    };
    // Two takes into the one field, as a person dictates on.
    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        const std::size_t samples = count(slurp(log), "dictation: first sample");
        ASSERT_EQ(press(), 0);
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "hold-key: lumra dictate") == 2u * take - 1; }, 20))
            << slurp(log) << "\nbinding: " << slurp(bindLog) << "\napp: " << desk.logOf(app);
        // The speech goes in once the microphone delivers.
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "dictation: first sample") > samples; }, 30))
            << slurp(log);

        if (take == 1) {
            // The orb, recording, is drawn over the field near the bottom middle.
            const fs::path during = desk.scratch() / "during.png";
            ASSERT_TRUE(desk.screenshot(during));
            const QImage a(QString::fromStdString(before.string())), b(QString::fromStdString(during.string()));
            ASSERT_FALSE(a.isNull() || b.isNull());
            ASSERT_EQ(a.size(), QSize(screenW, screenH));
            EXPECT_GT(changed(a, b, QRect(screenW / 2 - 100, screenH - 120, 200, 119)), 200)
                << "no orb near the bottom";
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(desk.playSpeech(speech), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_EQ(press(), 0);

        // The take ends pasted; the words are in the field; the clipboard is back.
        ASSERT_TRUE(eventually(
            [&] {
                auto line = lastTakeLine(slurp(log));
                return line.find(" end ") != std::string::npos && count(slurp(log), " end ") == std::size_t(take);
            },
            120))
            << slurp(log);
        EXPECT_NE(lastTakeLine(slurp(log)).find(" end pasted"), std::string::npos) << slurp(log);
        expectWordsInFieldAndClipboardBack(desk, field, std::size_t(take), log);
    }
    desk.stop(app);
}

}  // namespace
}  // namespace lumra::testing
