#pragma once
// The on-device transcription engine: PocketSphinx with the installed models
// (Debian's pocketsphinx-en-us → "en_US"). File transcription and live
// transcription with word times.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/LiveTranscript.h"
#include "app/audio/Transcriber.h"

namespace lumra {

class SphinxTranscriber final : public Transcriber, public LiveTranscribing {
public:
    static constexpr const char* name = "pocketsphinx";

    std::string engineName() const override { return name; }
    std::vector<std::string> supportedLocales() const override;
    TranscribeResult transcribe(const std::filesystem::path& audio, const std::string& locale) override {
        return transcribeCancellable(audio, locale, nullptr);
    }
    TranscribeResult transcribeCancellable(const std::filesystem::path& audio, const std::string& locale,
                                           const std::atomic<bool>* cancelled) override;
    std::shared_ptr<LiveTranscript> live(std::optional<std::string> locale,
                                         std::function<void(double)> onStart) override;
    void prepare(std::optional<std::string> locale) override;

    // Checks that the locale has an installed model and loads it ahead of the
    // first take (loaded decoders are kept for reuse). Never downloads.
    static std::optional<TranscriberError> module(const std::string& locale);

    // The live recognizer side, for LiveTranscript::make with the real decoder.
    static std::shared_ptr<LiveBackend> liveBackend();
    // Called on the thread that hears a take's streamed phrases again, before
    // each one (tests: a second hearing made slow); none unless set.
    static void beforeHearingAgain(std::function<void()> hook);

    // The user's dictionary entries (own and learned words), asked before each
    // decoder is made so the recognizer can write them. Any thread.
    static void setVocabulary(std::function<std::vector<std::string>()> entries);
    // Brings the recognizer's extra words up to date with the entries now:
    // the words already pronounced at once, new ones once they are (espeak-ng
    // and flite's lexicon, on a thread of its own, each word once and
    // remembered). Never waits for a pronunciation, so a take never does;
    // it reads the entries, so not on the main thread.
    static void refreshVocabulary();
    // Returns once every word the last refresh asked for is pronounced and
    // handed to the recognizer (tests and benchmarks).
    static void awaitVocabulary();
    // The pronunciations of a word, as the recognizer's phones; none for the
    // real ones (espeak-ng and flite's lexicon). Forgets what was pronounced.
    static void setPronouncer(std::function<std::vector<std::string>(const std::string&)> pronounce);
    // The words of dictionary entries the recognizer can learn: an entry of
    // several words as its words, each once, markers and odd tokens left out.
    static std::vector<std::string> vocabularyWords(const std::vector<std::string>& entries);

    // Builds the record from final phrases: segments per phrase, words per
    // word, text = phrase texts joined with one blank.
    static Transcript transcript(const std::vector<LiveFinal>& finals, const std::string& locale, double duration,
                                 const std::string& engine = name);
};

}  // namespace lumra
