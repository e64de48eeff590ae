// Marks on Wayland as a person makes them: on a headless sway the built
// Lumra runs as a Wayland client; keys bound in the compositor run `lumra
// dictate` and, pressed and released, `lumra pen-start` / `lumra pen-stop`;
// while the pen key is held the mouse (the compositor's virtual pointer)
// draws over a field's words as speech plays; the take stops, and its
// session.json has both marks with the active window's title, crops from
// the compositor's still, the field's words read from it and the words said.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/wayland/Connection.h"
#include "platform/wayland/VirtualPointer.h"
#include "tests/support/Children.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaylandSession.h"
#include "tests/support/MachineLock.h"
#include "tests/support/TestData.h"
#include "tests/wayland/WaylandTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr int screenW = 1280, screenH = 800;

std::vector<fs::path> captures(const fs::path& library) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(library, ec))
        if (e.is_directory() && e.path().extension() == ".lumra") out.push_back(e.path());
    return out;
}

json readJson(const fs::path& file) {
    auto doc = json::parse(slurp(file), nullptr, false);
    return doc.is_discarded() ? json() : doc;
}

// Where the compositor put the window of that title.
std::optional<std::array<int, 4>> windowRect(WaylandSession& desk, const std::string& title) {
    std::string tree;
    if (desk.run({"swaymsg", "-t", "get_tree", "--raw"}, 10.0, &tree) != 0) return std::nullopt;
    std::optional<std::array<int, 4>> found;
    std::function<void(const json&)> walk = [&](const json& node) {
        if (!node.is_object()) return;
        if (node.value("name", json()).is_string() && node["name"] == title && node.contains("rect")) {
            const auto& r = node["rect"];
            found = std::array<int, 4>{r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
        }
        for (const char* kids : {"nodes", "floating_nodes"})
            if (node.contains(kids))
                for (const auto& k : node[kids]) walk(k);
    };
    walk(json::parse(tree, nullptr, false));
    return found;
}

TEST(WaylandInkE2e, TwoMarksDrawnWithTheBoundPenKeyLandInTheSession) {
    const fs::path program = buildDir() / "bin" / "Lumra";
    const fs::path tool = buildDir() / "bin" / "lumra";
    const fs::path fieldApp = buildDir() / "tests" / "lumra-test-field";
    LUMRA_NEED_BUILT(program);
    LUMRA_NEED_BUILT(tool);
    LUMRA_NEED_BUILT(fieldApp);
    LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech (pocketsphinx-testdata)");
    LUMRA_NEED_DATA(onPath("wtype") && onPath("swaymsg"), "not installed: wtype or sway");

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
    const fs::path library = desk.scratch() / "Library";

    // The person's bindings, as README says: a key for dictate, one held for the pen.
    const fs::path bindLog = desk.scratch() / "binding.log";
    const std::string tail = " >>" + bindLog.string() + " 2>&1";
    ASSERT_TRUE(desk.bind("Mod4+Shift+space", "exec " + lumraTool.string() + " dictate" + tail));
    ASSERT_TRUE(desk.bind("--no-repeat Mod4+d", "exec " + lumraTool.string() + " pen-start" + tail));
    ASSERT_TRUE(desk.bind("--release Mod4+d", "exec " + lumraTool.string() + " pen-stop" + tail));
    ASSERT_EQ(desk.run({"swaymsg", "for_window [app_id=\"lumra-test-field\"] floating enable"}), 0);
    ASSERT_TRUE(desk.writeFile(desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                               R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true,)"
                               R"("saveDirPath":")" + library.string() + R"("})"));

    const pid_t field = desk.launch({desk.reachable(fieldApp).string(), "--title", "Release notes", "--text",
                                     "Save changes"});
    ASSERT_GT(field, 0);
    ASSERT_TRUE(desk.focus(field, 30)) << desk.logOf(field);
    std::optional<std::array<int, 4>> rect;
    ASSERT_TRUE(eventually([&] { return (rect = windowRect(desk, "Release notes")) && (*rect)[2] > 200; }, 20));

    const fs::path log = desk.home() / ".local" / "state" / "Lumra" / "Lumra.log";
    const pid_t app = desk.launch({desk.reachable(program).string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 60))
        << desk.logOf(app) << slurp(log);
    ASSERT_TRUE(eventually([&] { return fs::exists(desk.runtime() / "lumra" / "instance"); }, 60)) << slurp(log);
    ASSERT_TRUE(desk.focus(field));

    // This process moves the pointer: a client of the session's compositor.
    TempDir own;
    setenv("XDG_RUNTIME_DIR", own.path().c_str(), 1);
    setenv("WAYLAND_DISPLAY", (desk.runtime() / desk.waylandDisplay()).c_str(), 1);
    auto connection = wayland::Connection::open();
    ASSERT_TRUE(connection);
    auto pointer = wayland::VirtualPointer::open(connection, screenW, screenH);
    ASSERT_TRUE(pointer);

    auto dictate = [&] {
        return desk.run({"wtype", "-M", "logo", "-M", "shift", "-k", "space", "-m", "shift", "-m", "logo"});
    };
    ASSERT_EQ(dictate(), 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: first sample") != std::string::npos; }, 30))
        << slurp(log) << "\nbinding: " << slurp(bindLog);

    // Speech plays while the marks are drawn: its words go with them.
    std::thread speaker([&] { desk.playSpeech(speech); });
    const int x0 = (*rect)[0] + 14, middle = (*rect)[1] + (*rect)[3] / 2;
    const int ys[] = {middle - 2, middle + 28};
    for (int stroke = 0; stroke < 2; ++stroke) {
        SCOPED_TRACE("stroke " + std::to_string(stroke + 1));
        pointer->moveTo(x0, ys[stroke]);
        // The key stays down while the mouse moves: one keyboard presses it,
        // waits and lets it go (a keyboard that goes away lets its keys go).
        const pid_t key = desk.launch({"wtype", "-M", "logo", "-P", "d", "-s", "4000", "-p", "d", "-m", "logo"});
        ASSERT_GT(key, 0);
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "pen: held") == std::size_t(stroke + 1); }, 20))
            << slurp(log) << "\nbinding: " << slurp(bindLog);
        for (int i = 0; i <= 30; ++i) pointer->moveTo(x0 + i * 6, ys[stroke] + (i % 2));
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "pen: let go") == std::size_t(stroke + 1); }, 20))
            << slurp(log) << "\nbinding: " << slurp(bindLog);
        ASSERT_TRUE(eventually(
            [&] {
                auto all = captures(library);
                if (all.empty()) return false;
                auto ink = readJson(all.front() / "ink.json");
                return ink.contains("strokes") && ink["strokes"].size() == std::size_t(stroke + 1);
            },
            20))
            << "stroke " << stroke + 1 << " was not saved\n" << slurp(log);
        // The next mark a moment later, not joined to this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
    speaker.join();
    ASSERT_EQ(dictate(), 0);

    // The take lands in the field (its marks go with it), or, with nowhere to
    // paste, waits on the orb's pause chooser; quit then, and the next launch
    // finishes it.
    json session;
    fs::path dir;
    auto finished = [&] {
        for (auto& d : captures(library)) {
            session = readJson(d / "session.json");
            if (session.contains("annotations") && session["annotations"].size() == 2 && fs::exists(d / "index.html")) {
                dir = d;
                return true;
            }
        }
        return false;
    };
    auto paused = [&] { return slurp(log).find("dictation: pause chooser") != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return finished() || paused(); }, 60)) << slurp(log);
    pid_t running = app;
    if (!finished()) {
        desk.stop(app);
        running = desk.launch({desk.reachable(program).string()});
        ASSERT_GT(running, 0);
    }
    ASSERT_TRUE(eventually(finished, 120)) << slurp(log);
    if (const char* keep = std::getenv("LUMRA_TEST_SHOTS"))
        fs::copy(dir, fs::path(keep) / dir.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string said;
    for (const auto& mark : session["annotations"]) {
        EXPECT_EQ(mark.value("window", ""), "Release notes");
        EXPECT_EQ(mark.value("app", ""), "lumra-test-field");
        EXPECT_FALSE(mark.contains("still")) << "every mark has its still";
        EXPECT_TRUE(fs::exists(dir / mark.value("crop", "?"))) << mark.dump();
        EXPECT_TRUE(fs::exists(dir / mark.value("clean", "?"))) << mark.dump();
        said += mark.value("said", "") + " " + mark.value("sentence", "") + " ";
    }
    const auto& first = session["annotations"][0];
    EXPECT_NE(first.value("text", "").find("Save"), std::string::npos) << first.dump();
    EXPECT_NE(lower(said).find("forward"), std::string::npos) << session.dump(2);
    EXPECT_NE(slurp(dir / "index.html").find("a02"), std::string::npos) << "the page shows both marks";
    desk.stop(running);
}

}  // namespace
}  // namespace lumra::testing
