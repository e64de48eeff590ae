#include "platform/system/InstanceSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

// A folder others' folders may sit in (the runtime folder, the cache): ours,
// and nobody else may add or swap entries in it.
std::string safeBase(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return dir.string() + " cannot be read (" + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
    if (st.st_uid != ::getuid()) return dir.string() + " belongs to another user";
    if (st.st_mode & 022) return dir.string() + " is writable by other users";
    return {};
}

// Makes (when missing) and checks each folder of `made` in turn.
std::string makeOwn(const std::vector<fs::path>& made) {
    for (auto& dir : made) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return dir.string() + " cannot be made (" + std::strerror(errno) + ")";
        if (auto why = InstanceSocket::ownFolder(dir); !why.empty()) return why;
    }
    return {};
}

bool fitsSocket(const fs::path& dir) {
    return (dir / "instance.lock").string().size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace

std::string InstanceSocket::ownFolder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir.string() + " cannot be read (" + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
    if (st.st_uid != ::getuid()) return dir.string() + " belongs to another user";
    if (st.st_mode & 022) return dir.string() + " is writable by other users";
    if ((st.st_mode & 077) && ::chmod(dir.c_str(), 0700) != 0)
        return dir.string() + " cannot be made private (" + std::strerror(errno) + ")";
    return {};
}

InstanceSocket::Place InstanceSocket::find() {
    Place place;
    std::vector<std::string> problems;
    auto attempt = [&](const fs::path& base, std::vector<fs::path> made) {
        std::string why = base.empty() ? std::string() : safeBase(base);
        if (why.empty()) why = makeOwn(made);
        if (why.empty() && !fitsSocket(made.back())) why = made.back().string() + " is too long a path for a socket";
        if (why.empty()) {
            place.dir = made.back();
            return true;
        }
        problems.push_back(why);
        return false;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        if (attempt(runtime, {fs::path(runtime) / "lumra"})) return place;
    } else {
        const fs::path tmp = fs::path("/tmp") / ("lumra-" + std::to_string(::getuid()));
        if (attempt({}, {tmp, tmp / "lumra"})) return place;
    }
    // The cache folder is under the user's home, where no other user can plant anything.
    std::error_code ec;
    const fs::path caches = Paths::caches();
    Files::makePrivateDirs(caches, ec);
    if (attempt(caches, {caches / "instance"})) return place;
    place.problem = "no private folder for Lumra's instance lock: ";
    for (std::size_t i = 0; i < problems.size(); ++i) place.problem += (i ? "; " : "") + problems[i];
    return place;
}

std::string InstanceSocket::commandMessage(std::string_view name) {
    std::string message(commandTag);
    message += '\0';
    message += name;
    message += '\0';
    return message;
}

std::string InstanceSocket::commandIn(std::string_view message) {
    const std::size_t head = commandTag.size() + 1;
    if (message.size() < head || message.substr(0, commandTag.size()) != commandTag || message[commandTag.size()] != '\0')
        return {};
    auto end = message.find('\0', head);
    if (end == std::string_view::npos) return {};
    return std::string(message.substr(head, end - head));
}

InstanceSocket::Result InstanceSocket::command(std::string_view name, const fs::path& socket, int timeoutMs) {
    Result result;
    if (socket.empty()) {
        result.outcome = Outcome::noFolder;
        return result;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof addr.sun_path) {
        result.outcome = Outcome::noFolder;
        result.detail = path + " is too long a path for a socket";
        return result;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.detail = std::strerror(errno);
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        result.outcome = (err == ENOENT || err == ECONNREFUSED) ? Outcome::notRunning : Outcome::noAnswer;
        result.detail = std::strerror(err);
        return result;
    }
    // The folder is ours alone, but the answer is trusted only from our own user.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        result.outcome = Outcome::notOurs;
        result.detail = "the socket is served by another user";
        return result;
    }
    const std::string message = commandMessage(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return int(ms < 0 ? 0 : ms);
    };
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.detail = std::strerror(errno);
            return result;
        }
        sent += std::size_t(n);
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            result.detail = "no answer in time";
            return result;
        }
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    auto nl = answer.find('\n');
    if (nl == std::string::npos) {
        result.detail = "the app closed the connection without an answer";
        return result;
    }
    result.outcome = Outcome::answered;
    result.answer = answer.substr(0, nl);
    return result;
}

}  // namespace lumra
