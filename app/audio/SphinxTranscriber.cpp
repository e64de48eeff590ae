#include "app/audio/SphinxTranscriber.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/audio/WrittenWords.h"
#include "app/startup/Log.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/Pronunciation.h"
#include "platform/media/SphinxDecoder.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

// The dictionary's words and their pronunciations. A new word is pronounced
// on a thread of its own (espeak-ng runs twice per word, about 90 words a
// second): a take never waits for it, and uses the words that are ready.
struct Vocabulary {
    using Pronouncer = std::function<std::vector<std::string>(const std::string&)>;
    std::mutex mutex;
    std::function<std::vector<std::string>()> entries;
    Pronouncer pronounce;                                    // none: the real pronunciations
    std::map<std::string, std::vector<std::string>> phones;  // none when the word could not be said
    std::vector<std::string> wanted;                         // the dictionary's words, as last read
    std::deque<std::string> waiting;                         // wanted words not pronounced yet
    bool working = false;                                    // the pronouncing thread runs
    bool changed = false;                                    // the list changed while it ran
    std::uint64_t generation = 0;                            // a new pronouncer drops what the old one said
    std::condition_variable settled;
    static Vocabulary& shared() {
        static Vocabulary* v = new Vocabulary;
        return *v;
    }

    // The wanted words that are ready, for every decoder made from now on. Under the lock.
    void publish() {
        std::vector<SphinxDecoder::ExtraWord> extra;
        for (const auto& word : wanted) {
            auto it = phones.find(word);
            if (it != phones.end() && !it->second.empty()) extra.push_back({word, it->second});
        }
        SphinxDecoder::setExtraWords(std::move(extra));
    }

    // Pronounces the waiting words one by one; what is ready is handed on
    // in batches, and when nothing waits any more, and then learned by a
    // kept decoder, so the next take's decoder has little or nothing to learn.
    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            int sincePublished = 0;
            while (!waiting.empty()) {
                const std::string word = waiting.front();
                waiting.pop_front();
                if (phones.count(word)) continue;
                const Pronouncer say = pronounce;
                const auto asked = generation;
                lock.unlock();
                if (!say) {
                    static std::once_flag told;
                    std::call_once(told, [] {
                        if (auto fault = media::Pronunciation::lexiconFault())
                            Log::write("dictionary: " + *fault + "; words are learned as espeak-ng says them");
                    });
                }
                auto said = say ? say(word) : media::Pronunciation::variants(word);
                lock.lock();
                if (asked != generation) continue;
                phones[word] = std::move(said);
                if (++sincePublished >= 256) {
                    publish();
                    sincePublished = 0;
                }
            }
            publish();
            lock.unlock();
            if (auto model = SphinxModel::forLocale("en_US")) SphinxDecoder::prepare(*model);
            lock.lock();
            if (waiting.empty() && !changed) break;
            changed = false;
        }
        working = false;
        settled.notify_all();
    }
};

constexpr double kLiveHold = 2.0;  // seconds

// The sentence scores of the decoder in use, for the written words.
WrittenWords::BreakScore breakScore(const SphinxDecoder& decoder) {
    return [&decoder](const std::vector<std::string>& before, const std::string& after) {
        return decoder.sentenceBreak(before, after);
    };
}

LiveFinal finalOf(const SphinxPhrase& phrase, double offset) {
    LiveFinal f;
    f.start = phrase.start + offset;
    f.end = phrase.end + offset;
    f.text = phrase.text();
    for (const auto& w : phrase.words) {
        f.words.push_back({w.start + offset, w.end + offset, w.text});
        f.silences.push_back(w.silenceAfter);
    }
    return f;
}

// Called before each phrase is heard again (tests make the hearing slow).
struct HearingAgainHook {
    std::mutex mutex;
    std::function<void()> before;
    static HearingAgainHook& shared() {
        static HearingAgainHook* hook = new HearingAgainHook;
        return *hook;
    }
    std::function<void()> current() {
        std::lock_guard<std::mutex> lock(mutex);
        return before;
    }
};

// A take's phrases, shared by the decoder's thread, the thread that hears
// phrases again and the stop.
struct TakePhrases {
    // Held while a take so far is written and handed on, so the texts go
    // out in the order they were written.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LiveFinal> bare;  // the phrases as heard: streamed words until heard again
    std::vector<double> pauses;   // their closing silences
    std::function<void(const LiveFinal&)> onFinal;
    std::deque<std::pair<std::size_t, std::shared_ptr<const SphinxAgain>>> waiting;  // to hear again
    bool stopping = false;  // the stop came: nothing more is handed on
    bool closed = false;   // the stop took the words: what is heard again now is dropped
    std::atomic<bool> cancelled{false};

    // The take so far written whole, as the stop would write it; under the lock.
    std::string soFar(const SphinxDecoder& decoder) const {
        WrittenWords whole;
        whole.setBreakScore(breakScore(decoder));
        std::vector<std::string> texts;
        for (const auto& w : whole.take(bare, pauses, pauses.empty() ? 0.0 : pauses.back()))
            if (!w.text.empty()) texts.push_back(w.text);
        return text::join(texts, " ");
    }
};

// Hears the take's streamed phrases again whole, one after the other, with a
// decoder of its own (made, or taken from the kept ones, at the first
// phrase), so the take's decoder goes on with the audio and the stop waits
// for neither. Ends when the take's words are taken or given up.
void hearAgain(std::shared_ptr<TakePhrases> take, SphinxModel model) {
    std::unique_ptr<SphinxDecoder> decoder;
    std::unique_lock<std::mutex> lock(take->mutex);
    for (;;) {
        take->changed.wait(lock, [&] { return take->closed || !take->waiting.empty(); });
        if (take->closed) break;
        auto [index, again] = take->waiting.front();
        take->waiting.pop_front();
        lock.unlock();
        std::string error;
        if (!decoder) decoder = SphinxDecoder::makeForHearingAgain(model, error);
        if (auto before = HearingAgainHook::shared().current()) before();
        std::optional<SphinxPhrase> heard;
        if (decoder) heard = decoder->hearAgain(*again, error);
        // A decoder that failed is not used again; the phrases keep their streamed words.
        if (!heard) decoder.reset();
        lock.lock();
        // Heard as nothing, the phrase keeps its streamed words.
        if (heard && !heard->words.empty() && !take->closed && !take->cancelled && index < take->bare.size()) {
            take->bare[index] = finalOf(*heard, 0);
            LiveFinal revised;
            revised.revised = true;
            revised.takeSoFar = take->soFar(*decoder);
            if (take->onFinal) take->onFinal(revised);
        }
    }
}

// The live recognizer: a decoder fed from the analyzer inputs on a thread of
// its own; the streamed phrases it hands on are heard again on another.
class SphinxLiveAnalyzer final : public LiveAnalyzer {
public:
    SphinxLiveAnalyzer(std::unique_ptr<SphinxDecoder> decoder, SphinxModel model)
        : decoder_(std::move(decoder)), model_(std::move(model)) {}
    ~SphinxLiveAnalyzer() override {
        cancelNow();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard<std::mutex> lock(take_->mutex);
            take_->closed = true;
        }
        take_->changed.notify_all();
        // A phrase still being heard again finishes on its own: nobody waits for it.
        if (again_.joinable()) again_.detach();
    }

    PcmFormat format() const override { return PcmFormat::mono(SphinxDecoder::sampleRate); }

    bool start(std::shared_ptr<AnalyzerInputs> inputs, std::function<void(const LiveFinal&)> onFinal,
               std::string& error) override {
        if (thread_.joinable() || !decoder_) {
            error = "the recognizer was already started";
            return false;
        }
        inputs_ = std::move(inputs);
        take_->onFinal = std::move(onFinal);
        written_.setBreakScore(breakScore(*decoder_));
        if (!decoder_->begin([this](const SphinxPhrase& p) { phrase(p); }, error)) return false;
        thread_ = std::thread([this] { pump(); });
        return true;
    }

    bool finalize(std::vector<LiveFinal>& finals, std::string& error) override {
        {
            // What is not being heard again yet keeps its streamed words.
            std::lock_guard<std::mutex> lock(take_->mutex);
            take_->stopping = true;
            take_->waiting.clear();
        }
        if (thread_.joinable()) thread_.join();
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        if (cancelled_) {
            error = "cancelled";
            return false;
        }
        if (!decoder_->end(error)) return false;
        // A phrase still being heard again keeps its streamed words: the stop
        // never waits for it (waiting up to 50 ms won no word in the paced
        // benchmark and cost the stop a second after the words 50 ms).
        std::unique_lock<std::mutex> lock(take_->mutex);
        take_->closed = true;
        take_->changed.notify_all();
        // Shown phrase by phrase while speaking; the take's words are then
        // written whole, as the file's are, so each join is weighed with the
        // words after it.
        WrittenWords whole;
        whole.setBreakScore(breakScore(*decoder_));
        finals = whole.take(take_->bare, take_->pauses);
        return true;
    }

    // Never waits: it may be called while a final phrase is being handed on.
    void cancelNow() override {
        cancelled_ = true;
        take_->cancelled = true;
        if (inputs_) inputs_->terminate();
    }

private:
    void pump() {
        while (auto input = inputs_->next()) {
            if (cancelled_) break;
            const auto& samples = input->buffer.samples;
            std::string error;
            if (!decoder_->feed(samples.data(), samples.size(), error)) {
                error_ = error;
                inputs_->terminate();  // the feed sees the recognizer stop listening
                break;
            }
        }
    }

    void phrase(const SphinxPhrase& p) {
        std::lock_guard<std::mutex> lock(take_->mutex);
        take_->bare.push_back(finalOf(p, 0));
        take_->pauses.push_back(p.pauseAfter);
        LiveFinal f = written_.next(take_->bare.back(), p.pauseAfter);
        // What the stop would write of the take so far: the joins before this
        // phrase weighed with the words after them, so a sentence the whole
        // take ends reads ended now.
        f.takeSoFar = take_->soFar(*decoder_);
        if (p.again && !take_->stopping && !take_->cancelled) {
            take_->waiting.emplace_back(take_->bare.size() - 1, p.again);
            if (!again_.joinable()) again_ = std::thread(hearAgain, take_, model_);
            take_->changed.notify_all();
        }
        if (take_->onFinal && !cancelled_) take_->onFinal(f);
    }

    std::unique_ptr<SphinxDecoder> decoder_;
    SphinxModel model_;
    std::shared_ptr<AnalyzerInputs> inputs_;
    std::shared_ptr<TakePhrases> take_ = std::make_shared<TakePhrases>();
    WrittenWords written_;  // decoder thread
    std::string error_;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
    std::thread again_;  // hears phrases again; started by the first one handed on
};

class SphinxLiveBackend final : public LiveBackend {
public:
    std::string engineName() const override { return SphinxTranscriber::name; }
    std::vector<std::string> supportedLocales() override { return SphinxTranscriber().supportedLocales(); }
    std::unique_ptr<LiveAnalyzer> makeAnalyzer(const std::string& locale, std::string& error) override {
        auto model = SphinxModel::forLocale(locale);
        if (!model) {
            // Only installed models are used; nothing is ever downloaded.
            error = "the " + locale + " model is not on this computer yet";
            return nullptr;
        }
        SphinxTranscriber::refreshVocabulary();
        auto decoder = SphinxDecoder::make(*model, error);
        if (!decoder) return nullptr;
        // A short take is decoded whole when it closes, in about a fifth
        // of its length; a longer phrase is decoded as it is spoken, so its
        // words are there soon after the stop.
        decoder->holdPhrases(kLiveHold);
        return std::make_unique<SphinxLiveAnalyzer>(std::move(decoder), *model);
    }
};

}  // namespace

std::vector<std::string> SphinxTranscriber::supportedLocales() const {
    std::vector<std::string> out;
    for (const auto& m : SphinxModel::installed()) out.push_back(m.locale);
    std::sort(out.begin(), out.end());
    return out;
}

Transcript SphinxTranscriber::transcript(const std::vector<LiveFinal>& finals, const std::string& locale,
                                         double duration, const std::string& engine) {
    Transcript t;
    t.version = 1;
    t.engine = engine;
    t.locale = Transcribers::canonical(locale);
    t.duration = duration;
    for (const auto& f : finals) {
        const std::string text = trimmed(f.text);
        if (text.empty()) continue;
        t.segments.push_back({f.start, f.end, text});
        if (!t.text.empty()) t.text += ' ';
        t.text += text;
        for (const auto& w : f.words) {
            const std::string word = trimmed(w.text);
            if (!word.empty()) t.words.push_back({w.start, w.end, word});
        }
    }
    return t;
}

TranscribeResult SphinxTranscriber::transcribeCancellable(const std::filesystem::path& audio, const std::string& locale,
                                                         const std::atomic<bool>* cancelled) {
    TranscribeResult result;
    auto model = SphinxModel::forLocale(locale);
    if (!model) {
        result.error = TranscriberError::unsupportedLocale(locale);
        return result;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(audio, ec) && std::filesystem::file_size(audio, ec) == 0 && !ec) {
        result.error = TranscriberError::noAudioTrack();  // a take cut off before its first byte
        return result;
    }
    MediaError mediaError;
    auto reader = AudioFileReader::open(audio, PcmFormat::mono(SphinxDecoder::sampleRate), mediaError);
    auto fromMedia = [&](const MediaError& e) {
        switch (e.kind) {
            case MediaError::Kind::noAudioTrack:
                return TranscriberError::noAudioTrack();
            case MediaError::Kind::audioFormat:
                return TranscriberError::audioFormat();
            case MediaError::Kind::unreadable:
            case MediaError::Kind::unavailable:
                break;
        }
        return TranscriberError::failed("The audio file " + audio.filename().string() + " could not be read (" +
                                        e.detail + ").");
    };
    if (!reader) {
        result.error = fromMedia(mediaError);
        return result;
    }
    std::string error;
    refreshVocabulary();
    auto decoder = SphinxDecoder::make(*model, error);
    if (!decoder) {
        result.error = TranscriberError::failed(error);
        return result;
    }
    std::vector<SphinxPhrase> phrases;
    if (!decoder->begin([&](const SphinxPhrase& p) { phrases.push_back(p); }, error)) {
        result.error = TranscriberError::failed(error);
        return result;
    }
    std::optional<double> offset;  // the file's first sample time; words keep the file's time line
    bool ok = true;
    while (auto buffer = reader->next(ok, mediaError)) {
        if (cancelled && cancelled->load()) {
            result.error = TranscriberError::failed("The transcription was cancelled.");
            return result;
        }
        if (!offset) offset = buffer->time;
        if (!decoder->feed(buffer->samples.data(), buffer->samples.size(), error)) {
            result.error = TranscriberError::failed(error);
            return result;
        }
    }
    if (!ok) {
        result.error = fromMedia(mediaError);
        return result;
    }
    if (auto tail = reader->flush()) decoder->feed(tail->samples.data(), tail->samples.size(), error);
    if (!decoder->end(error)) {
        result.error = TranscriberError::failed(error);
        return result;
    }
    // The whole take written at once: a join between phrases weighs like a
    // pause of its length inside one.
    std::vector<LiveFinal> bare;
    std::vector<double> pauses;
    for (const auto& p : phrases) {
        bare.push_back(finalOf(p, offset.value_or(0)));
        pauses.push_back(p.pauseAfter);
    }
    WrittenWords written;
    written.setBreakScore(breakScore(*decoder));
    result.transcript = transcript(written.take(bare, pauses), locale, reader->duration());
    return result;
}

void SphinxTranscriber::setVocabulary(std::function<std::vector<std::string>()> entries) {
    auto& v = Vocabulary::shared();
    std::lock_guard<std::mutex> lock(v.mutex);
    v.entries = std::move(entries);
}

std::vector<std::string> SphinxTranscriber::vocabularyWords(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        std::string word;
        auto flush = [&] {
            // Tokens the decoder would read as a filler or a variant mark
            // ("<s>", "[NOISE]", "word(2)") or that no one dictates as one word.
            const bool usable = !word.empty() && word.size() <= 40 && SphinxDecoder::cleanToken(word) == word;
            if (usable && seen.insert(word).second) out.push_back(word);
            word.clear();
        };
        for (char c : entry) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                flush();
            else
                word += c;
        }
        flush();
    }
    return out;
}

void SphinxTranscriber::refreshVocabulary() {
    auto& v = Vocabulary::shared();
    std::function<std::vector<std::string>()> source;
    {
        std::lock_guard<std::mutex> lock(v.mutex);
        source = v.entries;
    }
    auto words = vocabularyWords(source ? source() : std::vector<std::string>{});
    std::lock_guard<std::mutex> lock(v.mutex);
    const bool other = words != v.wanted;
    v.wanted = std::move(words);
    v.waiting.clear();
    for (const auto& word : v.wanted)
        if (!v.phones.count(word)) v.waiting.push_back(word);
    v.publish();
    // Nothing new: the decoders have what they need already.
    if (!other && v.waiting.empty()) return;
    if (v.working) {
        v.changed = true;
        return;
    }
    v.working = true;
    std::thread([&v] { v.work(); }).detach();
}

void SphinxTranscriber::awaitVocabulary() {
    auto& v = Vocabulary::shared();
    std::unique_lock<std::mutex> lock(v.mutex);
    v.settled.wait(lock, [&v] { return !v.working; });
}

void SphinxTranscriber::setPronouncer(std::function<std::vector<std::string>(const std::string&)> pronounce) {
    auto& v = Vocabulary::shared();
    std::lock_guard<std::mutex> lock(v.mutex);
    v.pronounce = std::move(pronounce);
    v.phones.clear();
    ++v.generation;
}

std::optional<TranscriberError> SphinxTranscriber::module(const std::string& locale) {
    auto model = SphinxModel::forLocale(locale);
    if (!model) return TranscriberError::unsupportedLocale(locale);
    std::string error;
    refreshVocabulary();
    if (!SphinxDecoder::make(*model, error)) return TranscriberError::failed(error);
    return std::nullopt;
}

void SphinxTranscriber::prepare(std::optional<std::string> locale) {
    const auto model = SphinxModel::forLocale(Transcribers::resolveLocale(locale, supportedLocales()));
    if (!model) return;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    const auto ahead = SphinxDecoder::prepareAhead(*model, error);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (ahead == SphinxDecoder::Ahead::loaded)
        Log::write("speech: " + model->locale + " ready ahead of the first take (" + std::to_string(ms.count()) + "ms)");
    else if (ahead == SphinxDecoder::Ahead::failed)
        Log::write("speech: " + model->locale + " not loaded ahead of the first take: " + error);
}

void SphinxTranscriber::beforeHearingAgain(std::function<void()> hook) {
    auto& h = HearingAgainHook::shared();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.before = std::move(hook);
}

std::shared_ptr<LiveBackend> SphinxTranscriber::liveBackend() { return std::make_shared<SphinxLiveBackend>(); }

std::shared_ptr<LiveTranscript> SphinxTranscriber::live(std::optional<std::string> locale,
                                                        std::function<void(double)> onStart) {
    return LiveTranscript::make(std::move(locale), LiveFeed::defaultLimit, std::move(onStart), liveBackend());
}

}  // namespace lumra
