#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumra::shape {

namespace {

struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

// Opens without blocking (a FIFO planted under a file's name would hang the
// load) and accepts only a regular file, checked on the descriptor.
int openRegular(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw LoadError("cannot open " + path.filename().string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LoadError(path.filename().string() + " is not a file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::string readBoundedFile(const std::filesystem::path& path, size_t maxBytes) {
    Fd f{openRegular(path)};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw LoadError("cannot read " + path.filename().string());
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) throw LoadError(path.filename().string() + " is too large");
    std::string out;
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

nlohmann::json parseBoundedJson(std::string_view text, const std::string& what) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth) throw LoadError(what + " is nested too deeply");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) throw LoadError(what + " is not valid JSON");
    return j;
}

nlohmann::json readJsonFile(const std::filesystem::path& path, size_t maxBytes) {
    return parseBoundedJson(readBoundedFile(path, maxBytes), path.filename().string());
}

MappedFile::MappedFile(const std::filesystem::path& path) {
    Fd f{openRegular(path)};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw LoadError("cannot read " + path.filename().string());
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (p == MAP_FAILED) throw LoadError("cannot map " + path.filename().string() + ": " + std::strerror(errno));
    data_ = static_cast<const unsigned char*>(p);
}

void MappedFile::prefetch() const {
    if (!data_) return;
    ::madvise(const_cast<unsigned char*>(data_), size_, MADV_WILLNEED);
    volatile unsigned char sink = 0;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < size_; i += page) sink = sink + data_[i];
    (void)sink;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

} // namespace lumra::shape
