#include "platform/store/Paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/store/Files.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

// XDG variables count only when they hold an absolute path.
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    std::string s(v);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

fs::path xdg(const char* name, const char* fallbackUnderHome) {
    if (auto p = absoluteEnv(name)) return *p;
    return Paths::home() / fallbackUnderHome;
}

// The user-dirs.dirs line for Documents, as xdg-user-dir reads it:
// XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path in quotes.
std::optional<fs::path> userDirsDocuments() {
    auto text = Files::read(xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    if (!text) return std::nullopt;
    std::optional<fs::path> found;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        std::size_t close = value.find('"', 1);
        if (close == std::string::npos) continue;
        value = value.substr(1, close - 1);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/') continue;
            found = Paths::home() / (rest.empty() ? std::string() : rest.substr(1));
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
    }
    // "$HOME/" alone means the folder is not configured.
    if (found && fs::path(*found).lexically_normal() == fs::path(Paths::home() / "").lexically_normal())
        return std::nullopt;
    return found;
}

bool usableRuntimeDir(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
           ::access(p.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

fs::path Paths::home() {
    if (auto h = absoluteEnv("HOME")) return *h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path Paths::documents() {
    if (auto p = absoluteEnv("XDG_DOCUMENTS_DIR")) return *p;
    if (auto p = userDirsDocuments()) return *p;
    return home() / "Documents";
}

fs::path Paths::logs() { return xdg("XDG_STATE_HOME", ".local/state") / "Lumra"; }

fs::path Paths::caches() { return xdg("XDG_CACHE_HOME", ".cache") / "app.lumra.Lumra"; }

fs::path Paths::applicationSupport() { return xdg("XDG_DATA_HOME", ".local/share") / "Lumra"; }

fs::path Paths::config() { return xdg("XDG_CONFIG_HOME", ".config") / "Lumra"; }

fs::path Paths::privateTemp() {
    if (auto run = absoluteEnv("XDG_RUNTIME_DIR"); run && usableRuntimeDir(*run)) return *run;
    static std::mutex lock;
    static fs::path made;
    std::lock_guard guard(lock);
    if (!made.empty() && usableRuntimeDir(made)) return made;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = (base / "lumra-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        made = pattern;
        return made;
    }
    // The shared temp folder refused us: fall back to a private folder of our own.
    fs::path own = caches() / "tmp";
    Files::makePrivateDirs(own, ec);
    return own;
}

}  // namespace lumra
