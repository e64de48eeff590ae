#pragma once
// The capture library: the folder that holds every capture folder, its
// listing newest first, and the date of each capture folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumra {

struct Library {
    using Date = std::chrono::system_clock::time_point;

    // Under the user's Documents folder.
    static constexpr std::string_view defaultFolder = "Lumra";

    // The library folder for the stored "saveDirPath" text: the default when
    // none or empty; a leading "~" or "~/" is the home folder; any other path
    // that is not absolute falls back to the default (logged once per text).
    static std::filesystem::path path(const std::optional<std::string>& stored);
    static std::filesystem::path defaultPath(const std::optional<std::string>& stored,
                                             const std::filesystem::path& home,
                                             const std::filesystem::path& documents);

    // Why a new capture cannot be made in the library, in a few words
    // ("read-only", "not a folder", "not writable", …), none when it can. A
    // missing library is fine when its nearest existing parent takes it.
    // Creates nothing.
    static std::optional<std::string> problem(const std::filesystem::path& library);
    // The same words for an error met while making a capture folder there.
    static std::string problemWords(const std::error_code& ec);
    // Where takes are kept while the library cannot be used: a private
    // folder under the data folder ($XDG_DATA_HOME/Lumra/Captures).
    static std::filesystem::path fallbackPath();

    // Entries with the capture extension that hold a "meta.json", dated by
    // name, else by creation time, else as the oldest; newest first, equal
    // dates in listing order. An unreadable folder lists as empty.
    static std::vector<std::filesystem::path> recordings(const std::filesystem::path& library);

    // A capture folder's date: by name, else its creation time; none when neither.
    static std::optional<Date> madeAt(const std::filesystem::path& dir);
    // The modification time of the folder's meta.json, in seconds since 1970.
    static std::optional<double> metaStamp(const std::filesystem::path& dir);
    // The date of a name's first 17 characters (after taking off ".lumra"):
    // dates the numbered "…_140509-1.lumra" names.
    static std::optional<Date> datePrefix(std::string_view name);
    // When the folder was made: its birth time where the file system keeps
    // one, else its last status change.
    static std::optional<Date> creationDate(const std::filesystem::path& dir);
};

}  // namespace lumra
