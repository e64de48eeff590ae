#include "app/session/tool/ModelCommands.h"

#include <unistd.h>

#include <cstdint>
#include <iostream>

#include <fmt/format.h>

#include "app/session/ToolText.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/LocalModel.h"
#include "platform/store/Defaults.h"

namespace fs = std::filesystem;

namespace lumra::tool {

namespace {

// Names come from the user's folders and files: one line, nothing the terminal acts on.
std::string shown(std::string_view text) { return ToolText::escaped(text); }

int usage(std::ostream& err) {
    err << "usage: lumra model add FOLDER\n"
           "       lumra model list\n"
           "       lumra model remove NAME\n";
    return 64;
}

std::string inUse() {
    auto stored = Defaults::standard().object("shapeLocalModel");
    return stored && stored->is_string() ? stored->get<std::string>() : std::string();
}

int add(const fs::path& root, const fs::path& folder, std::ostream& out, std::ostream& err) {
    const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
    std::int64_t shownTenth = -1, shownPercent = -1;
    bool drew = false;
    // Only a copy worth waiting for shows its progress: whole percents on a
    // terminal, every tenth otherwise.
    auto progress = [&](std::int64_t done, std::int64_t total) {
        if (total < 100'000'000) return;
        std::int64_t percent = done * 100 / total;
        if (terminal) {
            if (percent == shownPercent) return;
            shownPercent = percent;
            err << fmt::format("\rcopying {}… {}%", LocalModel::sizeText(total), percent) << std::flush;
            drew = true;
        } else if (percent / 10 != shownTenth) {
            shownTenth = percent / 10;
            err << fmt::format("copying {}… {}%\n", LocalModel::sizeText(total), percent) << std::flush;
        }
    };
    auto added = FolderModel::add(root, folder, progress);
    if (drew) err << "\n";
    if (added.problem) {
        err << "lumra: " << shown(folder.string()) << ": " << shown(*added.problem) << "\n";
        return 1;
    }
    out << "added " << shown(added.name) << " (" << LocalModel::sizeText(added.bytes) << ") as " << shown(added.folderName)
        << "; choose it on the Shape page\n";
    return 0;
}

int list(const fs::path& root, std::ostream& out) {
    auto models = FolderModel::list(root);
    if (models.empty()) {
        out << "no models in " << shown(root.string()) << "\n";
        return 0;
    }
    const auto current = inUse();
    for (auto& m : models)
        out << shown(m.name) << "\t" << shown(m.version) << "\t" << LocalModel::sizeText(m.bytes) << "\t"
            << (m.fromFolder ? "from a folder" : "downloaded") << (m.folderName == current ? "\tin use" : "") << "\n";
    return 0;
}

int remove(const fs::path& root, const std::string& name, std::ostream& out, std::ostream& err) {
    std::string removed;
    if (auto problem = FolderModel::remove(root, name, inUse(), &removed)) {
        err << "lumra: " << shown(*problem) << "\n";
        return 1;
    }
    out << "removed " << shown(removed) << "\n";
    return 0;
}

}  // namespace

int modelCommand(const std::vector<std::string>& args, const fs::path& root, std::ostream& out, std::ostream& err) {
    FolderModel::sweep(root);  // what a copy or download cut short left behind
    if (args.size() == 2 && args[0] == "add") return add(root, args[1], out, err);
    if (args.size() == 1 && args[0] == "list") return list(root, out);
    if (args.size() == 2 && args[0] == "remove") return remove(root, args[1], out, err);
    return usage(err);
}

int modelCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return modelCommand(args, LocalModel::root(), out, err);
}

}  // namespace lumra::tool
