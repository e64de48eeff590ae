#include "platform/wayland/PlasmaPanels.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace lumra::wayland {

std::vector<PlasmaPanel> parsePlasmaPanels(const std::string& text) {
    std::vector<PlasmaPanel> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line, ';');) {
        std::istringstream in(line);
        std::string edge, hiding;
        PlasmaPanel p;
        if (!(in >> edge >> p.thickness >> hiding >> p.screenX >> p.screenY >> p.screenWidth >> p.screenHeight))
            continue;
        if (edge == "top") p.edge = PlasmaPanel::Edge::top;
        else if (edge == "bottom") p.edge = PlasmaPanel::Edge::bottom;
        else if (edge == "left") p.edge = PlasmaPanel::Edge::left;
        else if (edge == "right") p.edge = PlasmaPanel::Edge::right;
        else continue;  // a floating or desktop-level panel keeps no edge
        if (p.thickness <= 0 || p.screenWidth <= 0 || p.screenHeight <= 0) continue;
        // Only an always-shown panel keeps its space; the others hide or
        // let windows cover them.
        p.keepsSpace = hiding == "none";
        out.push_back(p);
    }
    return out;
}

PanelMargins clearOfPanels(PanelMargins m, int width, int height, int screenX, int screenY, int screenWidth,
                           int screenHeight, const std::vector<PlasmaPanel>& panels) {
    for (const auto& p : panels) {
        if (!p.keepsSpace || p.screenX != screenX || p.screenY != screenY || p.screenWidth != screenWidth ||
            p.screenHeight != screenHeight)
            continue;
        switch (p.edge) {
            // Inside the panel's band: lifted by its thickness, its own gap kept.
            case PlasmaPanel::Edge::bottom:
                if (m.bottom < p.thickness) m.bottom += p.thickness;
                break;
            case PlasmaPanel::Edge::left:
                if (m.left < p.thickness) m.left += p.thickness;
                break;
            case PlasmaPanel::Edge::top:
                if (m.bottom + height > screenHeight - p.thickness) m.bottom = screenHeight - p.thickness - height;
                break;
            case PlasmaPanel::Edge::right:
                if (m.left + width > screenWidth - p.thickness) m.left = screenWidth - p.thickness - width;
                break;
        }
    }
    return m;
}

std::vector<PlasmaPanel> plasmaPanels() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || !std::strstr(desktop, "KDE")) return {};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return {};
    // Plasma's own shell script: each panel's edge, thickness, how it
    // hides, and its screen's geometry.
    static const char* const script =
        "var out = []; panels().forEach(function (p) { var g = screenGeometry(p.screen);"
        " out.push([p.location, p.height, p.hiding, g.x, g.y, g.width, g.height].join(' ')); });"
        " print(out.join(';'));";
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                                  "evaluateScript", g_variant_new("(s)", script),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500,
                                                  nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return {};
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    auto panels = parsePlasmaPanels(text ? text : "");
    g_variant_unref(reply);
    return panels;
}

}  // namespace lumra::wayland
