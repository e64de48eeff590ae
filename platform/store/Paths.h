#pragma once
// The user's folders, XDG style.

#include <filesystem>
#include <string>

namespace lumra {

struct Paths {
    static std::filesystem::path home();
    // xdg-user-dir DOCUMENTS, else ~/Documents.
    static std::filesystem::path documents();
    // $XDG_STATE_HOME/Lumra (~/.local/state/Lumra).
    static std::filesystem::path logs();
    // $XDG_CACHE_HOME/app.lumra.Lumra.
    static std::filesystem::path caches();
    // $XDG_DATA_HOME/Lumra (~/.local/share/Lumra).
    static std::filesystem::path applicationSupport();
    // $XDG_CONFIG_HOME/Lumra.
    static std::filesystem::path config();
    // $XDG_RUNTIME_DIR when usable, else a private folder made once with mkdtemp (0700).
    static std::filesystem::path privateTemp();
};

}  // namespace lumra
