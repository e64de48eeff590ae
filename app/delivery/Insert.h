#pragma once
// Paste and copy as the capture engine asks for them. The paste procedure
// itself (clipboard, the paste key, checks of the focus) lives behind this
// surface; every completion comes back on the main queue.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/FieldTarget.h"
#include "app/delivery/InsertMethod.h"

namespace lumra {

class Insert {
public:
    enum class Outcome { sent, offerCopy, empty };
    static const char* name(Outcome outcome) {
        switch (outcome) {
            case Outcome::sent: return "sent";
            case Outcome::offerCopy: return "offerCopy";
            case Outcome::empty: return "empty";
        }
        return "empty";
    }

    // The dry run's answer: paste, or copy with a short machine reason.
    using Decision = InsertMethod::Decision;

    virtual ~Insert() = default;

    // A dry run of the paste procedure for a text, an optional field, why no
    // field was read, the ink flag and whether to wait for the accessibility
    // tree; completion on the main queue with the decision and the field judged.
    virtual void decision(const std::string& text, const std::optional<FieldTarget>& field,
                          const std::optional<std::string>& miss, bool forInk, bool waitForTree,
                          std::function<void(Decision, std::optional<FieldTarget>)> completion) = 0;

    // Pastes the words (and the mark images) into the field when it can take
    // them. posted: the paste key went out; completion: exactly once, with the
    // outcome and a short reason ("paste-sent", "focus-app-changed", …).
    virtual void deliver(const std::string& text, const std::optional<FieldTarget>& field,
                         const std::optional<std::string>& miss, const std::vector<std::filesystem::path>& marks,
                         double controlWait, bool learn, std::function<void()> posted,
                         std::function<void(Outcome, std::string)> completion) = 0;

    // Puts the text on the clipboard (and the sheet of the folder's marks when
    // a folder is given); completion on the main queue says whether it took.
    virtual void copyTranscript(const std::string& text, const std::optional<std::filesystem::path>& sheet,
                                std::function<void(bool)> completion) = 0;

    // Asks for accessibility trust once per launch when it is missing.
    virtual void requestTrustOnce() = 0;
};

}  // namespace lumra
