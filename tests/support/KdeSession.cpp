#include "tests/support/KdeSession.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "tests/support/Children.h"

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

const char* const kActivities = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";
const char* const kPortal = "/usr/libexec/xdg-desktop-portal";
const char* const kPortalKde = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
const char* const kKdePortalFile = "/usr/share/xdg-desktop-portal/portals/kde.portal";

}  // namespace

KdeSession::KdeSession(KdeOptions o) {
    std::vector<std::string> tools{"gdbus", "xdotool", "xset"};
    if (o.plasma) tools.insert(tools.end(), {"plasmashell", "kded5", kActivities});
    if (o.portal) tools.insert(tools.end(), {kPortal, kPortalKde, kKdePortalFile});
    if (o.outputs > 1) tools.push_back("kscreen-doctor");
    for (const auto& tool : tools)
        if (!onPath(tool) && !fs::exists(tool)) {
            fail("not installed: " + tool, true);
            return;
        }
    WaylandOptions w;
    w.compositor = Compositor::kwin;
    w.pulse = o.pulse;
    w.width = o.width;
    w.height = o.height;
    w.outputs = o.outputs;
    desk_ = std::make_unique<WaylandSession>(w);
    if (!desk_->ok()) {
        fail(desk_->why(), desk_->missingTools());
        return;
    }
    // The X screen KWin reads its keyboard from would repeat a held key as
    // releases and presses of its own; KWin repeats held keys itself, as on
    // a real seat.
    if (desk_->run({"xset", "r", "off"}, 10.0, nullptr, {{"DISPLAY", desk_->x11Display()}}) != 0) {
        fail("xset could not turn the X screen's key repeat off");
        return;
    }
    if (o.plasma && !startPlasma()) return;
    if (o.portal && !startPortal()) return;
    ok_ = true;
}

KdeSession::~KdeSession() = default;

void KdeSession::fail(std::string why, bool missing) {
    why_ = std::move(why);
    missingTools_ = missing;
    ok_ = false;
}

int KdeSession::gdbus(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> all{"gdbus"};
    all.insert(all.end(), args.begin(), args.end());
    return desk_->run(all, 15.0, out);
}

bool KdeSession::owned(const std::string& name) {
    std::string out;
    gdbus({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
           "--method", "org.freedesktop.DBus.NameHasOwner", name},
          &out);
    return out.find("true") != std::string::npos;
}

bool KdeSession::startPlasma() {
    // plasmashell loads no shell without the activity manager; kded5 holds
    // the tray's item watcher.
    if (desk_->launch({kActivities}) < 0) return fail("kactivitymanagerd did not start"), false;
    if (!eventually([&] { return owned("org.kde.ActivityManager"); }, 30))
        return fail("the activity manager does not answer"), false;
    const pid_t kded = desk_->launch({"kded5"});
    if (kded < 0) return fail("kded5 did not start"), false;
    if (!eventually([&] { return owned("org.kde.StatusNotifierWatcher"); }, 60))
        return fail("kded5 gives no tray watcher: " + desk_->logOf(kded)), false;
    const pid_t shell = desk_->launch({"plasmashell", "--no-respawn"});
    if (shell < 0) return fail("plasmashell did not start"), false;
    // Ready once its panel is docked and its tray and notifications answer.
    if (!eventually([&] { return panel().has_value() && owned("org.freedesktop.Notifications"); }, 120))
        return fail("plasmashell shows no panel: " + desk_->logOf(shell)), false;
    return true;
}

bool KdeSession::startPortal() {
    // Only KDE's backend: the portal finds no other in its folder.
    const fs::path portals = desk_->scratch() / "portals";
    if (!desk_->writeFile(portals / "kde.portal", slurp(kKdePortalFile)))
        return fail("could not write the portal folder"), false;
    const pid_t backend = desk_->launch({kPortalKde}, {{"QT_QPA_PLATFORM", "wayland"}});
    if (backend < 0) return fail("the KDE portal backend did not start"), false;
    if (!eventually([&] { return owned("org.freedesktop.impl.portal.desktop.kde"); }, 60))
        return fail("the KDE portal backend does not answer: " + desk_->logOf(backend)), false;
    const pid_t portal = desk_->launch({kPortal}, {{"XDG_DESKTOP_PORTAL_DIR", portals.string()}});
    if (portal < 0) return fail("xdg-desktop-portal did not start"), false;
    if (!eventually([&] { return portalVersion("org.freedesktop.portal.RemoteDesktop") > 0; }, 60))
        return fail("the portal does not answer: " + desk_->logOf(portal)), false;
    return true;
}

std::vector<KwinWindow> KdeSession::windows() {
    auto lines = desk_->kwinScript(R"(
var all = workspace.clientList();
for (var i = 0; i < all.length; ++i) {
    var c = all[i], g = c.frameGeometry;
    out(JSON.stringify({pid: c.pid, appId: '' + c.resourceClass, caption: '' + c.caption, x: g.x, y: g.y,
                        width: g.width, height: g.height, normal: !!c.normalWindow, popup: !!c.popupWindow,
                        dock: !!c.dock, skipTaskbar: !!c.skipTaskbar, id: '' + c.internalId}));
})");
    std::vector<KwinWindow> out;
    for (const auto& line : lines) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object()) continue;
        KwinWindow w;
        w.pid = j.value("pid", -1);
        w.appId = j.value("appId", "");
        w.caption = j.value("caption", "");
        w.x = j.value("x", 0);
        w.y = j.value("y", 0);
        w.width = j.value("width", 0);
        w.height = j.value("height", 0);
        w.normal = j.value("normal", false);
        w.popup = j.value("popup", false);
        w.dock = j.value("dock", false);
        w.skipTaskbar = j.value("skipTaskbar", false);
        w.id = j.value("id", "");
        out.push_back(std::move(w));
    }
    return out;
}

std::optional<KwinWindow> KdeSession::panel() {
    for (auto& w : windows())
        if (w.appId == "org.kde.plasmashell" && w.dock && w.height > 0 && w.height < 200) return w;
    return std::nullopt;
}

bool KdeSession::setOutputEnabled(const std::string& output, bool enabled) {
    return desk_->run({"kscreen-doctor", "output." + output + (enabled ? ".enable" : ".disable")}, 30.0) == 0;
}

std::vector<KwinOutput> KdeSession::outputs() {
    std::string text;
    desk_->run({"kscreen-doctor", "--json"}, 30.0, &text);
    // The tool may log before its JSON on the same stream.
    const auto start = text.find('{');
    auto j = nlohmann::json::parse(start == std::string::npos ? std::string() : text.substr(start), nullptr, false);
    std::vector<KwinOutput> out;
    if (!j.is_object() || !j.contains("outputs") || !j["outputs"].is_array()) return out;
    for (const auto& o : j["outputs"]) {
        if (!o.is_object()) continue;
        KwinOutput k;
        k.name = o.value("name", "");
        k.enabled = o.value("enabled", false);
        if (o.contains("pos") && o["pos"].is_object()) {
            k.x = o["pos"].value("x", 0);
            k.y = o["pos"].value("y", 0);
        }
        if (o.contains("size") && o["size"].is_object()) {
            k.width = o["size"].value("width", 0);
            k.height = o["size"].value("height", 0);
        }
        out.push_back(std::move(k));
    }
    return out;
}

unsigned KdeSession::portalVersion(const std::string& interface) {
    std::string out;
    if (gdbus({"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
               "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.DBus.Properties.Get", interface,
               "version"},
              &out) != 0)
        return 0;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(uint32 (\d+))"))) return 0;
    return static_cast<unsigned>(std::stoul(m[1]));
}

std::vector<std::string> KdeSession::shortcutComponents() {
    std::string out;
    gdbus({"call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path", "/kglobalaccel", "--method",
           "org.kde.KGlobalAccel.allComponents"},
          &out);
    std::vector<std::string> paths;
    const std::regex path(R"('(/component/[^']*)')");
    for (std::sregex_iterator it(out.begin(), out.end(), path), end; it != end; ++it) paths.push_back((*it)[1]);
    return paths;
}

std::vector<std::string> KdeSession::shortcutNames(const std::string& component) {
    std::string out;
    gdbus({"call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path", component, "--method",
           "org.kde.kglobalaccel.Component.shortcutNames"},
          &out);
    std::vector<std::string> names;
    const std::regex name(R"('([^']*)')");
    for (std::sregex_iterator it(out.begin(), out.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

bool KdeSession::invokeShortcut(const std::string& component, const std::string& name) {
    return gdbus({"call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path", component, "--method",
                  "org.kde.kglobalaccel.Component.invokeShortcut", name}) == 0;
}

bool KdeSession::pressKeys(const std::string& keys) {
    return desk_->run({"xdotool", "key", "--clearmodifiers", keys}, 10.0, nullptr, {{"DISPLAY", desk_->x11Display()}}) == 0;
}

std::vector<std::string> KdeSession::trayItems() {
    std::string out;
    gdbus({"call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
           "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
           "RegisteredStatusNotifierItems"},
          &out);
    std::vector<std::string> items;
    const std::regex item(R"('([^']+)')");
    for (std::sregex_iterator it(out.begin(), out.end(), item), end; it != end; ++it) items.push_back((*it)[1]);
    return items;
}

namespace {

std::pair<std::string, std::string> splitItem(const std::string& item) {
    const auto slash = item.find('/');
    if (slash == std::string::npos) return {item, "/StatusNotifierItem"};
    return {item.substr(0, slash), item.substr(slash)};
}

}  // namespace

std::string KdeSession::trayProperty(const std::string& item, const std::string& property) {
    const auto [bus, path] = splitItem(item);
    std::string out;
    gdbus({"call", "--session", "--dest", bus, "--object-path", path, "--method",
           "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", property},
          &out);
    return out;
}

std::vector<MenuItem> KdeSession::trayMenu(const std::string& item) {
    const auto bus = splitItem(item).first;
    std::smatch m;
    const std::string menu = trayProperty(item, "Menu");
    if (!std::regex_search(menu, m, std::regex(R"(objectpath '([^']+)')"))) return {};
    std::string out;
    gdbus({"call", "--session", "--dest", bus, "--object-path", m[1], "--method",
           "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]"},
          &out);
    std::vector<MenuItem> items;
    const std::regex entry(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
    for (std::sregex_iterator it(out.begin(), out.end(), entry), end; it != end; ++it)
        items.push_back({std::stoi((*it)[1]), (*it)[2]});
    return items;
}

bool KdeSession::clickTrayMenu(const std::string& item, int id) {
    const auto bus = splitItem(item).first;
    std::smatch m;
    const std::string menu = trayProperty(item, "Menu");
    if (!std::regex_search(menu, m, std::regex(R"(objectpath '([^']+)')"))) return false;
    // As the tray does: the menu about to show, then the click on the entry.
    gdbus({"call", "--session", "--dest", bus, "--object-path", m[1], "--method", "com.canonical.dbusmenu.AboutToShow",
           "0"});
    return gdbus({"call", "--session", "--dest", bus, "--object-path", m[1], "--method", "com.canonical.dbusmenu.Event",
                  std::to_string(id), "clicked", "<0>", "0"}) == 0;
}

bool KdeSession::activateTrayItem(const std::string& item, int x, int y) {
    const auto [bus, path] = splitItem(item);
    return gdbus({"call", "--session", "--dest", bus, "--object-path", path, "--method",
                  "org.kde.StatusNotifierItem.Activate", std::to_string(x), std::to_string(y)}) == 0;
}

}  // namespace lumra::testing
