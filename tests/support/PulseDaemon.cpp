#include "tests/support/PulseDaemon.h"

#include <cstdlib>

#include "tests/support/Children.h"

namespace lumra::testing {

bool PulseDaemon::available() { return onPath("pulseaudio") && onPath("paplay") && onPath("pactl"); }

PulseDaemon::PulseDaemon(const std::filesystem::path& runtime, const std::string& sinkName)
    : socket_(runtime / "pulse-native"), sink_(sinkName) {
    if (const char* s = std::getenv("PULSE_SERVER")) {
        hadServer_ = true;
        savedServer_ = s;
    }
    if (!available()) return;
    ChildOptions o;
    o.env["XDG_RUNTIME_DIR"] = runtime.string();
    o.output = runtime / "pulseaudio.log";
    daemon_ = spawnChild({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                          "--use-pid-file=no", "--log-target=stderr",
                          "-L", "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
                          "-L", "module-null-sink sink_name=" + sink_ + " rate=48000",
                          // The microphone: what is played into the sink, as a source of its
                          // own (a bare monitor of an output is no microphone to the app).
                          "-L", "module-remap-source source_name=" + mic() + " master=" + sink_ + ".monitor"},
                         o);
    if (daemon_ < 0) return;
    setenv("PULSE_SERVER", server().c_str(), 1);
    ChildOptions q;
    q.env["PULSE_SERVER"] = server();
    ok_ = eventually([&] { return runChild({"pactl", "set-default-source", mic()}, q, 5.0) == 0; }, 15.0);
}

PulseDaemon::~PulseDaemon() {
    stopChild(daemon_);
    if (hadServer_) setenv("PULSE_SERVER", savedServer_.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace lumra::testing
