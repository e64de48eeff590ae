#include "app/audio/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"

namespace lumra {

std::optional<std::filesystem::path> PrivateCopy::make(const std::filesystem::path& source, const std::string& prefix,
                                                       std::string& error) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::string("could not read ") + source.filename().string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string ext = source.extension().string();
    const auto target = Paths::privateTemp() / (prefix + makeUuid() + ext);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = std::string("could not create the copy: ") + std::strerror(errno);
        ::close(in);
        return std::nullopt;
    }
    char buf[1 << 16];
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok && ::close(out) != 0) ok = false;
    else if (!ok) ::close(out);
    ::close(in);
    if (!ok) {
        error = std::string("could not copy ") + source.filename().string() + ": " + std::strerror(errno);
        ::unlink(target.c_str());
        return std::nullopt;
    }
    return target;
}

}  // namespace lumra
