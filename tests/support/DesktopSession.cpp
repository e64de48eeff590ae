#include "tests/support/DesktopSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/support/Children.h"
#include "tests/support/PulseDaemon.h"

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
const char* const kRegistry = "/usr/libexec/at-spi2-registryd";

// The fixture's own connections: a window that goes while the fixture asks
// about it (a test's app closing, a dialog replaced) is an error on them the
// fixture reads as "no answer", not Xlib's default exit of the test program.
// Errors on every other connection go to the handler that was there.
std::mutex fixtureDisplaysMutex;
std::set<Display*>& fixtureDisplays() {
    static auto* displays = new std::set<Display*>;
    return *displays;
}
XErrorHandler previousHandler = nullptr;

int onFixtureError(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(fixtureDisplaysMutex);
        if (fixtureDisplays().count(d)) return 0;
    }
    return previousHandler ? previousHandler(d, e) : 0;
}

// One short-lived X connection per question; the fixture is not on a hot path.
struct Conn {
    Display* d = nullptr;
    explicit Conn(const std::string& name) : d(XOpenDisplay(name.c_str())) {
        static std::once_flag once;
        std::call_once(once, [] { previousHandler = XSetErrorHandler(onFixtureError); });
        if (!d) return;
        std::lock_guard lock(fixtureDisplaysMutex);
        fixtureDisplays().insert(d);
    }
    ~Conn() {
        if (!d) return;
        XCloseDisplay(d);
        std::lock_guard lock(fixtureDisplaysMutex);
        fixtureDisplays().erase(d);
    }
};

std::vector<unsigned long> windowList(Display* d, Window w, const char* name) {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '"')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '"')) ++i;
    return s.substr(i);
}

}  // namespace

DesktopSession::DesktopSession(DesktopOptions o) {
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send"}) {
        if (!onPath(tool)) { fail(std::string("not installed: ") + tool, true); return; }
    }
    if (o.windowManager && !onPath("openbox")) { fail("not installed: openbox", true); return; }
    if (o.accessibility && (!onPath(kBusLauncher) || !onPath(kRegistry)))
        { fail("not installed: at-spi2-core", true); return; }
    if (o.pulse && !PulseDaemon::available()) { fail("not installed: pulseaudio", true); return; }

    const fs::path base = root_.path();
    for (const char* sub : {"home", "run", "scratch", "logs", "home/.config", "home/.local/share", "home/.local/state",
                            "home/.cache", "home/Documents"})
        fs::create_directories(base / sub);
    fs::permissions(base / "run", fs::perms::owner_all, fs::perm_options::replace);
    setVar("HOME", home().string());
    setVar("XDG_CONFIG_HOME", (home() / ".config").string());
    setVar("XDG_DATA_HOME", (home() / ".local/share").string());
    setVar("XDG_STATE_HOME", (home() / ".local/state").string());
    setVar("XDG_CACHE_HOME", (home() / ".cache").string());
    setVar("XDG_DOCUMENTS_DIR", (home() / "Documents").string());
    setVar("XDG_RUNTIME_DIR", runtime().string());
    setVar("QT_QPA_PLATFORM", "xcb");
    setVar("GDK_BACKEND", "x11");
    setVar("NO_AT_BRIDGE", "0");
    setVar("GTK_A11Y", "atspi");
    setVar("GSETTINGS_BACKEND", "memory");
    if (o.accessibility && o.accessibilityOn) {
        setVar("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        setVar("QT_ACCESSIBILITY", "1");
    }
    // No session manager, no desktop portal, no stray X authority of the host.
    setVar("SESSION_MANAGER", "");
    setVar("XAUTHORITY", (home() / ".Xauthority").string());

    if (!startX(o)) return;
    if (!startBus(o.activation)) return;
    if (o.windowManager && !startWindowManager()) return;
    if (o.accessibility && !startAccessibility(o.accessibilityOn)) return;
    if (o.pulse) {
        pulse_ = std::make_unique<PulseDaemon>(runtime());
        if (!pulse_->ok()) { fail("pulseaudio did not answer"); return; }
        env_["PULSE_SERVER"] = pulse_->server();
    }
    ok_ = true;
}

DesktopSession::~DesktopSession() {
    for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) stopChild(*it, 1.0);
    pulse_.reset();
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) stopChild(*it, 2.0);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

void DesktopSession::fail(std::string why, bool missing) {
    why_ = std::move(why);
    missingTools_ = missing;
    ok_ = false;
}

void DesktopSession::setVar(const std::string& name, const std::string& value) {
    bool seen = false;
    for (const auto& s : saved_) seen = seen || s.first == name;
    if (!seen) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value.empty() && name == "SESSION_MANAGER") unsetenv(name.c_str());
    else setenv(name.c_str(), value.c_str(), 1);
    env_[name] = value;
}

bool DesktopSession::startX(const DesktopOptions& o) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed"), false;
    ChildOptions c;
    c.env = env_;
    c.output = root_.path() / "logs" / "Xvfb.log";
    c.keepFd = fds[1];
    const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
    const pid_t pid = spawnChild({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                                  "tcp", "-noreset", "+extension", "XTEST", "+extension", "RANDR"},
                                 c);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return fail("Xvfb did not start"), false;
    }
    servers_.push_back(pid);
    std::string number = readyLine(fds[0], 30.0);
    ::close(fds[0]);
    number = trim(number);
    if (number.empty()) return fail("Xvfb gave no display"), false;
    display_ = ":" + number;
    setVar("DISPLAY", display_);
    if (!eventually([&] { return Conn(display_).d != nullptr; }, 15.0)) return fail("X server does not answer"), false;
    return true;
}

bool DesktopSession::startBus(bool activation) {
    const fs::path socket = runtime() / "bus";
    bus_ = "unix:path=" + socket.string();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed"), false;
    ChildOptions c;
    c.env = env_;
    c.output = root_.path() / "logs" / "dbus.log";
    std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_};
    if (!activation) {
        // The session policy without its service folders: nothing is started on demand.
        const fs::path config = root_.path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>" << bus_ << "</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        args = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"};
    }
    c.keepFd = fds[1];
    // The daemon prints its address once it listens: the wait is for that,
    // not for a guess at how long a busy machine takes to start it.
    args.push_back("--print-address=3");
    const pid_t pid = spawnChild(args, c);
    ::close(fds[1]);
    const std::string said = pid < 0 ? std::string() : readyLine(fds[0]);
    ::close(fds[0]);
    if (pid < 0) return fail("dbus-daemon did not start"), false;
    servers_.push_back(pid);
    if (said.empty()) return fail("dbus-daemon ended before it listened: " + slurp(root_.path() / "logs" / "dbus.log")), false;
    setVar("DBUS_SESSION_BUS_ADDRESS", bus_);
    ChildOptions q;
    q.env = env_;
    const bool up = eventually(
        [&] {
            return runChild({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                            q, 30.0) == 0;
        },
        120.0);
    if (!up) return fail("D-Bus session does not answer"), false;
    return true;
}

bool DesktopSession::startWindowManager() {
    ChildOptions c;
    c.env = env_;
    c.output = root_.path() / "logs" / "openbox.log";
    const pid_t pid = spawnChild({"openbox", "--sm-disable"}, c);
    if (pid < 0) return fail("openbox did not start"), false;
    servers_.push_back(pid);
    const bool up = eventually(
        [&] {
            Conn x(display_);
            if (!x.d) return false;
            auto check = windowList(x.d, DefaultRootWindow(x.d), "_NET_SUPPORTING_WM_CHECK");
            return !check.empty() && check[0] != 0;
        },
        20.0);
    if (!up) return fail("window manager did not come up"), false;
    return true;
}

bool DesktopSession::startAccessibility(bool on) {
    ChildOptions c;
    c.env = env_;
    c.output = root_.path() / "logs" / "at-spi-bus.log";
    const pid_t launcher = spawnChild({kBusLauncher, "--launch-immediately"}, c);
    if (launcher < 0) return fail("accessibility bus did not start"), false;
    servers_.push_back(launcher);
    ChildOptions q;
    q.env = env_;
    std::string out;
    const bool bus = eventually(
        [&] {
            out.clear();
            if (runChild({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.a11y.Bus.GetAddress"},
                         q, 5.0, &out) != 0)
                return false;
            return trim(out).rfind("unix:", 0) == 0;
        },
        20.0);
    if (!bus) return fail("accessibility bus does not answer"), false;
    a11yBus_ = trim(out);

    c.output = root_.path() / "logs" / "at-spi-registry.log";
    const pid_t registry = spawnChild({kRegistry}, c);
    if (registry < 0) return fail("accessibility registry did not start"), false;
    servers_.push_back(registry);
    const bool reg = eventually(
        [&] {
            out.clear();
            return runChild({"dbus-send", "--bus=" + a11yBus_, "--print-reply=literal",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.atspi.Registry"},
                            q, 5.0, &out) == 0 &&
                   out.find("true") != std::string::npos;
        },
        20.0);
    if (!reg) return fail("accessibility registry does not answer"), false;
    return setAccessibilityEnabled(on) || (fail("could not set accessibility status"), false);
}

bool DesktopSession::setAccessibilityEnabled(bool on) {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                std::string("variant:boolean:") + (on ? "true" : "false")},
               10.0) == 0;
}

std::string DesktopSession::pulseServer() const { return pulse_ ? pulse_->server() : std::string(); }
std::string DesktopSession::pulseSink() const { return pulse_ ? pulse_->sink() : std::string(); }

pid_t DesktopSession::launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv) {
    if (args.empty()) return -1;
    ChildOptions c;
    c.env = env_;
    for (const auto& [k, v] : extraEnv) c.env[k] = v;
    c.output = root_.path() / "logs" /
               (fs::path(args[0]).filename().string() + "-" + std::to_string(++launched_) + ".log");
    const pid_t pid = spawnChild(args, c);
    if (pid > 0) {
        apps_.push_back(pid);
        logs_[pid] = c.output;
    }
    return pid;
}

void DesktopSession::stop(pid_t pid) {
    for (auto it = apps_.begin(); it != apps_.end(); ++it) {
        if (*it == pid) {
            stopChild(pid, 1.0);
            apps_.erase(it);
            return;
        }
    }
}

int DesktopSession::run(const std::vector<std::string>& args, double seconds, std::string* output) {
    ChildOptions c;
    c.env = env_;
    return runChild(args, c, seconds, output);
}

std::string DesktopSession::logOf(pid_t pid) const {
    auto it = logs_.find(pid);
    if (it == logs_.end()) return {};
    std::ifstream in(it->second);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned long DesktopSession::windowOf(pid_t pid, double seconds) const {
    unsigned long found = 0;
    eventually(
        [&] {
            Conn x(display_);
            if (!x.d) return false;
            for (unsigned long w : windowList(x.d, DefaultRootWindow(x.d), "_NET_CLIENT_LIST")) {
                auto p = windowList(x.d, w, "_NET_WM_PID");
                if (!p.empty() && static_cast<pid_t>(p[0]) == pid) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        seconds);
    return found;
}

unsigned long DesktopSession::activeWindow() const {
    Conn x(display_);
    if (!x.d) return 0;
    auto a = windowList(x.d, DefaultRootWindow(x.d), "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0 : a[0];
}

bool DesktopSession::activate(unsigned long window, double seconds) const {
    if (window == 0) return false;
    // Asked again every second: a window manager under load may drop a
    // request that comes before the window is fully managed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        {
            Conn x(display_);
            if (!x.d) return false;
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing rules
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(x.d, DefaultRootWindow(x.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XFlush(x.d);
        }
        if (eventually([&] { return activeWindow() == window; }, 1.0)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

fs::path DesktopSession::testFieldApp() { return buildDir() / "tests" / "lumra-test-field"; }

int DesktopSession::playSpeech(const std::filesystem::path& raw) {
    return run({"paplay", "--raw", "--format=s16le", "--rate=16000", "--channels=1", "--device=" + pulseSink(),
                raw.string()},
               60);
}

}  // namespace lumra::testing
