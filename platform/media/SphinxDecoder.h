#pragma once
// On-device speech recognition with PocketSphinx and the packaged en-US model.
// One decoder per transcription (the library's decoder is not thread-safe);
// the loaded model files are shared read-only by the OS page cache.
//
// Audio goes in as 16000 Hz mono float buffers; results come out as timed
// words with the dictionary's variant marks ("read(2)") and filler tokens
// (<s>, </s>, <sil>, [NOISE], …) removed, on the time line of the audio fed
// since begin(), whatever the decoder's own frame counter says.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {

struct SphinxModel {
    std::string locale;  // "en_US"
    std::filesystem::path acoustic, languageModel, dictionary;
    // Models installed on this machine (Debian's pocketsphinx-en-us), by locale.
    static std::vector<SphinxModel> installed();
    static std::optional<SphinxModel> forLocale(const std::string& locale);
};

struct SphinxWord {
    double start = 0, end = 0;  // seconds on the fed audio's time line
    std::string text;
    // The longest silence the level detector heard between this word and the
    // next one of the phrase (0 for the last word).
    double silenceAfter = 0;
};

// A phrase one decoder heard as it came, for another to hear again whole
// (SphinxDecoder::hearAgain): what the streaming decoder knew of it.
struct SphinxAgain {
    std::vector<std::int16_t> audio;  // 16 kHz
    std::vector<float> mean;          // the cepstral mean it is decoded with (empty: its frames')
    std::vector<bool> speech;         // per 10 ms frame: the level detector's verdict
    std::int64_t start = 0;           // its first sample on the fed audio's time line
    int speechFrames = 0;
    double pauseAfter = 0;
};

struct SphinxPhrase {
    double start = 0, end = 0;
    // Seconds of silence heard after the last word when the phrase closed:
    // infinity at the end of the audio, 0 when a length limit cut it.
    double pauseAfter = 0;
    std::vector<SphinxWord> words;
    std::string text() const;  // words joined by one blank
    // A phrase decoded as it came that a pause closed, up to ten seconds
    // long: its words were heard under a mean still on its way from the last
    // phrase's to its own, and decoded whole it reads as a held phrase does.
    // The decoder leaves that to another (hearAgain), off its own way, so
    // the words here are the streamed ones.
    std::shared_ptr<const SphinxAgain> again;
};

class SphinxDecoder {
public:
    static constexpr double sampleRate = 16000;

    // Search options on top of the model ("-lw", "8"): the app's own, tuned
    // on recorded speech, or none for the library's defaults (benchmarks).
    struct Tuning {
        std::vector<std::pair<std::string, std::string>> options;
        static Tuning app();
        static Tuning none() { return {}; }
        std::string key() const;
    };

    // Words the recognizer learns on top of its own dictionary, with the
    // phones of each way it is said ("L AH M R AH"), for every decoder handed
    // out from now on: a kept decoder learns the new ones without loading
    // the model again.
    struct ExtraWord {
        std::string word;
        std::vector<std::string> pronunciations;
        bool operator==(const ExtraWord&) const = default;
    };
    static void setExtraWords(std::vector<ExtraWord> words);
    // How likely the language model finds each new word it was never trained
    // on, wherever it stands: about as likely as an uncommon name.
    static constexpr float extraWordWeight = 1e-3f;

    static std::unique_ptr<SphinxDecoder> make(const SphinxModel& model, std::string& error);
    static std::unique_ptr<SphinxDecoder> make(const SphinxModel& model, std::string& error, const Tuning& tuning);
    // A decoder that hears phrases again (hearAgain), kept apart from the
    // others: its normaliser ends on a phrase it heard again, which is no
    // mean for a take's stream to start from.
    static std::unique_ptr<SphinxDecoder> makeForHearingAgain(const SphinxModel& model, std::string& error);
    // A decoder made for a take learns a few hundred new extra words at
    // most, so a long list never holds a take up; this teaches a kept decoder
    // all of them, off any take's way (blocking), for the takes after it.
    static void prepare(const SphinxModel& model);
    // Makes the decoder a take uses ahead of the first take, unless one was
    // made already or is on its way (blocking; failed with the reason when
    // the model cannot be loaded). A take that starts meanwhile waits for it.
    enum class Ahead { loaded, already, failed };
    static Ahead prepareAhead(const SphinxModel& model, std::string& error);
    // How many decoders this process has loaded (a kept one taken again is
    // not loaded again).
    static int loaded();
    ~SphinxDecoder();

    // Streaming: feed audio as it comes; a phrase is closed (and handed to
    // onPhrase) when the speech is followed by silence, and at end().
    using PhraseHandler = std::function<void(const SphinxPhrase&)>;
    bool begin(PhraseHandler onPhrase, std::string& error);
    bool feed(const float* samples, std::size_t count, std::string& error);
    bool end(std::string& error);
    // How long a phrase's audio is held back before decoding starts. A
    // phrase that closes within it is decoded whole, which hears short
    // phrases much better; a longer one is decoded as it comes from then on
    // (and handed on to be heard again whole, SphinxPhrase::again).
    // Unless set, every phrase is held (files, where nobody waits for it).
    // Set, the quiet before a phrase's first speech is never decoded but
    // for its last half second or so.
    void holdPhrases(double seconds);
    // Seconds of audio fed since begin().
    double fedSeconds() const;
    // Decodes a phrase another decoder streamed whole, as that one decodes a
    // held phrase (both passes), with the same words learned; blocking, about
    // a fifth of the phrase's length. Not between begin() and end().
    std::optional<SphinxPhrase> hearAgain(const SphinxAgain& phrase, std::string& error);

    // Whether the recognizer can write this word (its dictionary or the extra words).
    bool knows(const std::string& word) const;

    // The language model's case for a sentence break between `before` (the
    // words so far, most recent last) and `after`: log10 of
    // P(</s> | before) * P(after | <s>) against P(after | before). Positive
    // when a break reads likelier than going on.
    double sentenceBreak(const std::vector<std::string>& before, const std::string& after) const;

    // Utility: turns a raw dictionary token into the word to show, or "" for a filler.
    static std::string cleanToken(const std::string& token);

    struct Impl;

private:
    static std::unique_ptr<SphinxDecoder> make(const SphinxModel& model, std::string& error, const Tuning& tuning,
                                               bool onTheWay, const char* kept = "", bool ahead = false);
    explicit SphinxDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
