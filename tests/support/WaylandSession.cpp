#include "tests/support/WaylandSession.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/Children.h"
#include "tests/support/TestUser.h"

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
const char* const kRegistry = "/usr/libexec/at-spi2-registryd";

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '"')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '"')) ++i;
    return s.substr(i);
}

// Owned by the session's user, every folder down from `dir`.
void giveTo(const fs::path& dir, uid_t uid, gid_t gid) {
    std::error_code ec;
    (void)!::chown(dir.c_str(), uid, gid);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        (void)!::lchown(it->path().c_str(), uid, gid);
}

const char* const kPortal = "/usr/libexec/xdg-desktop-portal";
const char* const kMediaKeys = "/usr/libexec/gsd-media-keys";
const char* const kPortalsDir = "/usr/share/xdg-desktop-portal/portals";

}  // namespace

WaylandSession::WaylandSession(WaylandOptions o) : compositor_(o.compositor) {
    const bool kwin = o.compositor == Compositor::kwin, gnome = o.compositor == Compositor::gnome;
    std::vector<std::string> tools{"dbus-daemon", "dbus-send", "setpriv", "env", "nice"};
    if (kwin)
        tools.insert(tools.end(), {"kwin_wayland", "Xvfb", "import"});
    else if (gnome)
        tools.insert(tools.end(), {"gnome-shell", "Xvfb", "xdotool", "gjs", "gsettings", kPortal, kMediaKeys,
                                   "/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/xdg-desktop-portal-gtk"});
    else
        tools.push_back("sway");
    for (const auto& tool : tools)
        if (!onPath(tool)) {
            fail("not installed: " + tool, true);
            return;
        }
    if (o.accessibility && (!onPath(kBusLauncher) || !onPath(kRegistry))) {
        fail("not installed: at-spi2-core", true);
        return;
    }
    if (o.pulse && !(onPath("pulseaudio") && onPath("paplay") && onPath("pactl"))) {
        fail("not installed: pulseaudio", true);
        return;
    }
    if (!becomeUser()) return;

    const fs::path base = root_.path();
    for (const char* sub : {"home", "run", "scratch", "logs", "bin", "home/.config", "home/.local/share",
                            "home/.local/state", "home/.cache", "home/Documents"})
        fs::create_directories(base / sub);
    // The user walks into the session's folder; only its own parts are its.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    fs::permissions(base / "bin", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    fs::permissions(base / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* sub : {"home", "run", "scratch"}) giveTo(base / sub, uid_, gid_);

    env_ = {{"HOME", home().string()},
            {"USER", switchUser_ ? kTestUserName : (std::getenv("USER") ? std::getenv("USER") : "")},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_STATE_HOME", (home() / ".local/state").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
            {"XDG_DOCUMENTS_DIR", (home() / "Documents").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", kwin ? "KDE" : gnome ? "GNOME" : "sway"},
            {"QT_QPA_PLATFORM", "wayland"},
            {"GDK_BACKEND", "wayland"},
            {"NO_AT_BRIDGE", "0"},
            {"GTK_A11Y", "atspi"}};
    // GNOME's settings live where its settings daemon and shell read them.
    if (!gnome) env_["GSETTINGS_BACKEND"] = "memory";
    if (o.accessibility) {
        env_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        env_["QT_ACCESSIBILITY"] = "1";
    }

    if (kwin) {
        // KWin holds kglobalaccel on the session bus: the bus comes first.
        env_["KDE_FULL_SESSION"] = "true";
        env_["KDE_SESSION_VERSION"] = "5";
        env_["XDG_SESSION_DESKTOP"] = "KDE";
        if (!startBus()) return;
        if (!startKwin(o)) return;
    } else if (gnome) {
        // The shell wants the session bus, and finds the accessibility
        // registry already up, as in a login.
        if (!startBus()) return;
        if (o.accessibility && !startAccessibility()) return;
        if (o.pulse && !startPulse()) return;
        if (!startGnome(o)) return;
        ok_ = true;
        return;
    } else {
        if (!startCompositor(o)) return;
        if (!startBus()) return;
    }
    if (o.accessibility && !startAccessibility()) return;
    if (o.pulse && !startPulse()) return;
    ok_ = true;
}

WaylandSession::~WaylandSession() {
    for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) stopChild(*it, 1.0);
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) stopChild(*it, 2.0);
}

void WaylandSession::fail(std::string why, bool missing) {
    why_ = std::move(why);
    missingTools_ = missing;
    ok_ = false;
}

bool WaylandSession::becomeUser() {
    if (::geteuid() != 0) {
        uid_ = ::geteuid();
        gid_ = ::getegid();
        return true;
    }
    switchUser_ = true;
    std::string why;
    bool missing = false;
    auto user = testUser(why, missing);
    if (!user) return fail(why, missing), false;
    uid_ = user->uid;
    gid_ = user->gid;
    return true;
}

std::vector<std::string> WaylandSession::asUser(const std::vector<std::string>& args,
                                                const std::map<std::string, std::string>& extraEnv) const {
    std::vector<std::string> out;
    if (switchUser_)
        // The session runs ahead of the machine's other work: the app's
        // reads of the focused field are short, and on a machine busy with
        // the rest of the suite a starved field app would turn a paste into
        // the copy bar. Root may raise the priority; the user keeps it.
        // The parent-death signal is set again after the switch: changing
        // the user clears the one spawnChild set.
        out = {"nice", "-n", "-10", "setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
               "--clear-groups", "--pdeathsig", "KILL", "--"};
    // A clean environment: nothing of the test process's own desktop.
    out.insert(out.end(), {"env", "-i"});
    auto all = env_;
    for (const auto& [k, v] : extraEnv) all[k] = v;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

pid_t WaylandSession::server(const std::vector<std::string>& args, const std::string& log, int keepFd,
                             const std::map<std::string, std::string>& extraEnv) {
    ChildOptions c;
    c.output = root_.path() / "logs" / log;
    c.keepFd = keepFd;
    const pid_t pid = spawnChild(asUser(args, extraEnv), c);
    if (pid > 0) servers_.push_back(pid);
    return pid;
}

bool WaylandSession::startCompositor(const WaylandOptions& o) {
    const fs::path config = root_.path() / "sway.config";
    {
        std::ofstream out(config);
        out << "xwayland disable\n"
            << "output HEADLESS-1 resolution " << o.width << "x" << o.height << "\n"
            << "default_border none\n";
    }
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    env_["WLR_BACKENDS"] = "headless";
    env_["WLR_RENDERER"] = "pixman";
    env_["WLR_LIBINPUT_NO_DEVICES"] = "1";
    if (server({"sway", "--config", config.string()}, "sway.log") < 0) return fail("sway did not start"), false;
    // The compositor names its socket after the first free number in the runtime folder.
    const bool up = eventually(
        [&] {
            std::error_code ec;
            for (auto& e : fs::directory_iterator(runtime(), ec)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && e.path().extension() != ".lock") {
                    wayland_ = name;
                    return true;
                }
            }
            return false;
        },
        30.0);
    if (!up) return fail("sway gave no socket: " + slurp(root_.path() / "logs" / "sway.log")), false;
    env_["WAYLAND_DISPLAY"] = wayland_;
    env_["SWAYSOCK"] = "";
    // Answers on its IPC socket once its outputs are up.
    const bool answers = eventually(
        [&] {
            std::error_code ec;
            for (auto& e : fs::directory_iterator(runtime(), ec))
                if (e.path().filename().string().rfind("sway-ipc.", 0) == 0) env_["SWAYSOCK"] = e.path().string();
            return !env_["SWAYSOCK"].empty() && run({"swaymsg", "-t", "get_outputs"}, 5.0) == 0;
        },
        30.0);
    if (!answers) return fail("sway does not answer: " + slurp(root_.path() / "logs" / "sway.log")), false;
    return true;
}

bool WaylandSession::startKwin(const WaylandOptions& o) {
    // The X screen KWin's output is a window on, as the session's user.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed"), false;
    const int outputs = std::max(1, o.outputs);
    const std::string screen = std::to_string(o.width * outputs) + "x" + std::to_string(o.height) + "x24";
    const pid_t x = server({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                           "Xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number = x > 0 ? readyLine(fds[0], 30.0) : std::string();
    ::close(fds[0]);
    number = trim(number);
    if (number.empty()) return fail("Xvfb gave no display: " + slurp(root_.path() / "logs" / "Xvfb.log")), false;
    x11_ = ":" + number;

    // Debian's binary carries a file capability that a container may refuse
    // to exec; a plain copy has none.
    const fs::path kwin = root_.path() / "bin" / "kwin_wayland";
    std::error_code ec;
    fs::copy_file("/usr/bin/kwin_wayland", kwin, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("could not copy kwin_wayland: " + ec.message()), false;
    fs::permissions(kwin, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    wayland_ = "wayland-kwin";
    std::vector<std::string> args{kwin.string(), "--x11-display", x11_, "--width", std::to_string(o.width),
                                  "--height", std::to_string(o.height), "--socket", wayland_, "--no-lockscreen"};
    if (outputs > 1) args.insert(args.end(), {"--output-count", std::to_string(outputs)});
    if (server(args, "kwin.log") < 0)
        return fail("kwin_wayland did not start"), false;
    env_["WAYLAND_DISPLAY"] = wayland_;
    // Up once it answers on the bus and its socket is there.
    const bool up = eventually(
        [&] {
            return fs::exists(runtime() / wayland_) &&
                   run({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                        "org.freedesktop.DBus.Peer.Ping"},
                       5.0) == 0;
        },
        60.0);
    if (!up) return fail("KWin does not answer: " + slurp(root_.path() / "logs" / "kwin.log")), false;
    return true;
}

bool WaylandSession::named(const std::string& busName, double seconds) {
    return eventually(
        [&] {
            std::string out;
            return run({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + busName},
                       5.0, &out) == 0 &&
                   out.find("true") != std::string::npos;
        },
        seconds);
}

namespace {

// The process's arguments, from /proc.
std::vector<std::string> arguments(pid_t pid) {
    std::vector<std::string> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
}

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The Xwayland the shell started: its display and its authority file.
std::optional<std::pair<std::string, std::string>> xwaylandOf(pid_t shell) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parentOf(pid) != shell) continue;
        const auto args = arguments(pid);
        if (args.size() < 2 || fs::path(args[0]).filename() != "Xwayland") continue;
        std::string auth;
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "-auth") auth = args[i + 1];
        return std::make_pair(args[1], auth);
    }
    return std::nullopt;
}

}  // namespace

bool WaylandSession::startGnome(const WaylandOptions& o) {
    const fs::path base = root_.path();
    // A system bus of the session's own: the shell aborts without one where
    // the machine has seats, and nothing of the machine's may answer it.
    const fs::path systemConf = base / "system-bus.conf";
    {
        std::ofstream out(systemConf);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            << "<busconfig><type>system</type><listen>unix:path=" << (runtime() / "system_bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    }
    fs::permissions(systemConf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    if (server({"dbus-daemon", "--config-file=" + systemConf.string(), "--nofork", "--nopidfile"},
               "system-bus.log") < 0)
        return fail("the system bus did not start"), false;
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (runtime() / "system_bus").string();

    // The portal finds only GNOME's and GTK's backends.
    const fs::path portals = base / "portals";
    fs::create_directories(portals);
    for (const char* name : {"gnome.portal", "gnome-shell.portal", "gtk.portal"}) {
        std::error_code ec;
        fs::copy_file(fs::path(kPortalsDir) / name, portals / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(std::string("no ") + name + " in " + kPortalsDir, true), false;
    }
    fs::permissions(portals, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    env_["XDG_DESKTOP_PORTAL_DIR"] = portals.string();

    // The Xvfb the shell's window lives in, on the first free display.
    const fs::path number = scratch() / "xvfb.display";
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    if (server({"sh", "-c",
                "exec Xvfb -displayfd 3 -screen 0 " + size + "x24 -nolisten tcp +extension XTEST 3>'" +
                    number.string() + "'"},
               "xvfb.log") < 0)
        return fail("Xvfb did not start"), false;
    const bool xvfb = eventually(
        [&] {
            std::string n = trim(slurp(number));
            if (n.empty() || n.find_first_not_of("0123456789\n") != std::string::npos) return false;
            nested_ = ":" + n.substr(0, n.find('\n'));
            return true;
        },
        30.0);
    if (!xvfb) return fail("Xvfb gave no display: " + slurp(base / "logs" / "xvfb.log")), false;

    const pid_t shell = server({"gnome-shell", "--nested", "--wayland", "--wayland-display", "wayland-0"},
                               "gnome-shell.log", -1, {{"DISPLAY", nested_}, {"MUTTER_DEBUG_DUMMY_MODE_SPECS", size}});
    if (shell < 0) return fail("gnome-shell did not start"), false;
    shell_ = shell;
    std::optional<std::pair<std::string, std::string>> xwayland;
    const bool up = eventually(
        [&] {
            if (!fs::exists(runtime() / "wayland-0")) return false;
            if (!xwayland) xwayland = xwaylandOf(shell);
            return xwayland.has_value() && named("org.gnome.Shell", 1.0);
        },
        90.0);
    if (!up) return fail("GNOME Shell did not come up: " + slurp(base / "logs" / "gnome-shell.log")), false;
    wayland_ = "wayland-0";
    env_["WAYLAND_DISPLAY"] = wayland_;
    env_["DISPLAY"] = xwayland->first;
    if (!xwayland->second.empty()) env_["XAUTHORITY"] = xwayland->second;

    // What the bus starts (the portal's backends, the notification service)
    // gets the session's displays, as a login's session manager sees to.
    std::vector<std::string> update = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment"};
    std::string dict = "dict:string:string:";
    bool first = true;
    for (const char* k : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                          "GDK_BACKEND", "QT_QPA_PLATFORM", "XDG_DESKTOP_PORTAL_DIR", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        if (!env_.count(k)) continue;
        dict += std::string(first ? "" : ",") + k + "," + env_[k];
        first = false;
    }
    update.push_back(dict);
    if (run(update, 10.0) != 0) return fail("could not give the bus the session's displays"), false;

    // The shell starts in the overview; a login ends up on the desktop.
    run({"dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell", "/org/gnome/Shell",
         "org.freedesktop.DBus.Properties.Set", "string:org.gnome.Shell", "string:OverviewActive",
         "variant:boolean:false"},
        10.0);

    if (server({kPortal}, "xdg-desktop-portal.log") < 0) return fail("the portal did not start"), false;
    if (!named("org.freedesktop.portal.Desktop", 60.0))
        return fail("the portal does not answer: " + slurp(base / "logs" / "xdg-desktop-portal.log")), false;
    if (server({kMediaKeys}, "gsd-media-keys.log") < 0) return fail("gsd-media-keys did not start"), false;
    if (!named("org.gnome.SettingsDaemon.MediaKeys", 60.0))
        return fail("gsd-media-keys does not answer: " + slurp(base / "logs" / "gsd-media-keys.log")), false;
    return true;
}

bool WaylandSession::key(const std::vector<std::string>& keys) {
    if (nested_.empty()) return false;
    std::vector<std::string> args = {"xdotool", "key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    return run(args, 20.0, nullptr, {{"DISPLAY", nested_}}) == 0;
}

bool WaylandSession::click(int x, int y) {
    if (nested_.empty()) return false;
    return run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "click", "1"}, 20.0,
               nullptr, {{"DISPLAY", nested_}}) == 0;
}

bool WaylandSession::gsettings(const std::string& schema, const std::string& key, const std::string& value,
                               const std::string& path) {
    return run({"gsettings", "set", path.empty() ? schema : schema + ":" + path, key, value}, 20.0) == 0;
}

bool WaylandSession::startBus() {
    const fs::path socket = runtime() / "bus";
    bus_ = "unix:path=" + socket.string();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed"), false;
    // The daemon prints its address once it listens: the wait is for that,
    // not for a guess at how long a busy machine takes to start it.
    const pid_t pid = server({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_,
                              "--print-address=3"},
                             "dbus.log", fds[1]);
    ::close(fds[1]);
    const std::string said = pid < 0 ? std::string() : readyLine(fds[0]);
    ::close(fds[0]);
    if (pid < 0) return fail("dbus-daemon did not start"), false;
    if (said.empty()) return fail("dbus-daemon ended before it listened: " + slurp(root_.path() / "logs" / "dbus.log")), false;
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    const bool up = eventually(
        [&] {
            return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                       30.0) == 0;
        },
        120.0);
    return up || (fail("D-Bus session does not answer"), false);
}

bool WaylandSession::startAccessibility() {
    if (server({kBusLauncher, "--launch-immediately"}, "at-spi-bus.log") < 0)
        return fail("accessibility bus did not start"), false;
    std::string out;
    const bool bus = eventually(
        [&] {
            out.clear();
            return run({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"},
                       5.0, &out) == 0 &&
                   trim(out).rfind("unix:", 0) == 0;
        },
        120.0);
    if (!bus) return fail("accessibility bus does not answer"), false;
    a11yBus_ = trim(out);
    if (server({kRegistry}, "at-spi-registry.log") < 0) return fail("accessibility registry did not start"), false;
    const bool reg = eventually(
        [&] {
            out.clear();
            return run({"dbus-send", "--bus=" + a11yBus_, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.a11y.atspi.Registry"},
                       5.0, &out) == 0 &&
                   out.find("true") != std::string::npos;
        },
        120.0);
    if (!reg) return fail("accessibility registry does not answer"), false;
    const bool on = run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                         "variant:boolean:true"},
                        10.0) == 0;
    return on || (fail("could not switch accessibility on"), false);
}

bool WaylandSession::startPulse() {
    const fs::path socket = runtime() / "pulse-native";
    const std::string sink = "lumra_test";
    if (server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                "--use-pid-file=no", "--log-target=stderr", "-L",
                "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1", "-L",
                "module-null-sink sink_name=" + sink + " rate=48000",
                // What is played into the sink, as a microphone of its own.
                "-L", "module-remap-source source_name=" + sink + "_mic master=" + sink + ".monitor"},
               "pulseaudio.log") < 0)
        return fail("pulseaudio did not start"), false;
    env_["PULSE_SERVER"] = "unix:" + socket.string();
    const bool up = eventually([&] { return run({"pactl", "set-default-source", sink + "_mic"}, 5.0) == 0; }, 120.0);
    return up || (fail("pulseaudio does not answer"), false);
}

pid_t WaylandSession::launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv) {
    if (args.empty()) return -1;
    ChildOptions c;
    c.output = root_.path() / "logs" /
               (fs::path(args[0]).filename().string() + "-" + std::to_string(++launched_) + ".log");
    const pid_t pid = spawnChild(asUser(args, extraEnv), c);
    if (pid > 0) {
        apps_.push_back(pid);
        logs_[pid] = c.output;
    }
    return pid;
}

void WaylandSession::stop(pid_t pid) {
    for (auto it = apps_.begin(); it != apps_.end(); ++it) {
        if (*it == pid) {
            stopChild(pid, 5.0);
            apps_.erase(it);
            return;
        }
    }
}

int WaylandSession::run(const std::vector<std::string>& args, double seconds, std::string* output,
                        const std::map<std::string, std::string>& extraEnv) {
    return runChild(asUser(args, extraEnv), {}, seconds, output);
}

std::string WaylandSession::logOf(pid_t pid) const {
    auto it = logs_.find(pid);
    return it == logs_.end() ? std::string() : slurp(it->second);
}

int WaylandSession::playSpeech(const fs::path& raw) {
    return run({"paplay", "--raw", "--format=s16le", "--rate=16000", "--channels=1", "--device=lumra_test",
                reachable(raw).string()},
               60);
}

bool WaylandSession::writeFile(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
        if (!out) return false;
    }
    for (fs::path p = file; p != root_.path() && p.has_parent_path() && p != p.parent_path(); p = p.parent_path())
        (void)!::chown(p.c_str(), uid_, gid_);
    return true;
}

bool WaylandSession::bind(const std::string& keys, const std::string& command) {
    return run({"swaymsg", "bindsym " + keys + " " + command}, 10.0) == 0;
}

fs::path WaylandSession::reachable(const fs::path& program) {
    if (run({"test", "-r", program.string()}, 10.0) == 0) return program;
    const fs::path copy = root_.path() / "bin" / program.filename();
    std::error_code ec;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    return copy;
}

bool WaylandSession::screenshot(const fs::path& png) {
    const fs::path shot = scratch() / "shot.png";
    // KWin and GNOME Shell draw into an X screen of their own; sway is asked.
    const std::string& screen = compositor_ == Compositor::kwin ? x11_ : nested_;
    const int status = compositor_ == Compositor::sway
                           ? run({"grim", shot.string()}, 20.0)
                           : run({"import", "-window", "root", shot.string()}, 20.0, nullptr, {{"DISPLAY", screen}});
    if (status != 0) return false;
    std::error_code ec;
    fs::copy_file(shot, png, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

namespace {

// The innermost focused node of the compositor's tree.
std::optional<nlohmann::json> focusedNode(WaylandSession& session) {
    std::string tree;
    if (session.run({"swaymsg", "-t", "get_tree", "--raw"}, 10.0, &tree) != 0) return std::nullopt;
    auto j = nlohmann::json::parse(tree, nullptr, false);
    std::optional<nlohmann::json> found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (!node.is_object()) return;
        if (node.value("focused", false) && node.contains("pid")) found = node;
        for (const char* kids : {"nodes", "floating_nodes"})
            if (node.contains(kids))
                for (const auto& k : node[kids]) walk(k);
    };
    walk(j);
    return found;
}

}  // namespace

std::vector<std::string> WaylandSession::kwinScript(const std::string& body) {
    // A script of its own name each time; its lines are found in KWin's log
    // by that name, up to its end mark.
    const std::string name = "lumra-probe-" + std::to_string(++scripts_);
    const fs::path file = scratch() / (name + ".js");
    if (!writeFile(file, "function out(t) { print('" + name + " ' + t); }\n" + body + "\nprint('" + name +
                             " .');\n"))
        return {};
    const fs::path log = root_.path() / "logs" / "kwin.log";
    auto dbus = [&](const std::string& method, std::vector<std::string> args) {
        std::vector<std::string> all{"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                                     "org.kde.kwin.Scripting." + method};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, 10.0);
    };
    std::vector<std::string> lines;
    if (dbus("loadScript", {"string:" + file.string(), "string:" + name}) == 0 && dbus("start", {}) == 0) {
        const std::string mark = "js: " + name + " ";
        eventually([&] { return slurp(log).find(mark + ".") != std::string::npos; }, 15.0);
        std::istringstream in(slurp(log));
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(mark);
            if (at == std::string::npos) continue;
            std::string text = line.substr(at + mark.size());
            if (text == ".") break;
            lines.push_back(std::move(text));
        }
    }
    dbus("unloadScript", {"string:" + name});
    return lines;
}

namespace {

// The window KWin has active: its pid and app id ("-1 " when none).
std::pair<pid_t, std::string> kwinActive(WaylandSession& session) {
    auto lines = session.kwinScript(
        "var c = workspace.activeClient; out(c ? c.pid + ' ' + c.resourceClass : '-1 ');");
    if (lines.empty()) return {-1, {}};
    const auto space = lines[0].find(' ');
    pid_t pid = -1;
    try {
        pid = static_cast<pid_t>(std::stol(lines[0].substr(0, space)));
    } catch (...) {
    }
    return {pid, space == std::string::npos ? std::string() : lines[0].substr(space + 1)};
}

}  // namespace

std::string WaylandSession::focusedAppId() {
    if (compositor_ == Compositor::kwin) return kwinActive(*this).second;
    auto node = focusedNode(*this);
    if (!node || !(*node)["app_id"].is_string()) return {};
    return (*node)["app_id"].get<std::string>();
}

pid_t WaylandSession::focusedPid() {
    if (compositor_ == Compositor::kwin) return kwinActive(*this).first;
    auto node = focusedNode(*this);
    if (!node || !(*node)["pid"].is_number_integer()) return -1;
    return (*node)["pid"].get<pid_t>();
}

bool WaylandSession::focus(pid_t pid, double seconds) {
    // GNOME gives a new window the focus and lets no client move it: the
    // app's field is asked whether it has it.
    if (compositor_ == Compositor::gnome)
        return eventually(
            [&] { return run({fieldTextTool().string(), "--focused", std::to_string(pid)}, 10.0) == 0; }, seconds);
    return eventually(
        [&] {
            if (focusedPid() == pid) return true;
            if (compositor_ == Compositor::kwin) {
                // Its normal window (not a layer or a popup) is activated.
                kwinScript("var all = workspace.clientList(); for (var i = 0; i < all.length; ++i) if (all[i].pid == " +
                           std::to_string(pid) + " && all[i].normalWindow) { workspace.activeClient = all[i]; break; }");
            } else {
                run({"swaymsg", "[pid=" + std::to_string(pid) + "]", "focus"}, 5.0);
            }
            return focusedPid() == pid;
        },
        seconds);
}

fs::path WaylandSession::fieldTextTool() {
    if (fieldText_.empty()) fieldText_ = reachable(buildDir() / "tests" / "lumra-test-field-text");
    return fieldText_;
}

}  // namespace lumra::testing
