#include "app/startup/KeepAudio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

#include "app/startup/InternetDate.h"
#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/Transcript.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/store/Trash.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string_view KeepAudio::rawValue(Setting setting) {
    switch (setting) {
        case Setting::forever: return "forever";
        case Setting::days30: return "days30";
        case Setting::never: return "never";
    }
    return "never";
}

std::optional<KeepAudio::Setting> KeepAudio::settingFromRaw(std::string_view text) {
    for (Setting s : allSettings)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

std::string_view KeepAudio::title(Setting setting) {
    switch (setting) {
        case Setting::forever: return "Forever";
        case Setting::days30: return "30 days";
        case Setting::never: return "Never";
    }
    return "Never";
}

namespace {

std::mutex discardMutex;
KeepAudio::Discard discardHook;

bool trash(const fs::path& file, std::error_code& ec) { return Trash::move(file, ec).has_value(); }

}  // namespace

void KeepAudio::setDiscard(Discard discard) {
    std::lock_guard lock(discardMutex);
    discardHook = std::move(discard);
}

bool KeepAudio::discard(const fs::path& file, std::error_code& ec) {
    Discard hook;
    {
        std::lock_guard lock(discardMutex);
        hook = discardHook;
    }
    return hook ? hook(file, ec) : trash(file, ec);
}

bool KeepAudio::isSafeAudioName(std::string_view name) {
    constexpr std::string_view ext = ".m4a";
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    // ".m4a" alone is a hidden file, not an audio file's name.
    return name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext;
}

std::string KeepAudio::audioName(const json& meta, std::string_view folder) {
    if (meta.is_object()) {
        auto it = meta.find("audioFile");
        if (it != meta.end() && it->is_string()) {
            std::string name = it->get<std::string>();
            if (isSafeAudioName(name)) return name;
            Log::write("dictation: " + std::string(folder) + " names an audio file that is not a plain .m4a name; using audio.m4a");
        }
    }
    return "audio.m4a";
}

bool KeepAudio::shouldRemove(Setting setting, double age, std::optional<std::string_view> transcript, bool hasVideo) {
    if (!transcript || hasVideo || *transcript != "done") return false;
    switch (setting) {
        case Setting::forever: return false;
        case Setting::never: return true;
        case Setting::days30: return age >= days30Seconds;
    }
    return false;
}

std::optional<json> KeepAudio::readMeta(const fs::path& dir) {
    std::error_code ec;
    return Json::readObject(dir / "meta.json", ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
}

namespace {

std::optional<std::chrono::system_clock::time_point> creationDate(const fs::path& dir) {
    struct statx sx {};
    if (statx(AT_FDCWD, dir.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point{duration_cast<system_clock::duration>(seconds{sx.stx_btime.tv_sec} +
                                                                          nanoseconds{sx.stx_btime.tv_nsec})};
}

std::string textOr(const json& meta, const char* key, std::string fallback = {}) {
    auto it = meta.find(key);
    return (it != meta.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> KeepAudio::takeDate(const fs::path& dir, const json& meta) {
    if (meta.is_object())
        if (auto it = meta.find("startedAt"); it != meta.end() && it->is_string())
            if (auto when = InternetDate::parse(it->get<std::string>(), false)) return when;
    if (auto when = RecordingPackage::date(dir.filename().string())) return when;
    return creationDate(dir);
}

bool KeepAudio::remove(const fs::path& dir, const json& meta, Setting setting, double age, bool finishing) {
    if (!meta.is_object()) return false;
    if (textOr(meta, "kind") != "dictation") return false;
    if (!finishing) {
        auto ready = meta.find("sessionReady");
        if (ready == meta.end() || !ready->is_boolean() || !ready->get<bool>()) return false;
    }
    if (auto audio = meta.find("audio"); audio != meta.end() && audio->is_string() && *audio == removedMark)
        return false;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / "video.mp4", ec))) return false;
    if (textOr(meta, "transcript") != "done") return false;
    if (setting == Setting::forever) return false;
    if (setting == Setting::days30 && !(age >= days30Seconds)) return false;
    if (!fs::exists(fs::symlink_status(dir / Transcript::filename, ec))) return false;
    std::string name = "audio.m4a";
    if (auto it = meta.find("audioFile"); it != meta.end() && it->is_string()) name = it->get<std::string>();
    if (!isSafeAudioName(name)) return false;
    fs::path file = dir / name;
    auto st = fs::symlink_status(file, ec);
    if (!fs::exists(st) || fs::is_directory(st)) return false;
    std::error_code moveError;
    if (!discard(file, moveError)) {
        Log::write("keep audio: could not trash " + dir.filename().string() + "/" + name + ": " +
                   moveError.message());
        return false;
    }
    if (!finishing) Transcript::stampMeta(dir, std::nullopt, json{{"audio", removedMark}});
    return true;
}

void KeepAudio::sweep(const fs::path& library, Setting setting, std::chrono::system_clock::time_point now) {
    if (setting == Setting::forever) return;
    std::error_code ec;
    fs::directory_iterator it(library, ec);
    if (ec) return;
    int count = 0;
    // Step with an error code: an entry vanishing mid-listing ends the sweep quietly.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path dir = it->path();
        if (!RecordingPackage::isCaptureFolder(*it)) continue;
        auto meta = readMeta(dir);
        if (!meta) continue;
        double age = 0;
        if (auto when = takeDate(dir, *meta)) age = std::chrono::duration<double>(now - *when).count();
        if (remove(dir, *meta, setting, age, false)) ++count;
    }
    if (count > 0)
        Log::write("keep audio: " + std::string(rawValue(setting)) + " — " + std::to_string(count) + " capture" +
                   (count == 1 ? "" : "s") + " lost their audio");
}

}  // namespace lumra
