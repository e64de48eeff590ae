#include "app/capture/DictationMeta.h"

#include <ctime>

#include "app/startup/ShellWord.h"

namespace lumra {

bool DictationMeta::isPlainShellWord(std::string_view text) { return ShellWord::isPlain(text); }

std::string DictationMeta::shellQuoted(std::string_view text) { return ShellWord::quoted(text); }

namespace {

// `<cli> session "<folder>"`: a plain folder keeps the double quotes agents
// know; anything else is single-quoted, inside which nothing is special.
std::string sessionCommand(std::string_view cli, std::string_view folder) {
    std::string folderWord = ShellWord::isPlain(folder) ? "\"" + std::string(folder) + "\"" : ShellWord::quoted(folder);
    return "`" + ShellWord::quoted(cli) + " session " + folderWord + "`";
}

}  // namespace

std::string DictationMeta::howToReadMarks(std::string_view cli, std::string_view folder) {
    return sessionCommand(cli, folder) +
           " prints the transcript and each mark drawn during the take: when, where, what was under it, and what was "
           "said. Read the images it lists (annotations/aNN.png with the ink, -clean.png without, -window.jpg the "
           "window it was drawn on, whole; only the windows under a mark are captured, the rest is blank white). "
           "There is no video.mp4. held:true until an explicit agent send.";
}

std::string DictationMeta::howToRead(std::string_view cli, std::string_view folder) {
    return sessionCommand(cli, folder) +
           " prints the transcript. This take is audio-only; there is no video.mp4. audio.m4a is there unless "
           "meta says `audio: removed`. held:true until an explicit agent send.";
}

nlohmann::json DictationMeta::opening(std::string_view title, std::string_view startedAt, std::string_view app,
                                      std::string_view cli, std::string_view folder) {
    nlohmann::json meta = nlohmann::json::object();
    meta["title"] = std::string(title);
    meta["kind"] = "dictation";
    meta["capture"] = "audio";
    meta["audioFile"] = std::string(audioName);
    meta["startedAt"] = std::string(startedAt);
    meta["hasMicrophone"] = true;
    meta["transcript"] = "pending";
    meta["held"] = true;
    meta["awaitingPick"] = false;
    meta["session"] = "session.json";
    meta["app"] = std::string(app);
    meta["cli"] = std::string(cli);
    meta["howToRead"] = howToRead(cli, folder);
    return meta;
}

std::string DictationMeta::appText(std::optional<std::string_view> version) {
    return "Lumra " + (version ? std::string(*version) : std::string("?"));
}

}  // namespace lumra
