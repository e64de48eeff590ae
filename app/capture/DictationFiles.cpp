// Small helpers of the engine, and the folder operations the rest of the app
// reaches through Dictation.

#include <algorithm>
#include <cctype>

#include "app/capture/DictationInternal.h"
#include "app/ink/InkCapture.h"
#include "app/session/Agents.h"

namespace lumra {

using namespace dictation_detail;

std::optional<std::string> Dictation::writeScreenPickMeta(const Services& services, const Path& dir,
                                                         const nlohmann::json& extra) {
    return CaptureFolder(services, dir).writeScreenPickMeta(extra);
}

std::optional<std::string> Dictation::send(const Services& services, const Path& dir, const std::string& agentID) {
    return CaptureFolder(services, dir).send(agentID);
}

std::string Dictation::copyText(const std::string& words, const std::optional<Path>& dir, bool hasInk) {
    return CaptureFolder::copyText(words, dir, hasInk);
}

std::string Dictation::spoken(const std::string& text) {
    // One line, "dictation:" defused so words never read as a log area, "->" as an arrow.
    std::string one = TakeLog::oneLine(text);
    std::string out;
    out.reserve(one.size());
    const std::string key = "dictation:";
    for (std::size_t i = 0; i < one.size();) {
        if (i + key.size() <= one.size()) {
            bool match = true;
            for (std::size_t k = 0; k < key.size(); ++k)
                if (std::tolower(static_cast<unsigned char>(one[i + k])) != key[k]) {
                    match = false;
                    break;
                }
            if (match) {
                out += "dictation;";
                i += key.size();
                continue;
            }
        }
        if (one.compare(i, 2, "->") == 0) {
            out += "\u2192";
            i += 2;
            continue;
        }
        out += one[i++];
    }
    // Cut at 200 characters (code points), then "…".
    std::size_t chars = 0, cut = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (chars == 200) {
                cut = i;
                break;
            }
            ++chars;
        }
    }
    if (cut > 0) return out.substr(0, cut) + "\u2026";
    return out;
}

std::string Dictation::shortName(const std::string& name) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() < 25) return name;
    return name.substr(0, starts[12]) + "\u2026" + name.substr(starts[starts.size() - 11]);
}

std::optional<Dictation::VoiceContext> Dictation::voiceContext(const Path& dir, std::optional<bool> marks,
                                                               bool nowhereToPaste) const {
    if (services_->voiceCommands && !services_->voiceCommands()) return std::nullopt;
    VoiceContext context;
    if (services_->agents)
        for (auto& l : services_->agents->live())
            if (!l.stopping) context.agents.push_back(l.label);
    context.hasMarks = marks ? *marks : (services_->ink && services_->ink->hasMarks(dir));
    context.nowhereToPaste = nowhereToPaste;
    return context;
}

static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> Dictation::agentID(const std::string& spokenName) const {
    if (!services_->agents) return std::nullopt;
    std::optional<std::string> found;
    int matches = 0;
    for (auto& l : services_->agents->live()) {
        if (l.stopping || lower(l.label) != lower(spokenName)) continue;
        ++matches;
        found = l.id;
    }
    return matches == 1 ? found : std::nullopt;
}

std::string Dictation::pasteHint(const std::optional<FieldTarget>& field) const {
    if (!field) return "Paste";
    std::string name = services_->appName ? services_->appName(field->pid) : std::string();
    if (name.empty()) name = field->appName;
    if (name.empty()) return "Paste";
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() > 24) name = name.substr(0, starts[12]) + "\u2026" + name.substr(starts[starts.size() - 11]);
    return "Paste into " + name;
}

std::vector<VoiceSphere::AgentOffer> Dictation::agentOffers() const {
    std::vector<VoiceSphere::AgentOffer> out;
    if (services_->agents)
        for (auto& l : services_->agents->live())
            if (!l.stopping) out.emplace_back(l.id, l.label);
    return out;
}

std::optional<dictation::App> Dictation::appOf(const std::optional<FieldTarget>& field) const {
    if (!field) return std::nullopt;
    dictation::App app;
    app.name = services_->appName ? services_->appName(field->pid) : std::string();
    if (app.name.empty()) app.name = field->appName;
    app.bundle = field->bundle;
    app.host = field->host;
    return app;
}

void Dictation::finishBehind(const Path& dir, const std::string& why) {
    FinishInput input;
    input.dir = dir;
    input.cleanup = services_->shapeCleanup ? services_->shapeCleanup() : true;
    finalize(services_, std::move(input), [dir, why](Finished result) {
        Log::write("dictation: " + outside(folderName(dir)) + " finished behind (" + why +
                   "; ready=" + (result.ready ? "true" : "false") +
                   " transcribed=" + (result.transcribed ? "true" : "false") + ")");
    });
}

void Dictation::finishHeld(Stretches stretches, const std::string& why, std::shared_ptr<dictation::ShapePlan> shape,
                           std::optional<VoiceContext> voice) {
    auto services = services_;
    FinishInput input;
    input.dir = stretches.dir;
    input.shape = std::move(shape);
    input.app = appOf(stretches.field);
    input.cleanup = services_->shapeCleanup ? services_->shapeCleanup() : true;
    input.voice = std::move(voice);
    Path dir = stretches.dir;
    auto go = [services, input, dir, why](std::optional<StretchWords> words) mutable {
        input.stretchWords = std::move(words);
        finalize(services, std::move(input), [dir, why](Finished result) {
            Log::write("dictation: held " + outside(folderName(dir)) + " finished (" + why +
                       "; ready=" + (result.ready ? "true" : "false") +
                       " transcribed=" + (result.transcribed ? "true" : "false") + ")");
        });
    };
    if (stretches.words) {
        stretches.words->whenDone([go](const StretchWords& w) mutable {
            Queue::global(QoS::utility).async([go, w]() mutable { go(w); });
        });
    } else {
        Queue::global(QoS::utility).async([go]() mutable { go(std::nullopt); });
    }
}

void Dictation::runLiveCheck(std::shared_ptr<const Services> services, LiveCheck check) {
    Queue::global(QoS::utility).async([services, check] {
        auto engine = services->transcriber ? services->transcriber() : nullptr;
        if (engine) {
            std::string error;
            // In the live words' own locale: the check compares two hearings of one language.
            std::optional<std::string> locale;
            if (!check.live.locale.empty()) locale = check.live.locale;
            auto file = engine->transcribe(check.audio, locale, error);
            if (!file) {
                Log::write("dictation: live check not run: " + outside(error));
            } else if (file->text != check.live.text) {
                Log::write("dictation: live check differs: " + spoken(check.live.text) + " | " + spoken(file->text));
            } else if (file->words.size() != check.live.words.size()) {
                Log::write("dictation: live check same (" + std::to_string(check.live.words.size()) +
                           " words live, " + std::to_string(file->words.size()) + " in the file)");
            } else {
                double worst = 0;
                for (std::size_t i = 0; i < file->words.size(); ++i)
                    worst = std::max({worst, std::abs(check.live.words[i].start - file->words[i].start),
                                      std::abs(check.live.words[i].end - file->words[i].end)});
                Log::write(fmt::format("dictation: live check same (word times within {:.0f}ms)", worst * 1000));
            }
        }
        std::error_code ec;
        std::filesystem::remove(check.audio, ec);
    });
}

}  // namespace lumra
