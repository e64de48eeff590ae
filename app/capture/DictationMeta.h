#pragma once
// The keys a take's meta.json opens with: what the folder is and how an agent
// reads it. meta.json itself is written by the meta editor (Transcript).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumra {

struct DictationMeta {
    static constexpr std::string_view audioName = "audio.m4a";

    // The thirteen opening keys. folder is the capture folder's full path and
    // cli the agents' command-line tool; both go into the "howToRead" line.
    static nlohmann::json opening(std::string_view title, std::string_view startedAt, std::string_view app,
                                  std::string_view cli, std::string_view folder);

    // `<cli> session "<folder>"` prints the transcript. … — with the tool path
    // bare and the folder in double quotes when both are plain; a path with
    // anything outside [A-Za-z0-9_./+-] is single-quoted for a POSIX shell
    // instead, so a folder name can never change what an agent runs.
    static std::string howToRead(std::string_view cli, std::string_view folder);
    // The hint of a take with marks, which replaces the audio-only one when
    // finishing finds marks; same quoting.
    static std::string howToReadMarks(std::string_view cli, std::string_view folder);

    // A path as one POSIX shell word: unchanged when every byte is in
    // [A-Za-z0-9_./+-] (and it is not empty), else in single quotes with each
    // ' written as '\''. The same rule as ShellWord, which the agents' connect
    // line uses too.
    static bool isPlainShellWord(std::string_view text);
    static std::string shellQuoted(std::string_view text);

    // "Lumra " + the version, or "Lumra ?" without one.
    static std::string appText(std::optional<std::string_view> version);
};

}  // namespace lumra
