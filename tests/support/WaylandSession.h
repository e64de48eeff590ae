#pragma once
// A whole private Wayland desktop for one test: a headless sway (pixman
// renderer, no input devices) or KWin nested in an Xvfb screen, a D-Bus
// session, the accessibility bus and registry, optionally PulseAudio with a
// null sink and a microphone that hears it, and private HOME, XDG and
// runtime folders. KDE's other parts come on top (KdeSession.h).
//
// With `Compositor::gnome`, GNOME's own parts in sway's place: GNOME Shell as a nested
// compositor in an Xvfb of its own (its Xwayland serving the session's
// DISPLAY), a private system bus, the desktop portal with only the GNOME
// and GTK backends, gsd-media-keys for custom shortcuts; keys reach the
// session through the nested display (`key`), as a keyboard's would.
//
// Everything in it runs as one unprivileged user, as in a real login: the
// compositor refuses root, and the app's socket takes commands only from
// its own user. Run as root, the fixture makes (or reuses) the system user
// `lumra-test`; run as anyone else, that user is the test's own. Unlike the
// X11 fixture this process's environment is left alone: apps and tools run
// through `launch` and `run`, with the session's variables.
//
//   WaylandSession desk(options);
//   LUMRA_NEED_DESKTOP(desk);  // tests/support/TestData.h

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace lumra::testing {

enum class Compositor { sway, kwin, gnome };

struct WaylandOptions {
    Compositor compositor = Compositor::sway;
    bool accessibility = true;
    bool pulse = false;
    int width = 1280;
    int height = 800;
    // KWin: its outputs, each width x height, side by side on its X screen
    // (a second monitor, which the desktop can turn off as if unplugged).
    int outputs = 1;
};

class WaylandSession {
public:
    explicit WaylandSession(WaylandOptions options = {});
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    bool missingTools() const { return missingTools_; }

    Compositor compositor() const { return compositor_; }
    const std::string& waylandDisplay() const { return wayland_; }  // "wayland-N" in runtime()
    // KWin's: the X screen its output is a window on (":N").
    const std::string& x11Display() const { return x11_; }
    std::filesystem::path home() const { return root_.path() / "home"; }
    std::filesystem::path runtime() const { return root_.path() / "run"; }
    // A folder the session's user may write and the test may read.
    std::filesystem::path scratch() const { return root_.path() / "scratch"; }
    uid_t uid() const { return uid_; }
    // The variables apps of this desktop get.
    const std::map<std::string, std::string>& env() const { return env_; }

    // Starts an app as the session's user (output to a log); stopped at
    // teardown if still running. -1 on failure.
    pid_t launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {});
    void stop(pid_t pid);
    // Runs a tool as the session's user to completion; its exit status.
    int run(const std::vector<std::string>& args, double seconds = 20.0, std::string* output = nullptr,
            const std::map<std::string, std::string>& extraEnv = {});
    std::string logOf(pid_t pid) const;
    // Plays raw 16 kHz mono 16-bit speech into the sink the microphone hears.
    int playSpeech(const std::filesystem::path& raw);
    // Writes a file under home() or scratch() owned by the session's user,
    // with the folders it needs.
    bool writeFile(const std::filesystem::path& file, const std::string& text);
    // Adds a key binding to the compositor, as a user's configuration does
    // ("Mod4+Shift+space", "exec lumra dictate").
    bool bind(const std::string& keys, const std::string& command);
    // A program the session's user can run: itself when it can already,
    // else a copy in a folder of the session's own.
    std::filesystem::path reachable(const std::filesystem::path& program);
    // The whole output as a PNG: through the compositor's screencopy (grim)
    // on sway, of the X screen KWin draws into.
    bool screenshot(const std::filesystem::path& png);
    // The app id and process of the focused window, as the compositor's tree
    // says (empty and -1 when nothing has the focus).
    std::string focusedAppId();
    pid_t focusedPid();
    // Runs a script in KWin and returns what it printed, one line each
    // (the script prints through `out(text)`).
    std::vector<std::string> kwinScript(const std::string& body);
    // Gives the focus to the window of a process; true once it has it.
    bool focus(pid_t pid, double seconds = 20.0);

    // The small program that prints a process's focused (else first) text
    // field through the accessibility bus, built with the tests: where the
    // session's user can run it (a checkout under root's home is not).
    std::filesystem::path fieldTextTool();

    // GNOME: presses keys on the nested display ("Tab", "super+alt+space"),
    // which the shell takes as its keyboard's.
    bool key(const std::vector<std::string>& keys);
    // GNOME: a click of the first button at a point of the screen, as a
    // mouse's; the pointer stays there.
    bool click(int x, int y);
    // GNOME: the shell's process.
    pid_t shellPid() const { return shell_; }
    // GNOME: the Xvfb the shell is nested in (":N").
    const std::string& nestedDisplay() const { return nested_; }
    // GNOME: sets a value in the user's settings, as Settings would
    // ("org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings", "[...]").
    bool gsettings(const std::string& schema, const std::string& key, const std::string& value,
                   const std::string& path = {});

private:
    bool becomeUser();
    bool startCompositor(const WaylandOptions& o);
    bool startKwin(const WaylandOptions& o);
    bool startBus();
    bool startAccessibility();
    bool startPulse();
    bool startGnome(const WaylandOptions& o);
    std::vector<std::string> asUser(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& extraEnv) const;
    void fail(std::string why, bool missing = false);
    // keepFd: a descriptor the server gets as its 3 (a readiness pipe).
    pid_t server(const std::vector<std::string>& args, const std::string& log, int keepFd = -1,
                 const std::map<std::string, std::string>& extraEnv = {});
    bool named(const std::string& busName, double seconds);

    TempDir root_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    Compositor compositor_ = Compositor::sway;
    std::string wayland_, x11_, bus_, a11yBus_, nested_;
    pid_t shell_ = -1;
    std::map<std::string, std::string> env_;
    std::vector<pid_t> servers_;
    std::vector<pid_t> apps_;
    std::map<pid_t, std::filesystem::path> logs_;
    std::filesystem::path fieldText_;
    bool ok_ = false;
    bool missingTools_ = false;
    std::string why_;
    int launched_ = 0;
    int scripts_ = 0;
};

}  // namespace lumra::testing
