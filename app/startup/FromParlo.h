#pragma once
// The one-time import of the person's choices from the maker's earlier app.
// That app never existed on this desktop, so there is no source: the import
// reads nothing, writes nothing and logs nothing (a stub kept for the day a
// source exists). No
// running process is ever matched or asked to quit (matching by name would
// signal unrelated programs). Main thread.

#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumra {

struct FromParlo {
    static constexpr const char* doneKey = "importedFromParlo";
    static const std::array<std::string_view, 13>& allowed();
    static bool isNever(std::string_view key);

    // The entries of `source` to copy: allowed keys, in order, that are not
    // never-imported, not already stored here and present in the source.
    static nlohmann::json plan(const nlohmann::json& source, const std::set<std::string>& existing,
                               const std::vector<std::string>& allowed);

    // Launch step 1. `source` is the earlier app's domain; without one
    // (always, here) it does nothing.
    static void importSettings(const nlohmann::json& source = nlohmann::json::object(), bool sourceExists = false);
    // Launch step 3 and the launch watch: nothing runs to be offered a quit.
    static void offerToQuit() {}
    static void watchLaunches(std::function<bool()> busy) { (void)busy; }
};

}  // namespace lumra
