#pragma once
// The capture engine's services built from the app's real neighbours. The
// desktop surfaces (the focused field and paste) start as neutral stand-ins
// so the services also run where there is no desktop (headless tests): with
// them a take's words land in its capture folder and the take goes the
// engine's way for a stop with no field. The running app replaces them with
// the desktop's own (wiring::useDesktopDelivery, app/launch/AppDelivery.h).

#include <filesystem>
#include <memory>
#include <string>

#include "app/capture/DictationServices.h"
#include "app/delivery/Insert.h"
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

// The services of the app: real neighbours plus the stand-ins above, until
// useDesktopDelivery puts the desktop's in their place.
dictation::Services appServices();

}  // namespace lumra::wiring
