#include "app/cleanup/DictionaryFiles.h"

#include <string>
#include <system_error>

#include "platform/store/Files.h"

namespace lumra::dictionary_files {

bool moveAside(const std::filesystem::path& file) {
    for (int n = 0; n < 1000; ++n) {
        std::filesystem::path to = file;
        to += n == 0 ? std::string(".bad") : ".bad-" + std::to_string(n);
        std::error_code ec;
        if (Files::moveNoReplace(file, to, ec)) return true;
        if (ec != std::errc::file_exists) return false;
    }
    return false;
}

}  // namespace lumra::dictionary_files
