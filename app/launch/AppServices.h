#pragma once
// The capture engine's services built from the app's real neighbours and the
// desktop surfaces it delivers through: the running app's come from
// wiring::desktopDelivery (app/launch/AppDelivery.h); where the app runs with
// no desktop at all (headless tests), wiring::noDesktop gives surfaces with
// which a take's words land in its capture folder and the take goes the
// engine's way for a stop with no field.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/capture/DictationServices.h"
#include "app/delivery/Insert.h"
#include "app/delivery/WakeWatch.h"
#include "app/ink/InkCapture.h"
#include "app/session/Agents.h"

namespace lumra::wiring {

// Paste and copy with nothing behind them: the dry run answers copy, a paste
// is refused, and a copy never takes (so a copied take is kept, not lost).
class NoPaste : public Insert {
public:
    static constexpr const char* reason = "no-paste";
    void decision(const std::string& text, const std::optional<FieldTarget>& field,
                  const std::optional<std::string>& miss, bool forInk, bool waitForTree,
                  std::function<void(Decision, std::optional<FieldTarget>)> completion) override;
    void deliver(const std::string& text, const std::optional<FieldTarget>& field,
                 const std::optional<std::string>& miss, const std::vector<std::filesystem::path>& marks,
                 double controlWait, bool learn, std::function<void()> posted,
                 std::function<void(Outcome, std::string)> completion) override;
    void copyTranscript(const std::string& text, const std::optional<std::filesystem::path>& sheet,
                        std::function<void(bool)> completion) override;
    void requestTrustOnce() override {}
};

// The reason a field read gives while no desktop field reader exists.
inline constexpr const char* noFieldReason = "no-field";

// The agents' command-line tool: "lumra" beside the running program.
std::filesystem::path toolPath();

// What the engine reads and pastes through on a desktop.
struct DesktopSurfaces {
    std::shared_ptr<Insert> insert;
    std::function<FieldTarget::Snapshot()> snapshotField;
    std::shared_ptr<WakeWatch> wake;
    std::function<std::string(std::int32_t pid)> appName;
    std::function<std::optional<std::int32_t>()> frontmostPid;
};

// A session without a desktop: no field is ever read (noFieldReason), and
// paste and copy are NoPaste's.
DesktopSurfaces noDesktop();

// The services of the app: its real neighbours and the given surfaces.
dictation::Services appServices(DesktopSurfaces desktop);

}  // namespace lumra::wiring
