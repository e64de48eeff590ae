#include "app/startup/FromParlo.h"

#include <algorithm>

#include "app/startup/Log.h"
#include "platform/store/Defaults.h"

namespace lumra {

const std::array<std::string_view, 13>& FromParlo::allowed() {
    static const std::array<std::string_view, 13> keys{
        "shortcut.dictate", "shortcut.undo",  "shortcut.clear",  "holdKey",          "keepAudio",
        "micDeviceUID",     "penColorIndex",  "penWidthIndex",   "fadeHold",         "persistDrawings",
        "transcriptLocale", "sphereOrigin",   "settingsFrame"};
    return keys;
}

bool FromParlo::isNever(std::string_view key) {
    if (key == "saveDirPath" || key == "recordingsTotal" || key == "holdKeyTrace" || key == doneKey) return true;
    return key.rfind("SU", 0) == 0 || key.rfind("NS", 0) == 0;
}

nlohmann::json FromParlo::plan(const nlohmann::json& source, const std::set<std::string>& existing,
                               const std::vector<std::string>& allowedKeys) {
    auto out = nlohmann::json::object();
    if (!source.is_object()) return out;
    for (auto& key : allowedKeys) {
        if (isNever(key) || existing.count(key)) continue;
        auto it = source.find(key);
        if (it == source.end()) continue;
        out[key] = *it;
    }
    return out;
}

void FromParlo::importSettings(const nlohmann::json& source, bool sourceExists) {
    // No earlier app on this desktop: nothing is read, written or said.
    if (!sourceExists) return;
    auto& own = Defaults::standard();
    if (own.boolValue(doneKey, false)) return;
    std::vector<std::string> keys(allowed().begin(), allowed().end());
    std::set<std::string> existing;
    for (auto& k : keys)
        if (own.hasStored(k)) existing.insert(k);
    auto entries = plan(source, existing, keys);
    std::vector<std::string> names;
    for (auto& [k, v] : entries.items()) {
        own.set(k, v);
        names.push_back(k);
    }
    own.set(doneKey, true);
    std::sort(names.begin(), names.end());
    std::string line = "from-parlo: imported " + std::to_string(names.size()) + " settings";
    if (!names.empty()) {
        line += " (";
        for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
        line += ")";
    }
    Log::write(line);
}

}  // namespace lumra
