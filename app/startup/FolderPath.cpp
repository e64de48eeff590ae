#include "app/startup/FolderPath.h"

#include <string>
#include <system_error>

namespace lumra {

std::optional<std::filesystem::path> FolderPath::inside(const std::filesystem::path& dir, std::string_view relative) {
    namespace fs = std::filesystem;
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path rel{std::string(relative)};
    if (rel.is_absolute() || rel.has_root_path()) return std::nullopt;
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;

    std::error_code ec;
    fs::path root = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(root / rel, ec);
    if (ec) return std::nullopt;
    // Strictly below the folder: the folder itself is no file of it.
    auto r = root.begin();
    auto p = resolved.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == resolved.end() || *p != *r) return std::nullopt;
    if (p == resolved.end()) return std::nullopt;
    return resolved;
}

std::string FolderPath::urlPath(std::string_view relative) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : relative) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string FolderPath::homeAbbreviated(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/") return path;
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (path == h) return "~";
    if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
        return "~" + path.substr(h.size());
    return path;
}

}  // namespace lumra
