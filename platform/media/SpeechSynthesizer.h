#pragma once
// Speaks a sentence into a WAV clip with espeak-ng, or with the flite voices'
// speaker (lumra-say) where it is installed and asked for. The sentence is
// passed after "--" (espeak-ng) or as the speaker's one sentence argument, so
// it can never become an option, and markup stays off. The
// child is signalled only through its own handle and always reaped; on a
// time-out the caller gets its answer at once while the child is ended
// (SIGTERM, then SIGKILL two seconds later) in the background.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::media {

struct SpeechSynthesizer {
    struct Options {
        std::string program = "/usr/bin/espeak-ng";
        // The flite voices' speaker; when set, the app's four voice names are
        // spoken by its voices, which the recognizer hears far better.
        std::string speaker;
        double timeout = 10;   // seconds until the render counts as failed
        double killAfter = 2;  // seconds from SIGTERM to SIGKILL
        // The defaults with the installed speaker, when there is one.
        static Options withSpeaker();
    };

    // The synthesizer voice that plays one of the app's four voice names
    // ("Samantha", "Karen", "Rishi", "Reed (English (US))"); other names pass through.
    static std::string voice(std::string_view name);
    // The flite voice that plays one of the four names ("slt"), or "".
    static std::string speakerVoice(std::string_view name);

    // The command line of one render; argv[0] is the program.
    static std::vector<std::string> arguments(const std::string& sentence, const std::string& voiceName,
                                              std::optional<int> rate, const std::filesystem::path& out,
                                              const Options& options);

    // True when the program ran to exit status 0 within the time limit and the
    // clip file exists afterwards. Blocking; any thread but the main one.
    static bool render(const std::string& sentence, const std::string& voiceName, std::optional<int> rate,
                       const std::filesystem::path& out, const Options& options);
    static bool render(const std::string& sentence, const std::string& voiceName, std::optional<int> rate,
                       const std::filesystem::path& out);

    // Runs a command with a time limit: true when it started, exited by itself
    // with status 0, and did so in time.
    static bool run(const std::vector<std::string>& argv, double timeout, double killAfter = 2);
};

}  // namespace lumra::media
