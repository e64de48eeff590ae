// What plasmashell says of its panels, and the orb's margins moved off those
// that keep their space on its screen.

#include <gtest/gtest.h>

#include "platform/wayland/PlasmaPanels.h"

namespace lumra::wayland {
namespace {

using Edge = PlasmaPanel::Edge;

TEST(PlasmaPanels, ReadsEachPanelsEdgeThicknessHidingAndScreen) {
    const auto panels = parsePlasmaPanels("bottom 44 none 0 0 1280 800;left 60 autohide 1280 0 1920 1080;"
                                          "floating 30 none 0 0 1280 800;top x none 0 0 1280 800;;right 0 none 0 0 1 1");
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].edge, Edge::bottom);
    EXPECT_EQ(panels[0].thickness, 44);
    EXPECT_TRUE(panels[0].keepsSpace);
    EXPECT_EQ(panels[0].screenWidth, 1280);
    EXPECT_EQ(panels[1].edge, Edge::left);
    EXPECT_FALSE(panels[1].keepsSpace);
    EXPECT_EQ(panels[1].screenX, 1280);
    EXPECT_TRUE(parsePlasmaPanels("").empty());
}

TEST(PlasmaPanels, TheOrbIsMovedOffThePanelsThatKeepTheirSpaceOnItsScreen) {
    // A 294x98 orb on a 1280x800 screen at the origin.
    const PlasmaPanel bottom{Edge::bottom, 44, true, 0, 0, 1280, 800};
    const PlasmaPanel hidden{Edge::bottom, 44, false, 0, 0, 1280, 800};
    const PlasmaPanel otherScreen{Edge::bottom, 44, true, 1280, 0, 1920, 1080};
    const PlasmaPanel left{Edge::left, 60, true, 0, 0, 1280, 800};
    const PlasmaPanel top{Edge::top, 30, true, 0, 0, 1280, 800};
    const PlasmaPanel right{Edge::right, 50, true, 0, 0, 1280, 800};
    struct Case {
        const char* what;
        PanelMargins in;
        std::vector<PlasmaPanel> panels;
        PanelMargins out;
    } cases[] = {
        {"no panel", {493, 4}, {}, {493, 4}},
        {"docked in the bottom panel's band: lifted, its gap kept", {493, 4}, {bottom}, {493, 48}},
        {"already above the bottom panel", {493, 200}, {bottom}, {493, 200}},
        {"a panel that hides keeps no space", {493, 4}, {hidden}, {493, 4}},
        {"a panel of another screen", {493, 4}, {otherScreen}, {493, 4}},
        {"against the left panel", {10, 300}, {left}, {70, 300}},
        {"under the top panel", {493, 700}, {top}, {493, 800 - 30 - 98}},
        {"into the right panel", {1000, 300}, {right}, {1280 - 50 - 294, 300}},
        {"bottom and left at once", {10, 4}, {bottom, left}, {70, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = clearOfPanels(c.in, 294, 98, 0, 0, 1280, 800, c.panels);
        EXPECT_EQ(m.left, c.out.left);
        EXPECT_EQ(m.bottom, c.out.bottom);
    }
}

}  // namespace
}  // namespace lumra::wayland
