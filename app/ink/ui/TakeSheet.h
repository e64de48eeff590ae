#pragma once
// The sheet of a capture's marks that goes on the clipboard with its words
// when a capture with marks is copied: a tall PNG showing, in time order,
// what was said and the crop of each mark, so a reader sees each mark next to
// the words said around it.

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

struct TakeSheet {
    struct Sheet {
        std::string png;
        int width = 0;
        int height = 0;
    };

    // The folder can give a complete sheet now: session.json lists marks,
    // the transcript is no longer pending and every crop named exists.
    // Reads files only; any thread.
    static bool ready(const std::filesystem::path& dir);
    // The sheet, or none (nothing to show, or drawing failed). Off the main
    // thread (the delivery's sheet queue).
    static std::optional<Sheet> make(const std::filesystem::path& dir);

    static constexpr double width = 640, margin = 32, textWidth = 576;
    static constexpr double lineHeight = 27, textPad = 9;
    static constexpr double stillMaxWidth = 558, stillMaxHeight = 560;
    static constexpr std::size_t maxBytes = 4500000;
    static constexpr double maxPixelsHigh = 8000;
};

}  // namespace lumra
