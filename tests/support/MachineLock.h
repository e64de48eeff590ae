#pragma once
// A lock one test holds across every test process on the machine, not only
// the ones one CTest run starts (RESOURCE_LOCK): two copies of the suite run
// side by side would otherwise put two headless desktops, each rendering and
// answering the accessibility bus, against each other, and the app's short
// focus reads on one starve while the other takes. Held from construction
// (waiting as long as it takes) to destruction.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumra::testing {

class MachineLock {
public:
    explicit MachineLock(const std::string& name) {
        const std::string file = "/tmp/lumra-test-" + name + ".lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~MachineLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace lumra::testing
