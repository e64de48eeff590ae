#pragma once
// Plasma's panels, as plasmashell reports them. KWin places layer surfaces
// inside what other layers' exclusive zones leave, but Plasma's panels are
// no layers: the space they keep is known to plasmashell and to the
// compositor's window placement only. The orb asks plasmashell where they
// are and keeps clear of those that keep their space.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra::wayland {

struct PlasmaPanel {
    enum class Edge { top, bottom, left, right } edge = Edge::bottom;
    int thickness = 0;
    bool keepsSpace = true;  // always shown; hidden or covered ones keep none
    int screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
};

// One panel a line ("bottom 44 none 0 0 1280 800": edge, thickness, how it
// hides, its screen's geometry); lines that do not read so are left out.
std::vector<PlasmaPanel> parsePlasmaPanels(const std::string& text);

// The surface's margins from its screen's bottom and left edges, moved off
// every panel of that screen that keeps its space.
struct PanelMargins {
    int left = 0, bottom = 0;
};
PanelMargins clearOfPanels(PanelMargins m, int width, int height, int screenX, int screenY, int screenWidth,
                           int screenHeight, const std::vector<PlasmaPanel>& panels);

// On a KDE session: plasmashell's panels, asked on the session bus without
// waiting for them. `done` runs once, on the main context of the calling
// thread (the toolkit's main loop in the app): with none elsewhere, or when
// plasmashell did not answer within 500 ms or answered something else. A
// bus address given (tests) is asked whatever the session.
void plasmaPanels(std::function<void(std::vector<PlasmaPanel>)> done, const std::string& busAddress = {});

}  // namespace lumra::wayland
