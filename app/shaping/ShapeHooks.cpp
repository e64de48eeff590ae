#include "app/shaping/ShapeHooks.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/cleanup/Cleanup.h"
#include "app/cleanup/WordList.h"
#include "app/startup/Log.h"

namespace lumra {

namespace {

// The running process's own name: comm for the display name, the program's
// file name as its identifier. The desktop layer installs a richer answer.
std::optional<AppTarget> procApp(int pid) {
    std::string base = "/proc/" + std::to_string(pid);
    std::string name;
    std::ifstream comm(base + "/comm");
    std::getline(comm, name);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(base + "/exe", ec);
    std::string bundle = ec ? std::string() : exe.filename().string();
    if (name.empty() && bundle.empty()) return std::nullopt;
    return AppTarget(name, bundle);
}

ShapeHooks defaults() {
    ShapeHooks h;
    h.dictionary = [] {
        std::vector<std::string> words;
        for (auto& w : WordList::load()) words.push_back(w.word);
        return words;
    };
    h.clean = [](const std::string& text, const std::optional<std::string>& locale) {
        return Cleanup::traced(text, locale, true).text;
    };
    h.takeBackCues = [] { return Cleanup::takeBackCues(); };
    h.appForPid = procApp;
    h.focusedIn = [](int) { return std::optional<AppTarget>(); };
    h.log = [](const std::string& line) { Log::write(line); };
    return h;
}

}  // namespace

ShapeHooks& ShapeHooks::shared() {
    static ShapeHooks* hooks = new ShapeHooks(defaults());
    return *hooks;
}

void ShapeHooks::reset() { shared() = defaults(); }

void ShapeHooks::write(const std::string& line) {
    auto& hooks = shared();
    if (hooks.log) hooks.log(line);
}

}  // namespace lumra
