#pragma once
// The agents as the listener files tell them: the live listeners, the record
// of a wake (the app never runs a wake command: it only writes why not), a
// disconnect on the user's request, the last capture sent to each agent in
// this run, and the connect line the user pastes into an agent.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/Agents.h"
#include "app/session/ListenerFiles.h"

namespace lumra {

class ListenerAgents final : public Agents {
public:
    struct Delivery {
        std::filesystem::path folder;
        std::chrono::system_clock::time_point at;
    };

    // library: the capture library folder, read at every call.
    ListenerAgents(std::function<std::filesystem::path()> library, std::filesystem::path tool);

    std::vector<Listener> live() const override;
    void recordSent(const std::string& agentID, const std::filesystem::path& folder,
                    std::chrono::system_clock::time_point at) override;
    void wake(const std::string& target, const std::filesystem::path& folder) override;
    std::filesystem::path toolPath() const override { return tool_; }

    std::filesystem::path listenersDir() const;
    std::optional<Delivery> lastSent(const std::string& agentID) const;
    static std::string label(const std::string& id, const std::vector<Listener>& listeners);
    bool isStopping(const std::string& id) const;
    void recordWake(const std::string& id, std::optional<std::int32_t> exit, const std::string& message) const;
    std::optional<WakeResult> lastWake(const std::string& id) const;
    // Asks a listening agent to stop, or removes its registration. True when
    // that took; every outcome is logged as it happened.
    bool disconnect(const std::string& id) const;
    // The tool's path, quoted for a POSIX shell when it needs it, and " listen".
    std::string connectCommand() const;

    static constexpr const char* legacyMessage =
        "Legacy shell wake commands are disabled. The recording remains available to listen or next.";
    static constexpr const char* hostMessage = "Wake disabled: this registration has a different or unknown host.";

private:
    std::function<std::filesystem::path()> library_;
    std::filesystem::path tool_;
    mutable std::mutex mutex_;
    std::map<std::string, Delivery> sent_;
};

}  // namespace lumra
