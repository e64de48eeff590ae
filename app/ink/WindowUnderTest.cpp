#include "app/ink/WindowUnder.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using W = WindowUnder::Window;
constexpr std::int32_t me = 500;

// Front to back, in display coordinates.
std::vector<W> desk() {
    return {
        {1, me, WindowUnder::overlayLayer, 1, {0, 0, 2000, 2000}, "Lumra", "ink"},  // our overlay (skipped)
        {2, 20, WindowUnder::dockLayer, 1, {0, 1000, 2000, 60}, "Panel", ""},      // a dock
        {3, 30, WindowUnder::menuLayer, 1, {600, 100, 100, 100}, "Editor", "menu"},
        {4, 40, 0, 1, {100, 100, 400, 400}, "Editor", "notes.txt"},
        {5, 50, 0, 1, {450, 100, 400, 400}, "Terminal", "shell"},
        {6, 60, 0, 0, {0, 0, 2000, 2000}, "Ghost", "invisible"},
        {7, me, WindowUnder::overlayLayer, 1, {1500, 1500, 100, 100}, "Lumra", "orb"},
        {8, 80, WindowUnder::desktopLayer, 1, {0, 0, 2000, 2000}, "Files", "Desktop"},
    };
}

const WindowUnder::Skip skip{1};

std::vector<InkPoint> line(InkPoint a, InkPoint b, int n) {
    std::vector<InkPoint> out;
    for (int i = 0; i < n; ++i) {
        double t = n == 1 ? 0 : double(i) / (n - 1);
        out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
    return out;
}

TEST(WindowUnder, NameFollowsTheRules) {
    struct Case {
        const char* name;
        std::vector<InkPoint> points;
        WindowUnder::Named named;
    } cases[] = {
        {"no points", {}, {}},
        {"centre over an app window wins over the rest of the stroke",
         {{120, 120}, {470, 200}, {800, 200}, {820, 210}},
         {"Editor", "notes.txt"}},
        {"a pop-up menu of another app counts", {{650, 150}}, {"Editor", "menu"}},
        {"the dock only by the loose test", {{10, 1010}, {1990, 1050}}, {"Panel", ""}},
        {"our own window counts at any layer", {{1550, 1550}}, {"Lumra", "orb"}},
        {"transparent and desktop windows never name", {{1800, 1800}}, {}},
        {"a point on the right edge is outside", {{500, 480}}, {"Terminal", "shell"}},
    };
    for (auto& c : cases) EXPECT_EQ(WindowUnder::name(c.points, desk(), skip, me), c.named) << c.name;
}

TEST(WindowUnder, TiesGoToTheWindowHitFirst) {
    // Centre over the dock; half the samples over A, half over B, A first.
    std::vector<W> list{{2, 20, WindowUnder::dockLayer, 1, {0, 480, 2000, 40}, "Panel", ""},
                        {10, 1, 0, 1, {0, 0, 1000, 480}, "A", "a"},
                        {11, 2, 0, 1, {1000, 520, 1000, 480}, "B", "b"}};
    std::vector<InkPoint> pts;
    for (int i = 0; i < 10; ++i) pts.push_back({double(i), 10});
    for (int i = 0; i < 10; ++i) pts.push_back({1500 + double(i), 990});
    EXPECT_EQ(WindowUnder::name(pts, list, {}, me), (WindowUnder::Named{"A", "a"}));
}

TEST(WindowUnder, WindowsUnderAStroke) {
    struct Case {
        const char* name;
        std::vector<InkPoint> points;
        WindowUnder::Under under;
    } cases[] = {
        {"no points", {}, {{}, false}},
        {"two app windows in order of first hit", line({120, 300}, {800, 300}, 50), {{4, 5}, false}},
        {"over the dock only: the desktop", {{10, 1010}}, {{8}, true}},
        {"nothing at all under it", {{3000, 3000}}, {{}, true}},
    };
    for (auto& c : cases) EXPECT_EQ(WindowUnder::windows(c.points, desk(), skip, me), c.under) << c.name;
}

TEST(WindowUnder, SampleTakesAtMost32PointsWithBothEnds) {
    EXPECT_EQ(WindowUnder::sample({{1, 1}}).size(), 1u);
    auto many = line({0, 0}, {99, 0}, 100);
    auto s = WindowUnder::sample(many);
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.front(), many.front());
    EXPECT_EQ(s.back(), many.back());
    EXPECT_EQ(WindowUnder::sample(line({0, 0}, {5, 0}, 6)).size(), 6u);
}

TEST(WindowUnder, LayersFromWindowTypes) {
    struct Case {
        std::vector<std::string> types, states;
        long layer;
    } cases[] = {
        {{"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, 0},
        {{}, {}, 0},
        {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, {}, WindowUnder::desktopLayer},
        {{"_NET_WM_WINDOW_TYPE_DOCK"}, {}, WindowUnder::dockLayer},
        {{"_NET_WM_WINDOW_TYPE_POPUP_MENU"}, {}, WindowUnder::menuLayer},
        {{"DROPDOWN_MENU"}, {}, WindowUnder::menuLayer},
        {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, {}, WindowUnder::overlayLayer},
        {{"_NET_WM_WINDOW_TYPE_DIALOG"}, {"_NET_WM_STATE_ABOVE"}, WindowUnder::floatingLayer},
        {{"dock"}, {}, WindowUnder::dockLayer},
        {{"normal"}, {"above"}, WindowUnder::floatingLayer},
        {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_DOCK"}, {}, WindowUnder::dockLayer},
    };
    for (auto& c : cases) EXPECT_EQ(WindowUnder::layerOf(c.types, c.states), c.layer);
}

TEST(WindowUnder, TheLiveFormsConvertFromScreenCoordinates) {
    WindowUnder::setSource({[] { return std::optional<std::vector<W>>(desk()); }, [] { return 2000.0; }});
    // (120, 2000 - 120) on screen is (120, 120) on the display.
    EXPECT_EQ(WindowUnder::name({{150, 1850}}, skip), (WindowUnder::Named{"Editor", "notes.txt"}));
    WindowUnder::setSource({[] { return std::optional<std::vector<W>>(); }, nullptr});
    EXPECT_EQ(WindowUnder::windows({{150, 1850}}, skip), WindowUnder::Under{});
    WindowUnder::setSource({});
}

}  // namespace
}  // namespace lumra
