#include "app/pages/rules/ShapeRules.h"

#include <algorithm>
#include <cmath>

namespace lumra {

std::string ShapeWords::downloading(int percent) {
    return std::string("Downloading wisp-1-mini\u2026 ") + std::to_string(percent) + "%";
}

std::string ShapeWords::cloudNoToken(const std::string& tokenFile) { return "Not set up: put your token in " + tokenFile; }

std::string ShapeWords::copying(const std::string& name, int percent) {
    return "Copying " + name + "\u2026 " + std::to_string(percent) + "%";
}

std::string ShapeWords::notAdded(const std::string& why) { return "Not added: " + why; }

std::string ShapeWords::downloadQuestion(const std::string& size) { return "Download wisp-1-mini (" + size + ")?"; }

std::string ShapeRules::title(ShapeModel model) {
    switch (model) {
    case ShapeModel::none: return ShapeWords::chooseModel;
    case ShapeModel::cloud: return ShapeWords::cloud;
    case ShapeModel::local: return ShapeWords::local;
    }
    return ShapeWords::chooseModel;
}

std::string ShapeRules::title(ShapeModel model, const std::string& localName) {
    return model == ShapeModel::local && !localName.empty() ? localName : title(model);
}

std::string ShapeRules::title(ShapeModel model, const std::string& localName, bool downloadOffered, bool downloading) {
    if (model == ShapeModel::local && localName.empty() && !downloadOffered && !downloading) return ShapeWords::chooseModel;
    return title(model, localName);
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

std::vector<ShapeRules::MenuItem> ShapeRules::menu(ShapeModel chosen, bool helperRuns, const MenuContext& c) {
    std::vector<MenuItem> items;
    items.push_back({ShapeModel::none, ShapeWords::noModel, {}, chosen == ShapeModel::none});
    items.push_back({std::nullopt, {}, {}, false});
    if (helperRuns) {
        bool inUseListed = false, localListed = false;
        for (auto& m : c.installed) {
            const bool current = !c.inUse.empty() && m.folder == c.inUse;
            inUseListed = inUseListed || current;
            localListed = localListed || m.name == ShapeWords::local;
            items.push_back({ShapeModel::local, m.name, ShapeWords::localWhat, chosen == ShapeModel::local && current, m.folder});
        }
        if (c.downloadOffered && !localListed)
            items.push_back({ShapeModel::local, ShapeWords::local, ShapeWords::localWhat, chosen == ShapeModel::local && !inUseListed});
        if (c.offerAdd) items.push_back({ShapeModel::local, ShapeWords::addFolder, ShapeWords::addFolderWhat, false, {}, true});
    }
    items.push_back({ShapeModel::cloud, ShapeWords::cloud, c.cloudReady ? ShapeWords::cloudWhat : ShapeWords::cloudNotSetUp,
                     chosen == ShapeModel::cloud});
    return items;
}

std::vector<ShapeRules::MenuItem> ShapeRules::menu(ShapeModel chosen, bool helperRuns) {
    return menu(chosen, helperRuns, MenuContext{});
}

std::string ShapeRules::note(ModelState state, double fraction, ShapeModel chosen) {
    return note(state, fraction, chosen, NoteContext{});
}

std::string ShapeRules::note(ModelState state, double fraction, ShapeModel chosen, const NoteContext& c) {
    if (state == ModelState::downloading)
        return ShapeWords::downloading(int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100)));
    if (chosen == ShapeModel::cloud && !c.askedLocal) return c.cloudProblem;
    if (chosen != ShapeModel::local && !c.askedLocal) return "";
    switch (state) {
    case ModelState::failed: return ShapeWords::failed;
    case ModelState::notDownloaded:
        if (chosen != ShapeModel::local) return "";
        return c.downloadOffered ? ShapeWords::notDownloaded : ShapeWords::whereModels;
    default: return "";
    }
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
