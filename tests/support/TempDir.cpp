#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumra::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome() {
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_RUNTIME_DIR", "run"},
        {"XDG_DOCUMENTS_DIR", "Documents"},
    };
    for (auto [name, sub] : vars) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::string("=") + old : std::string());
        auto p = dir_.path() / sub;
        std::filesystem::create_directories(p);
        if (std::string(name) == "XDG_RUNTIME_DIR")
            std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        setenv(name, p.c_str(), 1);
    }
}

ScopedHome::~ScopedHome() {
    for (auto& [name, value] : saved_) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str() + 1, 1);
    }
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path sourceDir() {
    const char* s = std::getenv("LUMRA_SOURCE_DIR");
    return s ? s : LUMRA_TEST_SOURCE_DIR;
}

std::filesystem::path buildDir() {
    const char* s = std::getenv("LUMRA_BUILD_DIR");
    return s ? s : LUMRA_TEST_BUILD_DIR;
}

}  // namespace lumra::testing
