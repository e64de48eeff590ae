#include "app/audio/DictationAudio.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/audio/StretchFiles.h"
#include "app/startup/KeepAudio.h"
#include "app/startup/Log.h"
#include "app/startup/Transcript.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioJoin.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;

std::string DictationAudio::JoinError::description() const {
    switch (kind) {
        case Kind::nothingReadable: {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            return "no stretch could be read (" + list + ")";
        }
        case Kind::exportFailed:
            return "the joined file could not be written: " + reason;
        case Kind::fileSystem:
            return reason;
    }
    return reason;
}

namespace {

std::vector<std::string> listNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// The stretch files a committed join recorded as its own.
std::vector<std::string> joinedParts(const fs::path& dir) {
    std::vector<std::string> out;
    auto meta = Transcript::readMeta(dir);
    if (!meta || !meta->is_object()) return out;
    auto it = meta->find(DictationAudio::joinedPartsKey);
    if (it == meta->end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

DictationAudio::Result DictationAudio::joinStretches(const fs::path& dir, const std::string& audioName,
                                                     const std::function<void(const Joined&)>& beforeCommit) {
    Result result;
    std::string audio = audioName;
    if (!KeepAudio::isSafeAudioName(audio)) {
        // The name comes from meta.json, which anything can edit: it must not
        // lead the joined audio out of the folder.
        Log::write("dictation: audio name " + fmt::format("{:?}", audio.substr(0, 80)) +
                   " is not a file name here, using audio.m4a");
        audio = "audio.m4a";
    }
    const auto files = listNames(dir);
    const StretchFiles::Plan plan = StretchFiles::plan(files, audio);
    if (plan.action == StretchFiles::Action::none) return result;

    if (plan.action == StretchFiles::Action::tidy) {
        // Left by a join whose commit ran: delete only what that join recorded
        // as joined; anything else (a stretch whose set-aside failed) is audio
        // no file holds, so it is set aside, never deleted.
        const auto joined = joinedParts(dir);
        for (const auto& name : plan.stretches) {
            if (std::find(joined.begin(), joined.end(), name) != joined.end()) {
                removeQuietly(dir / name);
            } else if (auto n = StretchFiles::stretchNumber(name)) {
                StretchFiles::setAside(dir / name, *n);
            }
        }
        return result;
    }

    // Without the media module no stretch can be judged: none is called
    // unreadable or set aside, and the join waits for a run that can read them.
    std::string noMedia;
    if (!MediaInfo::available(&noMedia)) {
        result.error = JoinError{JoinError::Kind::exportFailed, {}, "audio files unavailable (" + noMedia + ")"};
        return result;
    }

    removeQuietly(dir / StretchFiles::joiningName);

    struct Readable {
        std::string name;
        double duration;
    };
    std::vector<Readable> readable;
    std::vector<std::string> unreadable;
    for (const auto& name : plan.stretches) {
        const auto duration = MediaInfo::audioDuration(dir / name);
        if (duration && std::isfinite(*duration) && *duration > 0 && MediaInfo::isReadableAudio(dir / name))
            readable.push_back({name, *duration});
        else
            unreadable.push_back(name);
    }
    if (readable.empty()) {
        result.error = JoinError{JoinError::Kind::nothingReadable, plan.stretches, {}};
        return result;
    }

    Joined joined;
    std::vector<double> durations;
    for (const auto& r : readable) {
        joined.stretches.push_back(r.name);
        durations.push_back(r.duration);
        joined.duration += r.duration;
    }
    joined.starts = StretchFiles::starts(durations);
    joined.setAside = unreadable;

    fs::path source = dir / readable.front().name;
    if (readable.size() > 1) {
        std::vector<fs::path> inputs;
        for (const auto& r : readable) inputs.push_back(dir / r.name);
        source = dir / StretchFiles::joiningName;
        std::string reason;
        if (!AudioJoin::join(inputs, source, reason)) {
            result.error = JoinError{JoinError::Kind::exportFailed, {}, reason};
            return result;
        }
    }

    if (beforeCommit) beforeCommit(joined);
    // Recorded before any move, so a tidy after an interrupted commit knows
    // which stretch files the joined audio replaces.
    const bool hasMeta = Transcript::readMeta(dir).has_value();
    if (hasMeta) Transcript::stampMeta(dir, std::nullopt, nlohmann::json{{joinedPartsKey, joined.stretches}});

    for (const auto& name : unreadable)
        if (auto n = StretchFiles::stretchNumber(name)) StretchFiles::setAside(dir / name, *n);

    std::error_code ec;
    if (!Files::moveNoReplace(source, dir / audio, ec)) {
        result.error = JoinError{JoinError::Kind::fileSystem, {},
                                 "could not move " + source.filename().string() + " to " + audio + ": " + ec.message()};
        return result;
    }
    bool allGone = true;
    for (const auto& r : readable) {
        if (dir / r.name == source) continue;
        std::error_code rmError;
        fs::remove(dir / r.name, rmError);
        if (rmError) allGone = false;
    }
    if (allGone && hasMeta) Transcript::stampMeta(dir, std::nullopt, nlohmann::json{{joinedPartsKey, nullptr}});
    result.joined = std::move(joined);
    return result;
}

}  // namespace lumra
