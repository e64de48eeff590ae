#pragma once
// The agents that listen for captures through the listener files in the
// capture library's ".listeners" folder, as the capture engine uses them.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumra {

class Agents {
public:
    struct Listener {
        std::string id;
        std::string label;
        bool stopping = false;
    };

    virtual ~Agents() = default;
    // The listeners present now, in the order of their listener files.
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
