#pragma once
// Capture folder naming: the local date and time the capture was made,
// "yyyy-MM-dd_HHmmss.lumra", always Latin digits and a 24-hour clock, no time
// zone in the name. Also reads the older "yyyy-MM-dd HH.mm.ss" form.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumra {

struct RecordingPackage {
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::string_view ext = "lumra";

    // True when the extension is exactly "lumra" (case-sensitive).
    static bool hasExtension(const std::filesystem::path& url);
    static bool hasExtension(std::string_view name);
    static bool hasExtension(const std::string& name) { return hasExtension(std::string_view(name)); }
    static bool hasExtension(const char* name) { return hasExtension(std::string_view(name)); }
    // A capture folder of a library listing: the extension, and a directory
    // itself, not a link to one (which could lead outside the library).
    static bool isCaptureFolder(const std::filesystem::directory_entry& entry);

    static std::string folderName(Date at);
    static std::string folderName();  // now

    // Nothing to do here: the desktop has no package flag on folders.
    static void mark(const std::filesystem::path& dir);

    // The date of a folder name in the old form (whole name) or the compact
    // form (with or without one trailing ".lumra"); none otherwise. Local time.
    static std::optional<Date> date(std::string_view folderName);
    static std::optional<Date> dateFromFolderName(std::string_view folderName) { return date(folderName); }
    // Exactly "yyyy-MM-dd_HHmmss", a real local date and time.
    static std::optional<Date> parseCompact(std::string_view text);

    // Makes a new capture folder in library (made first, private) named after
    // at: the plain name, then "-1" … "-<tries-1>" before the extension. Each
    // name is taken with an exclusive mkdir (0700), so a folder made meanwhile
    // by anyone else is never reused. None with ec when no name was free
    // (EEXIST) or the library could not be made.
    static std::optional<std::filesystem::path> create(const std::filesystem::path& library, Date at,
                                                       std::error_code& ec, int tries = 50);
    // The same for a given folder name ("<stem>.lumra").
    static std::optional<std::filesystem::path> create(const std::filesystem::path& library, const std::string& name,
                                                       std::error_code& ec, int tries = 50);
};

}  // namespace lumra
