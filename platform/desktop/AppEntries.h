#pragma once
// Who an app is: its identifier (the desktop-file id when a desktop entry
// matches it, else its WM_CLASS) and its name in the user's language (the
// entry's Name[locale], else the WM_CLASS). Entries are read from the XDG
// application folders once and again when those folders change.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumra::desktop {

struct AppIdentity {
    std::string id;           // "org.gnome.Terminal", "firefox-esr", else WM_CLASS
    std::string name;         // "Terminal", "Firefox ESR"; WM_CLASS without an entry
    std::string wmClass;      // the window's class, as it came
    std::filesystem::path entry;  // the desktop file, when one matched
    bool operator==(const AppIdentity&) const = default;
};

class AppEntries {
public:
    struct Entry {
        std::string id;
        std::filesystem::path file;
        std::map<std::string, std::string> names;  // "" for Name, "de" for Name[de]…
        std::string startupWMClass;
        std::string exec;  // the program of Exec=, file name only
        bool hidden = false;
    };

    // The process-wide table over $XDG_DATA_HOME and $XDG_DATA_DIRS.
    static AppEntries& shared();
    // A table over the given application folders (tests).
    explicit AppEntries(std::vector<std::filesystem::path> folders);

    // The identity of a window's app from its WM_CLASS and pid. Without
    // WM_CLASS and entry, the identity of the process (its program name).
    AppIdentity identify(const std::string& instance, const std::string& wmClass, std::int32_t pid);
    // The entry with this desktop-file id.
    std::optional<Entry> entry(const std::string& id);
    // Name[ll_CC], Name[ll], then Name, for the user's messages locale.
    static std::string localizedName(const Entry& entry, const std::string& locale);
    // LC_ALL, LC_MESSAGES, LANG: "de_DE" (encoding and modifier dropped).
    static std::string messagesLocale();
    // Parses one desktop file; none when it is not an application entry.
    static std::optional<Entry> parse(const std::filesystem::path& file, const std::string& id);

private:
    void loadLocked();
    std::vector<std::filesystem::path> folders_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::filesystem::file_time_type> stamps_;
    bool loaded_ = false;
};

}  // namespace lumra::desktop
