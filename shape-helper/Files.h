#pragma once
// Bounded reading of the model folder's files. The folder is downloaded, so
// every size and nesting depth is checked before anything is trusted.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumra::shape {

// A model folder that cannot be used; its text goes into the failure line.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr size_t maxJsonDepth = 128;

// The whole file, refused past maxBytes.
std::string readBoundedFile(const std::filesystem::path& path, size_t maxBytes);
// JSON refused when deeper than maxJsonDepth or malformed; `what` names it in errors.
nlohmann::json parseBoundedJson(std::string_view text, const std::string& what);
nlohmann::json readJsonFile(const std::filesystem::path& path, size_t maxBytes);

// A read-only private mapping of a whole file.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    // Faults every page in, so generation does not pay for it.
    void prefetch() const;

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace lumra::shape
