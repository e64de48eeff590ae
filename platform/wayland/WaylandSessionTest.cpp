// Which backends a session gets, from the toolkit's platform and the
// session's variables.

#include <gtest/gtest.h>

#include <map>

#include "platform/wayland/Session.h"

namespace lumra::wayland {
namespace {

TEST(WaylandSessionChoice, TheToolkitsPlatformThenTheSessionsVariablesDecide) {
    struct Case {
        const char* what;
        std::string qt;
        std::map<std::string, std::string> env;
        Display want;
    };
    const Case cases[] = {
        {"toolkit on xcb under Wayland", "xcb", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         Display::x11},
        {"toolkit on wayland", "wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, Display::wayland},
        {"toolkit on wayland-egl", "wayland-egl", {}, Display::wayland},
        {"offscreen in a Wayland session", "offscreen", {{"WAYLAND_DISPLAY", "wayland-1"}}, Display::wayland},
        {"asked for xcb by name", "offscreen", {{"WAYLAND_DISPLAY", "wayland-1"}, {"QT_QPA_PLATFORM", "xcb"}},
         Display::x11},
        {"an X11 session with a stray Wayland socket", "", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "x11"}},
         Display::x11},
        {"a Wayland session without the variable", "", {{"XDG_SESSION_TYPE", "wayland"}}, Display::wayland},
        {"a Wayland session type but an X display only", "", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":3"}},
         Display::x11},
        {"X display only", "", {{"DISPLAY", ":0"}}, Display::x11},
        {"nothing at all keeps today's path", "", {}, Display::x11},
        {"an empty Wayland variable", "", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, Display::x11},
    };
    for (const auto& c : cases) {
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(chooseDisplay(c.qt, env), c.want) << c.what;
    }
}

}  // namespace
}  // namespace lumra::wayland
