#include "platform/wayland/PlasmaPanels.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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

namespace {

using Done = std::function<void(std::vector<PlasmaPanel>)>;

// Plasma's own shell script: each panel's edge, thickness, how it hides,
// and its screen's geometry.
const char* const panelScript =
    "var out = []; panels().forEach(function (p) { var g = screenGeometry(p.screen);"
    " out.push([p.location, p.height, p.hiding, g.x, g.y, g.width, g.height].join(' ')); });"
    " print(out.join(';'));";

void ask(GDBusConnection* bus, Done* done) {
    // Only plasmashell's own name is asked (never started for it), and the
    // bus hands back the answer of that name's owner only; a reply of
    // another type is no answer.
    g_dbus_connection_call(
        bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
        g_variant_new("(s)", panelScript), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            std::vector<PlasmaPanel> panels;
            if (reply) {
                const gchar* text = nullptr;
                g_variant_get(reply, "(&s)", &text);
                panels = parsePlasmaPanels(text ? text : "");
                g_variant_unref(reply);
            }
            if (*done) (*done)(std::move(panels));
        },
        done);
}

void connected(GObject*, GAsyncResult* result, gpointer data, bool ownBus) {
    auto* done = static_cast<Done*>(data);
    GDBusConnection* bus = ownBus ? g_dbus_connection_new_for_address_finish(result, nullptr)
                                  : g_bus_get_finish(result, nullptr);
    if (!bus) {
        std::unique_ptr<Done> held(done);
        if (*held) (*held)({});
        return;
    }
    ask(bus, done);
    // The call holds the connection until it is answered.
    g_object_unref(bus);
}

}  // namespace

void plasmaPanels(Done done, const std::string& busAddress) {
    if (busAddress.empty()) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (!desktop || !std::strstr(desktop, "KDE")) {
            if (done) done({});
            return;
        }
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) { connected(source, result, data, false); },
            new Done(std::move(done)));
        return;
    }
    g_dbus_connection_new_for_address(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { connected(source, result, data, true); },
        new Done(std::move(done)));
}

}  // namespace lumra::wayland
