#pragma once
// The capture engine's services as the app runs it: every neighbour that has a
// real implementation, and neutral stand-ins for the desktop surfaces that do
// not exist yet on this desktop (the focused field and paste). With the
// stand-ins no take can be pasted: a take's words always
// land in its capture folder, and the take goes the engine's way for a stop
// with no field.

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

// The services of the app: real neighbours plus the stand-ins above.
dictation::Services appServices();

}  // namespace lumra::wiring
