#include "app/pages/rules/ShapeRules.h"

#include <algorithm>
#include <cmath>

namespace lumra {

std::string ShapeWords::downloading(int percent) {
    return std::string("Downloading wisp-1-mini\u2026 ") + std::to_string(percent) + "%";
}

std::string ShapeWords::downloadQuestion(const std::string& size) { return "Download wisp-1-mini (" + size + ")?"; }

std::string ShapeRules::title(ShapeModel model) {
    switch (model) {
    case ShapeModel::none: return ShapeWords::chooseModel;
    case ShapeModel::cloud: return ShapeWords::cloud;
    case ShapeModel::local: return ShapeWords::local;
    }
    return ShapeWords::chooseModel;
}

std::string_view ShapeRules::rawValue(ShapeModel model) {
    switch (model) {
    case ShapeModel::none: return "none";
    case ShapeModel::cloud: return "cloud";
    case ShapeModel::local: return "local";
    }
    return "none";
}

std::optional<ShapeModel> ShapeRules::fromRaw(std::string_view raw) {
    if (raw == "none") return ShapeModel::none;
    if (raw == "cloud") return ShapeModel::cloud;
    if (raw == "local") return ShapeModel::local;
    return std::nullopt;
}

std::vector<ShapeRules::MenuItem> ShapeRules::menu(ShapeModel chosen, bool helperRuns) {
    std::vector<MenuItem> items;
    items.push_back({ShapeModel::none, ShapeWords::noModel, {}, chosen == ShapeModel::none});
    items.push_back({std::nullopt, {}, {}, false});
    if (helperRuns) items.push_back({ShapeModel::local, ShapeWords::local, ShapeWords::localWhat, chosen == ShapeModel::local});
    items.push_back({ShapeModel::cloud, ShapeWords::cloud, ShapeWords::cloudWhat, chosen == ShapeModel::cloud});
    return items;
}

std::string ShapeRules::note(ModelState state, double fraction, ShapeModel chosen) {
    switch (state) {
    case ModelState::downloading:
        return ShapeWords::downloading(int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100)));
    case ModelState::failed: return ShapeWords::failed;
    case ModelState::notDownloaded: return chosen == ShapeModel::local ? ShapeWords::notDownloaded : "";
    case ModelState::ready: return "";
    }
    return "";
}

ShapeRules::Rows ShapeRules::rows(bool usable, bool conciseUsable) {
    return {usable, conciseUsable, usable ? ShapeWords::adaptWhat : ShapeWords::needsModel,
            conciseUsable ? ShapeWords::conciseWhat : ShapeWords::conciseNeedsCloud};
}

bool ShapeRules::asksFirst(ShapeModel picked, bool ready, bool downloading) {
    return picked == ShapeModel::local && !ready && !downloading;
}

std::optional<bool> ShapeRules::cloudWhileDownloading(ShapeModel picked, ShapeModel chosenBefore) {
    if (picked != ShapeModel::local) return std::nullopt;
    return chosenBefore == ShapeModel::cloud;
}

}  // namespace lumra
