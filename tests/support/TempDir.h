#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {

// A fresh private folder under the system temp dir, removed when it goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME and every XDG folder into a TempDir for the life of the object.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Writes bytes to a file, creating its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Source and build folders, from the environment CTest sets.
std::filesystem::path sourceDir();
std::filesystem::path buildDir();

}  // namespace lumra::testing
