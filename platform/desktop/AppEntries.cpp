#include "platform/desktop/AppEntries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace lumra::desktop {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<fs::path> xdgFolders() {
    std::vector<fs::path> out;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) out.emplace_back(fs::path(home) / "applications");
    else if (const char* h = std::getenv("HOME")) out.emplace_back(fs::path(h) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream ss(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty()) out.emplace_back(fs::path(d) / "applications");
    return out;
}

std::string procName(std::int32_t pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

AppEntries& AppEntries::shared() {
    static auto* e = new AppEntries(xdgFolders());
    return *e;
}

AppEntries::AppEntries(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

std::optional<AppEntries::Entry> AppEntries::parse(const fs::path& file, const std::string& id) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Entry e;
    e.id = id;
    e.file = file;
    std::string line, type;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Type") type = value;
        else if (key == "Name") e.names[""] = value;
        else if (key.rfind("Name[", 0) == 0 && key.back() == ']') e.names[key.substr(5, key.size() - 6)] = value;
        else if (key == "StartupWMClass") e.startupWMClass = value;
        else if (key == "Hidden" || key == "NoDisplay") e.hidden = e.hidden || value == "true";
        else if (key == "Exec") {
            std::string prog = value.substr(0, value.find(' '));
            if (prog == "env") {
                // env VAR=… program: the program is the first word without "=".
                std::stringstream ws(value);
                std::string w;
                ws >> w;
                while (ws >> w)
                    if (w.find('=') == std::string::npos) {
                        prog = w;
                        break;
                    }
            }
            if (!prog.empty() && prog.front() == '"') prog = prog.substr(1, prog.find('"', 1) - 1);
            e.exec = fs::path(prog).filename().string();
        }
    }
    if (type != "Application" || !e.names.count("")) return std::nullopt;
    return e;
}

void AppEntries::loadLocked() {
    std::vector<fs::file_time_type> stamps;
    for (const auto& f : folders_) {
        std::error_code ec;
        stamps.push_back(fs::last_write_time(f, ec));
    }
    if (loaded_ && stamps == stamps_) return;
    stamps_ = stamps;
    loaded_ = true;
    entries_.clear();
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".desktop") continue;
            // Desktop-file ids: the path below the folder with "/" as "-".
            std::string rel = fs::relative(it->path(), folder, ec).string();
            if (ec) continue;
            rel = rel.substr(0, rel.size() - 8);
            std::replace(rel.begin(), rel.end(), '/', '-');
            if (!seen.insert(rel).second) continue;  // earlier folders win
            if (auto e = parse(it->path(), rel)) entries_.push_back(std::move(*e));
        }
    }
}

std::optional<AppEntries::Entry> AppEntries::entry(const std::string& id) {
    std::lock_guard<std::mutex> l(mutex_);
    loadLocked();
    for (const auto& e : entries_)
        if (e.id == id) return e;
    return std::nullopt;
}

std::string AppEntries::messagesLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s = v;
        s = s.substr(0, s.find_first_of(".@"));
        if (s == "C" || s == "POSIX") return {};
        return s;
    }
    return {};
}

std::string AppEntries::localizedName(const Entry& entry, const std::string& locale) {
    if (!locale.empty()) {
        auto it = entry.names.find(locale);
        if (it != entry.names.end()) return it->second;
        const std::string lang = locale.substr(0, locale.find('_'));
        it = entry.names.find(lang);
        if (it != entry.names.end()) return it->second;
    }
    auto it = entry.names.find("");
    return it == entry.names.end() ? std::string() : it->second;
}

AppIdentity AppEntries::identify(const std::string& instance, const std::string& wmClass, std::int32_t pid) {
    AppIdentity out;
    out.wmClass = wmClass.empty() ? instance : wmClass;
    const std::string program = procName(pid);
    const std::string cls = lower(wmClass), inst = lower(instance), prog = lower(program);
    const Entry* best = nullptr;
    int bestScore = 0;
    {
        std::lock_guard<std::mutex> l(mutex_);
        loadLocked();
        for (const auto& e : entries_) {
            const std::string wm = lower(e.startupWMClass), id = lower(e.id);
            const std::string tail = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
            int score = 0;
            if (!wm.empty() && (wm == cls || wm == inst)) score = 5;
            else if (!cls.empty() && id == cls) score = 4;
            else if (!inst.empty() && id == inst) score = 4;
            else if (!cls.empty() && tail == cls && tail != id) score = 3;
            else if (!prog.empty() && lower(e.exec) == prog) score = 2;
            else if (!inst.empty() && lower(e.exec) == inst) score = 1;
            if (score > 0 && e.hidden) score = std::max(0, score - 1) ;  // visible entries win ties
            if (score > bestScore) {
                bestScore = score;
                best = &e;
            }
        }
        if (best) {
            out.id = best->id;
            out.name = localizedName(*best, messagesLocale());
            out.entry = best->file;
        }
    }
    if (out.id.empty()) {
        out.id = !wmClass.empty() ? wmClass : !instance.empty() ? instance : program;
        out.name = out.id;
    }
    return out;
}

}  // namespace lumra::desktop
