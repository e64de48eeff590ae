#pragma once
// Audio retention: how long a capture keeps its audio once its words are
// transcribed. Removed audio goes to the Trash, never deleted; meta.json then
// says "audio": "removed" and every other file stays.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace lumra {

struct KeepAudio {
    enum class Setting { forever, days30, never };
    static constexpr std::array<Setting, 3> allSettings{Setting::forever, Setting::days30, Setting::never};
    static std::string_view rawValue(Setting setting);  // "forever", "days30", "never"
    static std::optional<Setting> settingFromRaw(std::string_view text);
    static std::string_view title(Setting setting);      // "Forever", "30 days", "Never"

    static constexpr double days30Seconds = 2592000;
    static constexpr std::string_view removedMark = "removed";

    // Moves one file to the Trash; false with the reason on failure. Tests
    // replace it; the default is the freedesktop Trash.
    using Discard = std::function<bool(const std::filesystem::path&, std::error_code&)>;
    static void setDiscard(Discard discard);  // an empty function restores the default
    static bool discard(const std::filesystem::path& file, std::error_code& ec);

    // The one check for an audio file name read from meta.json: a plain file
    // name (no "/" or "\", not "." or ".."), not empty, ending ".m4a".
    static bool isSafeAudioName(std::string_view name);
    // meta's "audioFile" when it is text and passes isSafeAudioName; else
    // "audio.m4a" (a rejected name is logged, naming folder).
    static std::string audioName(const nlohmann::json& meta, std::string_view folder = {});

    static bool shouldRemove(Setting setting, double age, std::optional<std::string_view> transcript, bool hasVideo);
    // The folder's meta.json as an object, or none.
    static std::optional<nlohmann::json> readMeta(const std::filesystem::path& dir);
    static std::optional<std::chrono::system_clock::time_point> takeDate(const std::filesystem::path& dir,
                                                                         const nlohmann::json& meta);
    // True when the audio went to the Trash. Outside finishing it also stamps
    // "audio": "removed"; finishing puts that key into its own final edit.
    static bool remove(const std::filesystem::path& dir, const nlohmann::json& meta, Setting setting, double age,
                       bool finishing);
    static void sweep(const std::filesystem::path& library, Setting setting,
                      std::chrono::system_clock::time_point now);
};

}  // namespace lumra
