#include "app/startup/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

constexpr off_t rotateAbove = 1000000;


std::string stamp() {
    auto now = Clock::wall();
    time_t secs = std::chrono::system_clock::to_time_t(now);
    tm local{};
    localtime_r(&secs, &local);
    char buf[32];
    std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

// One event is one line: CR, LF, tabs and every other C0 or C1 control
// character become a blank, so outside text cannot split or forge lines.
std::string clean(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(message[i]);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
            out += ' ';
            ++i;
        } else if (c == 0xe2 && i + 2 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(message[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(message[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 break lines in many viewers.
            out += ' ';
            i += 2;
        } else {
            out += char(c);
        }
    }
    return out;
}

int openLog(const fs::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void append(const fs::path& folder, const std::string& line) {
    fs::path file = folder / "Lumra.log";
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && st.st_size > rotateAbove) {
        // The one older file is replaced on purpose; a failure leaves the log as it was.
        ::rename(file.c_str(), (folder / "Lumra.old.log").c_str());
    }
    int fd = openLog(file);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        if (Files::makePrivateDirs(folder, ec)) fd = openLog(file);
    }
    if (fd < 0) return;  // the line is lost; the log never reports on itself
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    Files::writeAll(fd, line);  // a line that fails is lost, as above
    ::close(fd);
}

}  // namespace

void Log::write(std::string_view message) {
    std::string line = stamp();
    line += ' ';
    line += clean(message);
    line += '\n';
    // The folder is read at the call so a test's own home applies to its lines.
    fs::path folder = Paths::logs();
    Log::queue().async([folder = std::move(folder), line = std::move(line)] { append(folder, line); });
}

const Queue& Log::queue() {
    // Never destroyed: threads may still log while the process exits.
    static const Queue* queue = new Queue("app.lumra.Lumra.log");
    return *queue;
}

bool Log::flush() { return Log::queue().sync([] {}); }

void Log::reportTimed(std::string_view label, double elapsedMs) {
    if (elapsedMs < 100) return;
    write(fmt::format("sphere: main thread busy {:.0f}ms ({})", elapsedMs, label));
}

}  // namespace lumra
