#pragma once
// Lays audio files back to back into one .m4a: first by stream copy of the
// compressed packets (no quality loss), and when that fails by decoding and
// re-encoding to AAC. The output is created exclusively; a failed attempt
// removes what it wrote.

#include <filesystem>
#include <string>
#include <vector>

namespace lumra {

struct AudioJoin {
    enum class Route { passthrough, reencode };
    static const std::vector<Route>& routes();  // passthrough, then reencode
    static const char* name(Route route);       // "passthrough", "aac"

    // Writes the inputs, in order, to `output`. Tries each route in turn; false
    // with reason "<route name>: <error>" of the last route that failed.
    static bool join(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                     std::string& reason, const std::vector<Route>& routes = AudioJoin::routes());

    // One route only (tests use it to check each route on its own).
    static bool joinWith(Route route, const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& output, std::string& error);
};

}  // namespace lumra
