#pragma once
// The agents that listen for captures through the listener files in the
// capture library's ".listeners" folder, as the capture engine uses them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class Agents {
public:
    // The result of one wake attempt, as its wake record keeps it.
    struct WakeResult {
        std::chrono::system_clock::time_point at;
        std::optional<std::int32_t> exit;
        std::string error;
        friend bool operator==(const WakeResult&, const WakeResult&) = default;
    };

    struct Listener {
        std::string id;
        std::string label;
        bool stopping = false;
        std::string cwd;
        std::int32_t pid = 0;
        double since = 0;  // seconds since 1970
        std::string mode = "listen";
        std::chrono::system_clock::time_point seen;  // the registration's last rewrite
        std::optional<std::string> wake;             // a legacy wake command; never run
        std::optional<WakeResult> lastWake;
        std::optional<std::string> host;
    };

    virtual ~Agents() = default;
    // The listeners present now, sorted by label.
    virtual std::vector<Listener> live() const = 0;
    // Records the last capture delivered to the agent.
    virtual void recordSent(const std::string& agentID, const std::filesystem::path& folder,
                            std::chrono::system_clock::time_point at) = 0;
    // Hands the folder to the live listener with that exact id; logs and does
    // nothing else when it cannot.
    virtual void wake(const std::string& target, const std::filesystem::path& folder) = 0;
    // The path of the agents' command-line tool (the connect line is it plus " listen").
    virtual std::filesystem::path toolPath() const = 0;
};

}  // namespace lumra
