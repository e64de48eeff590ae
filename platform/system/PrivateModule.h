#pragma once
// Parts of the program that bring large libraries of their own (media files,
// text in stills) are built as private modules in <prefix>/lib/lumra and
// loaded when first used, so start-up does not pay for them. A module is
// loaded only from that folder beside the running executable, only when it is
// a regular file owned as the executable and writable by nobody else, and it
// answers through one C entry point that takes the interface version it was
// built for. A missing or broken module is said once in the log; the features
// behind it then say they are unavailable.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumra {

class PrivateModule {
public:
    // `file` in the modules' folder; `entry` its C function `const void* entry(int version)`.
    PrivateModule(std::string file, std::string entry, int version);

    // The entry point's answer, loaded on the first call; null when the module
    // is missing or broken (`why` then says what was wrong). Any thread.
    const void* get(std::string* why = nullptr);

    // <prefix>/lib/lumra, from the running executable.
    static std::filesystem::path folder();
    // Where the log lines go (standard error until the app installs its log).
    static void setLog(std::function<void(const std::string& line)> log);

    // Loads `path` as above: the entry point's answer, or null with `why`.
    static const void* load(const std::filesystem::path& path, const std::string& entry, int version,
                            std::string& why);

    // No module is loaded from now on; one being loaded is loaded first. The
    // process calls it as it exits (before the loader finalises the libraries
    // a module would share with it), and tests in a process of their own.
    static void endLoading();

    // Tests: look in `folder` from the next call on, as if nothing were loaded
    // yet (a module already loaded stays mapped); nullopt goes back to folder().
    void lookInForTests(std::optional<std::filesystem::path> folder);

private:
    std::string file_, entry_;
    int version_;
    std::mutex mutex_;
    bool tried_ = false;
    const void* answer_ = nullptr;
    std::string why_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace lumra
