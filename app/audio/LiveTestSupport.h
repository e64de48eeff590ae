#pragma once
// Doubles for live transcription tests: a recognizer that counts what it is
// fed and answers with scripted phrases.

#include <atomic>
#include <mutex>
#include <thread>

#include "app/audio/LiveTranscript.h"

namespace lumra::testing {

inline AudioBuffer samples(double time, std::int64_t frames, PcmFormat format = PcmFormat::mono(48000), float value = 0.1f) {
    AudioBuffer b;
    b.format = format;
    b.time = time;
    b.samples.assign(static_cast<std::size_t>(frames * std::max(1, format.channels)), value);
    return b;
}

struct AnalyzerStats {
    std::atomic<std::int64_t> frames{0};
    std::atomic<int> inputs{0};
    std::atomic<double> firstStart{-1};  // -2: the first input had no start time
    std::atomic<bool> laterHadStart{false};
    std::atomic<int> destroyed{0};
};

class ScriptedAnalyzer final : public LiveAnalyzer {
public:
    struct Script {
        std::vector<LiveFinal> finals;  // handed on as the audio ends
        bool failStart = false;
        bool failFinalize = false;
        bool stopListening = false;  // the input stream is closed from the start
        PcmFormat format = PcmFormat::mono(16000);
    };
    ScriptedAnalyzer(Script script, std::shared_ptr<AnalyzerStats> stats)
        : script_(std::move(script)), stats_(std::move(stats)) {}
    ~ScriptedAnalyzer() override {
        cancelNow();
        if (thread_.joinable()) thread_.join();
        ++stats_->destroyed;
    }
    PcmFormat format() const override { return script_.format; }
    bool start(std::shared_ptr<AnalyzerInputs> inputs, std::function<void(const LiveFinal&)> onFinal,
               std::string& error) override {
        if (script_.failStart) {
            error = "analyzer refused to start";
            return false;
        }
        inputs_ = inputs;
        onFinal_ = std::move(onFinal);
        if (script_.stopListening) inputs_->terminate();
        thread_ = std::thread([this] {
            while (auto in = inputs_->next()) {
                if (stats_->inputs == 0) stats_->firstStart = in->startTime ? *in->startTime : -2;
                stats_->frames += in->buffer.frames();
                ++stats_->inputs;
                if (in->startTime && stats_->inputs > 1) stats_->laterHadStart = true;
            }
        });
        return true;
    }
    bool finalize(std::vector<LiveFinal>& finals, std::string& error) override {
        if (thread_.joinable()) thread_.join();
        if (script_.failFinalize) {
            error = "finalize failed";
            return false;
        }
        for (const auto& f : script_.finals)
            if (onFinal_) onFinal_(f);
        finals = script_.finals;
        return true;
    }
    void cancelNow() override {
        if (inputs_) inputs_->terminate();
    }

    Script script_;
    std::shared_ptr<AnalyzerInputs> inputs_;
    std::function<void(const LiveFinal&)> onFinal_;
    std::shared_ptr<AnalyzerStats> stats_;
    std::thread thread_;
};

class ScriptedBackend final : public LiveBackend {
public:
    explicit ScriptedBackend(ScriptedAnalyzer::Script script, std::vector<std::string> locales = {"en_US"})
        : script_(std::move(script)), locales_(std::move(locales)) {}
    std::string engineName() const override { return "scripted"; }
    std::vector<std::string> supportedLocales() override { return locales_; }
    std::unique_ptr<LiveAnalyzer> makeAnalyzer(const std::string& locale, std::string& error) override {
        askedLocale = locale;
        if (locale != "en_US") {
            error = "the " + locale + " model is not on this computer yet";
            return nullptr;
        }
        return std::make_unique<ScriptedAnalyzer>(script_, stats);
    }
    ScriptedAnalyzer::Script script_;
    std::vector<std::string> locales_;
    std::string askedLocale;
    std::shared_ptr<AnalyzerStats> stats = std::make_shared<AnalyzerStats>();
};

inline LiveFinal phrase(double start, double end, std::string text) {
    LiveFinal f;
    f.start = start;
    f.end = end;
    f.text = text;
    f.words.push_back({start, end, std::move(text)});
    return f;
}

}  // namespace lumra::testing

namespace lumra {
inline void PrintTo(const LiveVerdict& v, std::ostream* os) {
    *os << (v.isUse() ? std::string("use") : "fileInstead(" + v.reason + ")");
}
}  // namespace lumra
