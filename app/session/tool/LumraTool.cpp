// lumra: the agents' command-line tool. A coding agent runs `lumra listen`
// to be offered captures and `lumra session <folder>` to read one. It meets
// the app only through files in the capture library: its registration in
// ".listeners" (rewritten every few seconds as a heartbeat), the app's
// stop flag and gone record, and claim.json in a capture sent to it.
// The key commands (`lumra dictate` …) act on the running app through its
// single-instance socket; the user binds them in the compositor.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/session/ListenerFiles.h"
#include "app/session/SessionManifest.h"
#include "app/session/ToolText.h"
#include "app/session/tool/ModelCommands.h"
#include "app/startup/Library.h"
#include "app/startup/Settings.h"
#include "app/startup/Transcript.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/system/InstanceSocket.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace lumra;

namespace {

std::atomic<bool> quit{false};

void onSignal(int) { quit = true; }

// Every text taken from a capture or the library goes out through here.
std::string shown(std::string_view text) { return ToolText::escaped(text); }

int usage(std::ostream& out = std::cerr, int status = 64) {
    out << "usage: lumra listen [--id ID] [--label NAME]\n"
                 "       lumra session FOLDER\n"
                 "       lumra model add FOLDER | list | remove NAME\n"
                 "       lumra dictate | hold-start | hold-stop | cancel\n"
                 "       lumra pen-start | pen-stop | pen-undo | pen-clear\n";
    return status;
}

// A field of the given type, or none: a value of another type in a file
// another program wrote is no reason to stop.
template <class T>
std::optional<T> field(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::nullopt;
    } else {
        if (!it->is_string()) return std::nullopt;
    }
    return it->get<T>();
}

std::optional<json> readObject(const fs::path& file) {
    std::error_code ec;
    return Json::readObject(file, ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
}

int session(const fs::path& dir) {
    auto manifest = SessionManifest::read(dir);
    auto transcript = Transcript::read(dir);
    if (!manifest && !transcript) {
        std::cerr << "lumra: no capture in " << shown(dir.string()) << "\n";
        return 1;
    }
    std::cout << "capture: " << shown(dir.string()) << "\n";
    if (transcript) std::cout << "said: " << shown(transcript->text) << "\n";
    if (manifest) {
        if (!manifest->app.empty()) std::cout << "app: " << shown(manifest->app) << "\n";
        for (const auto& a : manifest->annotations) {
            std::cout << "mark " << shown(a.id);
            if (a.t.size() == 2) {
                char at[64];
                std::snprintf(at, sizeof at, " at %.2f-%.2f s", a.t[0], a.t[1]);
                std::cout << at;
            }
            std::cout << " over " << (a.app.empty() ? "?" : shown(a.app));
            if (!a.window.empty()) std::cout << " — " << shown(a.window);
            std::cout << "\n";
            if (!a.said.empty()) std::cout << "  said: " << shown(a.said) << "\n";
            if (a.text && !a.text->empty()) std::cout << "  screen text: " << shown(*a.text) << "\n";
            if (auto crop = SessionManifest::resolve(dir, a.crop)) std::cout << "  crop: " << shown(crop->string()) << "\n";
        }
    }
    return 0;
}

int listen(std::string id, std::string label) {
    auto library = Settings::saveDirURL();
    auto folder = library / ".listeners";
    std::error_code ec;
    Files::makePrivateDirs(folder, ec);
    if (!ListenerFiles::trusted(folder)) {
        std::cerr << "lumra: " << shown(folder.string()) << " is not a private folder of this user\n";
        return 1;
    }
    if (id.empty()) id = "agent-" + std::to_string(::getpid());
    char cwd[4096] = {};
    std::string here = ::getcwd(cwd, sizeof cwd - 1) ? cwd : "";
    if (label.empty()) label = here.empty() ? id : fs::path(here).filename().string();
    json reg = {{"id", id},           {"pid", ::getpid()}, {"label", label}, {"cwd", here},
                {"since", Clock::wallSeconds()}, {"mode", "listen"}, {"host", ListenerFiles::hostName()}};
    const auto file = ListenerFiles::signIn(id, folder);
    const auto gone = ListenerFiles::gone(id, folder);
    fs::remove(gone, ec);
    std::cout << "listening as " << shown(label) << " (" << shown(id) << ") for captures in " << shown(library.string()) << "\n"
              << std::flush;
    while (!quit) {
        // The app asks a listener to stop through its registration.
        if (auto current = readObject(file); current && field<bool>(*current, "stop").value_or(false)) break;
        if (fs::exists(gone, ec)) break;
        std::string why;
        ListenerFiles::put(file, reg.dump(), why);
        for (const auto& dir : Library::recordings(library)) {
            auto meta = readObject(dir / "meta.json");
            if (!meta || field<std::string>(*meta, "target") != id || !field<bool>(*meta, "sessionReady").value_or(false)) continue;
            if (fs::exists(dir / "claim.json", ec)) continue;
            json claim = {{"id", id}, {"at", Clock::wallSeconds()}};
            if (!Files::writeAtomic(dir / "claim.json", claim.dump(), ec, 0600, Files::Links::refuse)) continue;
            session(dir);
            std::cout << std::flush;
        }
        for (int i = 0; i < 20 && !quit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fs::remove(file, ec);
    std::cout << "stopped listening\n";
    return 0;
}

bool isKeyCommand(const std::string& name) {
    return name == "dictate" || name == "hold-start" || name == "hold-stop" || name == "cancel" ||
           name == "pen-start" || name == "pen-stop" || name == "pen-undo" || name == "pen-clear";
}

// One key command to the running app; silent when done.
int keyCommand(const std::string& name) {
    auto place = InstanceSocket::find();
    if (place.dir.empty()) {
        std::cerr << "lumra: " << shown(place.problem) << "\n";
        return 1;
    }
    auto result = InstanceSocket::command(name, place.socket());
    using O = InstanceSocket::Outcome;
    switch (result.outcome) {
        case O::answered:
            if (result.answer == "ok") return 0;
            std::cerr << "lumra: " << name << ": " << shown(result.answer) << "\n";
            return 1;
        case O::notRunning:
        case O::noFolder: std::cerr << "lumra: Lumra is not running; start it first\n"; return 3;
        case O::notOurs: std::cerr << "lumra: " << shown(result.detail) << "; refused\n"; return 1;
        case O::noAnswer: std::cerr << "lumra: Lumra did not answer (" << shown(result.detail) << ")\n"; return 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    if (args[0] == "--help" || args[0] == "-h") return usage(std::cout, 0);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    if (args[0] == "session") {
        if (args.size() != 2) return usage();
        return session(args[1]);
    }
    if (args[0] == "model") return tool::modelCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
    if (isKeyCommand(args[0])) {
        if (args.size() != 1) return usage();
        return keyCommand(args[0]);
    }
    if (args[0] == "listen") {
        std::string id, label;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--id" && i + 1 < args.size())
                id = args[++i];
            else if (args[i] == "--label" && i + 1 < args.size())
                label = args[++i];
            else
                return usage();
        }
        return listen(id, label);
    }
    return usage();
}
