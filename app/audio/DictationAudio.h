#pragma once
// Joins a paused take's stretch files back to back into the capture's main
// audio file, reporting where each stretch starts, setting unreadable
// stretches aside and removing the stretch files the joined file replaces.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct DictationAudio {
    struct Joined {
        std::vector<std::string> stretches;  // stretch files joined, in order
        std::vector<double> starts;      // each one's start in the joined audio (s)
        double duration = 0;             // sum of their durations (s)
        std::vector<std::string> setAside;  // unreadable stretch files (names as they were)
        bool operator==(const Joined&) const = default;
    };

    struct JoinError {
        enum class Kind { nothingReadable, exportFailed, fileSystem };
        Kind kind = Kind::fileSystem;
        std::vector<std::string> names;  // nothingReadable: every stretch of the plan
        std::string reason;              // exportFailed / fileSystem
        // "no stretch could be read (a, b)", "the joined file could not be
        // written: <reason>", or the file system's message.
        std::string description() const;
    };

    struct Result {
        std::optional<Joined> joined;    // absent: nothing to join (or only tidied)
        std::optional<JoinError> error;  // the join failed; no audio was lost
    };

    // Blocking; runs on a worker, never the main thread. beforeCommit runs at
    // most once, synchronously, after the joined audio exists and before any file
    // of the folder moves. `audio` is the capture's "audioFile" name; an unsafe
    // name falls back to "audio.m4a" (logged).
    static Result joinStretches(const std::filesystem::path& dir, const std::string& audio = "audio.m4a",
                                const std::function<void(const Joined&)>& beforeCommit = nullptr);

    // The meta.json key that records which stretch files went into the joined
    // audio, so a later tidy deletes only those and sets any other aside.
    static constexpr const char* joinedPartsKey = "joinedParts";
};

}  // namespace lumra
