#pragma once
// What the capture engine asks of the ink capture: whether a capture folder has
// marks, and the marks file of a held take turned into session.json.

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

class InkCapture {
public:
    virtual ~InkCapture() = default;
    // True when the folder has at least one stroke: from the ink take held in
    // memory (saved or still being saved), else from the folder's ink file.
    virtual bool hasMarks(const std::filesystem::path& dir) const = 0;
};

// Applies a folder's ink.json to its session.json: builds the marks with their
// crops and writes them. Returns the number of marks (0 and nothing written
// without an ink file), or nullopt with the reason when writing failed.
class InkTake {
public:
    virtual ~InkTake() = default;
    virtual std::optional<int> apply(const std::filesystem::path& dir, double zeroHost, const std::string& app,
                                     double duration, const std::string& startedAt, std::string& error) = 0;
};

}  // namespace lumra
