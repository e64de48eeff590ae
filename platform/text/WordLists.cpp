#include "platform/text/WordLists.h"

#include <zlib.h>

#include <system_error>

namespace lumra::text {

namespace fs = std::filesystem;

std::optional<std::string> WordLists::content(const fs::path& wanted) {
    fs::path path = wanted;
    std::error_code ec;
    if (!fs::exists(path, ec) && path.extension() != ".gz") {
        fs::path gz = path;
        gz += ".gz";
        if (fs::exists(gz, ec)) path = gz;
    }
    // gzread passes plain files through unchanged, so one reader serves both.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    char buffer[1 << 16];
    while (true) {
        int n = gzread(f, buffer, sizeof buffer);
        if (n < 0) {
            gzclose(f);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > (64u << 20)) {
            gzclose(f);
            return std::nullopt;
        }
    }
    gzclose(f);
    return out;
}

std::optional<std::vector<std::string>> WordLists::lines(const fs::path& path) {
    auto text = content(path);
    if (!text) return std::nullopt;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text->size(); ++i) {
        if (i == text->size() || (*text)[i] == '\n') {
            if (i > start) out.emplace_back(text->substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace lumra::text
