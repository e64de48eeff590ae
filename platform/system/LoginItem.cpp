#include "platform/system/LoginItem.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace lumra {

namespace fs = std::filesystem;

fs::path LoginItem::file(const fs::path& folder) {
    if (!folder.empty()) return folder / std::string(fileName);
    return Paths::config().parent_path() / "autostart" / std::string(fileName);
}

bool LoginItem::enabled(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LoginItem::enable(const fs::path& file, std::string_view entry, std::string& error) {
    std::error_code ec;
    struct stat st {};
    if (::stat(file.parent_path().c_str(), &st) != 0 && !Files::makePrivateDirs(file.parent_path(), ec)) {
        error = "could not create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // The folder may be the user's own link (a shared config); the name in it
    // is replaced, never followed.
    if (!Files::writeAtomic(file, entry, ec, 0644)) {
        error = "could not write " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool LoginItem::disable(const fs::path& file, std::string& error) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return true;
    error = "could not remove " + file.string() + ": " + std::error_code(errno, std::generic_category()).message();
    return false;
}

}  // namespace lumra
