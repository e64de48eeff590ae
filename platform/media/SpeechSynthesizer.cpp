#include "platform/media/SpeechSynthesizer.h"

#include <unistd.h>

#include <csignal>
#include <memory>
#include <system_error>

#include "platform/dispatch/Queue.h"
#include "platform/system/Process.h"

namespace lumra::media {

std::string SpeechSynthesizer::voice(std::string_view name) {
    // Four voices that sound apart: two women, two men, three accents.
    if (name == "Samantha") return "en-us+f3";
    if (name == "Karen") return "en-gb+f2";
    if (name == "Rishi") return "en-029";
    if (name == "Reed (English (US))") return "en-us+m3";
    return std::string(name);
}

std::string SpeechSynthesizer::speakerVoice(std::string_view name) {
    if (name == "Samantha") return "slt";
    if (name == "Karen") return "awb";
    if (name == "Rishi") return "kal16";
    if (name == "Reed (English (US))") return "rms";
    return {};
}

SpeechSynthesizer::Options SpeechSynthesizer::Options::withSpeaker() {
    Options o;
    const std::string speaker = ProgramPaths::speaker();
    if (::access(speaker.c_str(), X_OK) == 0) o.speaker = speaker;
    return o;
}

std::vector<std::string> SpeechSynthesizer::arguments(const std::string& sentence, const std::string& voiceName,
                                                      std::optional<int> rate, const std::filesystem::path& out,
                                                      const Options& options) {
    // The speaker takes exactly its voice, its file and the sentence.
    if (const auto flite = speakerVoice(voiceName); !options.speaker.empty() && !flite.empty())
        return {options.speaker, flite, out.string(), sentence};
    std::vector<std::string> argv = {options.program, "-v", voice(voiceName)};
    if (rate) {
        argv.push_back("-s");
        argv.push_back(std::to_string(*rate));
    }
    argv.push_back("-w");
    argv.push_back(out.string());
    // The sentence holds a user's word: after "--" it can never be read as an option.
    argv.push_back("--");
    argv.push_back(sentence);
    return argv;
}

bool SpeechSynthesizer::render(const std::string& sentence, const std::string& voiceName, std::optional<int> rate,
                               const std::filesystem::path& out, const Options& options) {
    if (!run(arguments(sentence, voiceName, rate, out, options), options.timeout, options.killAfter)) return false;
    std::error_code ec;
    return std::filesystem::exists(out, ec);
}

bool SpeechSynthesizer::render(const std::string& sentence, const std::string& voiceName, std::optional<int> rate,
                               const std::filesystem::path& out) {
    return render(sentence, voiceName, rate, out, Options{});
}

bool SpeechSynthesizer::run(const std::vector<std::string>& argv, double timeout, double killAfter) {
    Process::Options o;
    o.argv = argv;
    o.stderrToNull = true;
    std::unique_ptr<Process> child = Process::spawn(o);
    if (!child) return false;
    if (auto status = child->wait(timeout)) return *status == 0;
    // Too slow: answer now, end the child in the background. Its own handle is
    // signalled, so a reused pid is never hit, and it is reaped in the end.
    child->signal(SIGTERM);
    std::shared_ptr<Process> owned(std::move(child));
    Queue::global(QoS::utility).after(killAfter, [owned] {
        if (owned->isRunning()) owned->signal(SIGKILL);
        owned->wait(-1);
    });
    return false;
}

}  // namespace lumra::media
