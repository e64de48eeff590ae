// Every #include between rooms runs along an allowed arrow. The table below is
// the project's layering: a room may include its own files and the rooms on
// its row, nothing else. Three directions hold whatever the table says:
// platform never includes app; a core room (no Qt) never includes a Qt room,
// the launch room or a Qt header; the helper includes nothing of the app.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { core, qt, root, helper };

struct Room {
    std::string name;
    Kind kind;
    std::vector<std::string> mayInclude;  // besides itself
};

// Shorthands for the rows: every plain-C++ platform room, every core app room.
const std::vector<std::string> platformCore = {"platform/dispatch", "platform/store", "platform/system",
                                               "platform/net",      "platform/text",  "platform/media",
                                               "platform/vision",   "platform/ports",  "platform/portal"};
const std::vector<std::string> platformAll = [] {
    auto all = platformCore;
    all.insert(all.end(), {"platform/image", "platform/wayland", "platform/desktop"});
    return all;
}();
const std::vector<std::string> appCore = {"app/startup", "app/session", "app/audio", "app/cleanup", "app/shaping",
                                          "app/delivery", "app/ink",    "app/orb",   "app/capture"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// clang-format off
const std::vector<Room> rooms = {
    // room                 kind          may include
    {"platform/dispatch",   Kind::core,   {}},
    {"platform/store",      Kind::core,   {"platform/dispatch"}},
    {"platform/system",     Kind::core,   {"platform/dispatch", "platform/store"}},
    {"platform/net",        Kind::core,   {"platform/dispatch", "platform/store", "platform/system"}},
    {"platform/text",       Kind::core,   {"platform/dispatch", "platform/store"}},
    {"platform/media",      Kind::core,   {"platform/dispatch", "platform/store", "platform/system"}},
    {"platform/vision",     Kind::core,   {"platform/dispatch", "platform/store", "platform/system"}},
    {"platform/ports",      Kind::core,   {}},
    {"platform/portal",     Kind::core,   {"platform/dispatch", "platform/store", "platform/system", "platform/ports"}},
    {"platform/image",      Kind::qt,     {"platform/dispatch", "platform/store", "platform/system", "platform/vision"}},
    {"platform/wayland",    Kind::qt,     platformCore},
    {"platform/desktop",    Kind::qt,     join({platformCore, {"platform/image", "platform/wayland"}})},

    {"app/startup",         Kind::core,   platformCore},
    {"app/session",         Kind::core,   join({platformCore, {"app/startup"}})},
    {"app/audio",           Kind::core,   join({platformCore, {"app/startup"}})},
    {"app/cleanup",         Kind::core,   join({platformCore, {"app/startup", "app/audio"}})},
    {"app/shaping",         Kind::core,   join({platformCore, {"app/startup", "app/cleanup"}})},
    {"app/delivery",        Kind::core,   join({platformCore, {"app/startup", "app/cleanup", "app/session", "app/shaping"}})},
    {"app/ink",             Kind::core,   join({platformCore, {"app/startup", "app/session"}})},
    {"app/orb",             Kind::core,   join({platformCore, {"app/startup"}})},
    // The engine reaches cleanup and shaping only through its services.
    {"app/capture",         Kind::core,   join({platformCore, {"app/startup", "app/audio", "app/delivery",
                                                               "app/session", "app/ink", "app/orb"}})},

    {"app/window",          Kind::qt,     join({platformAll, appCore})},
    {"app/startup/ui",      Kind::qt,     join({platformAll, appCore, {"app/window"}})},
    {"app/orb/ui",          Kind::qt,     join({platformAll, appCore, {"app/window"}})},
    {"app/ink/ui",          Kind::qt,     join({platformAll, appCore, {"app/window"}})},
    {"app/pages",           Kind::qt,     join({platformAll, appCore, {"app/window", "app/ink/ui", "app/orb/ui"}})},
    {"app/onboarding/rules", Kind::core,  join({platformCore, appCore})},
    {"app/onboarding",      Kind::qt,     join({platformAll, appCore, {"app/window", "app/orb/ui", "app/pages",
                                                                     "app/onboarding/rules"}})},

    // The composition root (with the program's main.cpp) sits above every room.
    {"app/launch",          Kind::root,   join({platformAll, appCore, {"app/window", "app/startup/ui", "app/orb/ui",
                                                 "app/ink/ui", "app/pages", "app/onboarding",
                                                 "app/onboarding/rules"}})},

    // The helper shares nothing with the app but the line protocol.
    {"shape-helper",        Kind::helper, {}},
};
// clang-format on

// Test fixtures may be included from anywhere; cross-room tests and tools may
// include any room.
const std::set<std::string> openToAll = {"tests/support"};

const Room* find(const std::string& name) {
    for (auto& r : rooms)
        if (r.name == name) return &r;
    return nullptr;
}

// The room a project path belongs to: "app/orb/ui/X.h" is app/orb/ui,
// "app/capture/X.h" is app/capture, "app/main.cpp" belongs to the launch room.
std::string roomOf(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.empty()) return {};
    if (parts[0] == "shape-helper") return "shape-helper";
    if (parts.size() < 3) return parts[0] == "app" && parts.size() == 2 ? "app/launch" : parts[0];
    if (parts.size() >= 4 && parts[2] == "ui") return parts[0] + "/" + parts[1] + "/ui";
    // A rules folder is a room of its own only where the table has a row for it.
    if (parts.size() >= 4 && parts[2] == "rules" && find(parts[0] + "/" + parts[1] + "/rules"))
        return parts[0] + "/" + parts[1] + "/rules";
    return parts[0] + "/" + parts[1];
}

bool mayInclude(const Room& from, const std::string& to) {
    if (to == from.name || openToAll.count(to)) return true;
    return std::find(from.mayInclude.begin(), from.mayInclude.end(), to) != from.mayInclude.end();
}

bool isPlatform(const std::string& name) { return name.rfind("platform/", 0) == 0; }
bool isApp(const std::string& name) { return name.rfind("app/", 0) == 0; }

// What the three directions forbid, whatever a row says; empty when allowed.
std::optional<std::string> againstDirection(const Room& from, const std::string& to) {
    const Room* target = find(to);
    if (isPlatform(from.name) && isApp(to)) return "platform never includes app";
    if (from.kind == Kind::helper && to != from.name && !openToAll.count(to))
        return "the helper includes nothing of the app";
    if (from.kind == Kind::core && target && (target->kind == Kind::qt || target->kind == Kind::root))
        return "a core room never includes a Qt room or the launch room";
    return std::nullopt;
}

TEST(IncludeDirection, TheTableKeepsTheThreeDirections) {
    for (auto& room : rooms) {
        for (auto& to : room.mayInclude) {
            EXPECT_NE(find(to), nullptr) << room.name << " lists " << to << ", which is no room of the table";
            auto why = againstDirection(room, to);
            EXPECT_FALSE(why) << room.name << " -> " << to << ": " << why.value_or("");
        }
    }
}

TEST(IncludeDirection, RoomsOfPaths) {
    struct Case {
        const char* path;
        const char* room;
    };
    for (auto c : std::vector<Case>{{"app/capture/Dictation.h", "app/capture"},
                                    {"app/orb/ui/OrbView.h", "app/orb/ui"},
                                    {"app/orb/VoiceSphere.h", "app/orb"},
                                    {"app/main.cpp", "app/launch"},
                                    {"app/onboarding/rules/WelcomeFlow.h", "app/onboarding/rules"},
                                    {"app/pages/rules/ShapeRules.h", "app/pages"},
                                    {"platform/desktop/Keys.h", "platform/desktop"},
                                    {"shape-helper/Tokenizer.h", "shape-helper"},
                                    {"tests/support/TempDir.h", "tests/support"}})
        EXPECT_EQ(roomOf(c.path), c.room) << c.path;
}

struct Include {
    std::string file;  // relative to the source folder
    int line;
    std::string target;
    bool angled;
};

std::vector<Include> includesUnder(const fs::path& root, const std::string& top) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto ext = it->path().extension().string();
        if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(it->path());
        std::string text;
        int n = 0;
        while (std::getline(in, text)) {
            ++n;
            std::smatch m;
            if (std::regex_search(text, m, include))
                out.push_back({fs::relative(it->path(), root).generic_string(), n, m[2].str(), m[1].str() == "<"});
        }
    }
    return out;
}

TEST(IncludeDirection, EveryIncludeRunsAlongAnAllowedArrow) {
    auto root = sourceDir();
    ASSERT_TRUE(fs::exists(root / "app" / "capture" / "Dictation.h")) << root;
    std::vector<std::string> wrong;
    int checked = 0;
    for (auto top : {"app", "platform", "shape-helper"}) {
        for (auto& inc : includesUnder(root, top)) {
            auto fromName = roomOf(inc.file);
            const Room* from = find(fromName);
            auto where = inc.file + ":" + std::to_string(inc.line) + ": ";
            if (!from) {
                wrong.push_back(where + "room " + fromName + " is not in the table; give it a row");
                continue;
            }
            if (inc.angled) {
                // Qt's headers are <QFoo> and <QtModule/QFoo>.
                bool qtHeader = inc.target.size() > 1 && inc.target[0] == 'Q' && std::isupper(inc.target[1]);
                bool qtModule = inc.target.rfind("Qt", 0) == 0 && inc.target.find('/') != std::string::npos;
                if (from->kind != Kind::qt && from->kind != Kind::root && (qtHeader || qtModule))
                    wrong.push_back(where + fromName + " is a core room and includes <" + inc.target + ">");
                continue;
            }
            if (inc.target.find('/') == std::string::npos) continue;  // beside the file
            ++checked;
            auto to = roomOf(inc.target);
            if (auto why = againstDirection(*from, to))
                wrong.push_back(where + inc.target + ": " + *why);
            else if (!mayInclude(*from, to))
                wrong.push_back(where + inc.target + ": " + fromName + " may not include " + to +
                                " (its row in tests/layout/IncludeDirectionTest.cpp)");
        }
    }
    EXPECT_GT(checked, 100);  // the walk found the project's files
    std::string all;
    for (auto& w : wrong) all += w + "\n";
    EXPECT_TRUE(wrong.empty()) << all;
}

}  // namespace
}  // namespace lumra::testing
