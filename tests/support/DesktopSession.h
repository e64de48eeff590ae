#pragma once
// A whole private desktop for one test process: its own X server (Xvfb,
// display number chosen by the server), a window manager (openbox, so EWMH
// properties exist), a D-Bus session, the accessibility bus and registry
// (up before any app starts), private HOME and XDG folders, and optionally a
// PulseAudio daemon with a null sink. Everything is torn down, and the
// process environment restored, when the object goes away.
//
// While it lives, this process's environment points at it (DISPLAY,
// DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*, QT_QPA_PLATFORM=xcb, toolkit
// accessibility on), so a QApplication made afterwards, libatspi and the X
// code under test all talk to this desktop. Apps started with `launch` get
// the same environment. Many test processes can each run one at once.
//
// Typical use, one desktop per test suite:
//
//   static DesktopSession* desk;
//   static void SetUpTestSuite() { desk = new DesktopSession(); }
//   void SetUp() override { LUMRA_NEED_DESKTOP(*desk); }  // tests/support/TestData.h

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace lumra::testing {

class PulseDaemon;

struct DesktopOptions {
    bool windowManager = true;
    // Accessibility bus and registry; `accessibilityOn` also sets the bus's
    // org.a11y.Status IsEnabled and QT_LINUX_ACCESSIBILITY_ALWAYS_ON.
    bool accessibility = true;
    bool accessibilityOn = true;
    // The session bus starts the services installed here on demand (the
    // accessibility bus's launcher among them). Off: a bus that starts
    // nothing, as on a desktop without accessibility installed.
    bool activation = true;
    bool pulse = false;
    int width = 1280;
    int height = 800;
};

class DesktopSession {
public:
    explicit DesktopSession(DesktopOptions options = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Everything asked for is up. When not, `why()` says what failed, and
    // `missingTools()` is true when that is only a tool not installed.
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    bool missingTools() const { return missingTools_; }

    const std::string& display() const { return display_; }       // ":N"
    const std::string& busAddress() const { return bus_; }         // session bus
    const std::string& a11yBusAddress() const { return a11yBus_; }  // empty without accessibility
    std::filesystem::path home() const { return root_.path() / "home"; }
    std::filesystem::path runtime() const { return root_.path() / "run"; }
    std::filesystem::path scratch() const { return root_.path() / "scratch"; }
    // Empty without the pulse option.
    std::string pulseServer() const;
    std::string pulseSink() const;

    // The variables apps of this desktop get.
    const std::map<std::string, std::string>& env() const { return env_; }

    // Starts an app on this desktop (output to a log under the session's
    // folder); it is stopped at teardown if still running. -1 on failure.
    pid_t launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {});
    void stop(pid_t pid);
    // Runs a tool on this desktop to completion (e.g. xdotool); its exit status.
    int run(const std::vector<std::string>& args, double seconds = 20.0, std::string* output = nullptr);
    // Plays raw 16 kHz mono 16-bit speech into the sound server's sink, which
    // the session's microphone hears; the player's exit status.
    int playSpeech(const std::filesystem::path& raw);
    // The output an app started by `launch` wrote so far.
    std::string logOf(pid_t pid) const;

    // The top-level client window (from the window manager's client list)
    // whose _NET_WM_PID is `pid`, once it is mapped; 0 after `seconds`.
    unsigned long windowOf(pid_t pid, double seconds = 15.0) const;
    // The window manager's _NET_ACTIVE_WINDOW (0 when none).
    unsigned long activeWindow() const;
    // Asks the window manager to activate a window and waits until it is.
    bool activate(unsigned long window, double seconds = 20.0) const;

    // Sets the accessibility bus's org.a11y.Status IsEnabled.
    bool setAccessibilityEnabled(bool on);

    // The small Qt text-field app built with the tests (see TestFieldApp.cpp).
    static std::filesystem::path testFieldApp();

private:
    bool startX(const DesktopOptions& o);
    bool startBus(bool activation);
    bool startWindowManager();
    bool startAccessibility(bool on);
    void fail(std::string why, bool missing = false);
    void setVar(const std::string& name, const std::string& value);

    TempDir root_;
    std::string display_, bus_, a11yBus_;
    std::map<std::string, std::string> env_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::vector<pid_t> servers_;  // started in order, stopped in reverse
    std::vector<pid_t> apps_;
    std::map<pid_t, std::filesystem::path> logs_;
    std::unique_ptr<PulseDaemon> pulse_;
    bool ok_ = false;
    bool missingTools_ = false;
    std::string why_;
    int launched_ = 0;
};

}  // namespace lumra::testing
