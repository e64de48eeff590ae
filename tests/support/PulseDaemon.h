#pragma once
// A PulseAudio daemon of the test's own: a null sink, and a microphone
// remapped from its monitor as the default input (what is played into the
// sink is heard), served on a socket in a private runtime folder. Sets
// PULSE_SERVER for this process while it lives.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumra::testing {

class PulseDaemon {
public:
    // `runtime` is a private (0700) folder; the socket goes there.
    explicit PulseDaemon(const std::filesystem::path& runtime, const std::string& sinkName = "lumra_test");
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The tools are installed (else tests skip).
    static bool available();
    // The daemon answered.
    bool ok() const { return ok_; }
    // "unix:<socket>", as PULSE_SERVER wants it.
    std::string server() const { return "unix:" + socket_.string(); }
    const std::string& sink() const { return sink_; }
    // The default input: "<sink>_mic".
    std::string mic() const { return sink_ + "_mic"; }

private:
    std::filesystem::path socket_;
    std::string sink_;
    pid_t daemon_ = -1;
    bool ok_ = false;
    std::string savedServer_;
    bool hadServer_ = false;
};

}  // namespace lumra::testing
