#pragma once
// The transcription engine interface, the current engine and the resolution of
// the transcription locale.
//
// Order of calls for one transcription, for every caller:
//   auto engine = Transcribers::current();            // may be null: no engine
//   auto locale = Transcribers::resolveLocale(Settings::transcriptLocale(), engine->supportedLocales());
//   auto result = engine->transcribe(audioPath, locale);
// transcribe() blocks: call it from a worker queue, never from the main queue.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/TranscriberError.h"
#include "app/startup/Transcript.h"

namespace lumra {

class LiveTranscript;

// A transcript or the reason there is none.
struct TranscribeResult {
    std::optional<Transcript> transcript;
    std::optional<TranscriberError> error;
    bool ok() const { return transcript.has_value(); }
};

class Transcriber {
public:
    virtual ~Transcriber() = default;
    // Written into every transcript the engine makes ("engine" in transcript.json,
    // "transcriptEngine" in meta.json).
    virtual std::string engineName() const = 0;
    // Locale identifiers (underscore form), sorted; may be empty; never fails.
    virtual std::vector<std::string> supportedLocales() const = 0;
    // Transcribes the audio of a closed file. Any thread; blocking; calls may run
    // side by side. An unsupported locale fails before the file is opened.
    virtual TranscribeResult transcribe(const std::filesystem::path& audio, const std::string& locale) = 0;
    // The same, giving up early (an error) once *cancelled turns true; an
    // engine that cannot stop midway simply runs to its end.
    virtual TranscribeResult transcribeCancellable(const std::filesystem::path& audio, const std::string& locale,
                                                   const std::atomic<bool>* cancelled) {
        (void)cancelled;
        return transcribe(audio, locale);
    }
};

// The capability of an engine to transcribe while a take records. Test for it
// with dynamic_cast<LiveTranscribing*>(engine.get()).
class LiveTranscribing {
public:
    virtual ~LiveTranscribing() = default;
    // A new live transcription for one stretch (locale nullopt = automatic);
    // onStart gets the set-up seconds once hearing begins (from a worker thread).
    virtual std::shared_ptr<LiveTranscript> live(std::optional<std::string> locale,
                                                 std::function<void(double)> onStart) = 0;
    // Loads what a take in that locale hears with, ahead of the first take, so
    // its words need not wait for it. Blocking, off the main thread; never
    // downloads; a failure shows at the take. Does nothing unless overridden.
    virtual void prepare(std::optional<std::string> locale) { (void)locale; }
};

struct Transcribers {
    using Factory = std::function<std::shared_ptr<Transcriber>()>;

    // A new engine on every read: the on-device engine unless a factory was
    // installed. Callers still handle null (no engine).
    static std::shared_ptr<Transcriber> current();
    // Replaces the engine maker (tests: a scripted transcriber; nullptr factory
    // restores the default). Thread-safe.
    static void setFactory(Factory factory);

    // Preferred identifier (the "transcriptLocale" setting; nullopt or "" =
    // automatic), then the system locale, then "en_US": for each candidate the
    // exact match, its language's flagship region, or the first supported
    // "<language>_…". "en_US" when nothing matches. Always the underscore form.
    static std::string resolveLocale(const std::optional<std::string>& preferred,
                                     const std::vector<std::string>& supported);
    // Same, with the system locale given (tests; resolveLocale reads it from the environment).
    static std::string resolveLocale(const std::optional<std::string>& preferred,
                                     const std::vector<std::string>& supported,
                                     const std::optional<std::string>& systemLocale);
    // "en-US" → "en_US".
    static std::string canonical(const std::string& identifier);
    // The user's locale from LC_ALL / LC_MESSAGES / LANG ("de_DE.UTF-8" → "de_DE").
    static std::optional<std::string> systemLocale();
};

}  // namespace lumra
