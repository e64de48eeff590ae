#include "platform/media/SphinxDecoder.h"

#include <pocketsphinx.h>
#include <pocketsphinx/ps_search.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <type_traits>

#include "platform/store/Files.h"

namespace lumra {

namespace {

// A plain string, not a path object: a transcription still running while the
// program exits asks for the models after namespace-scope objects are gone.
constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";

// A loaded decoder and the extra words it has learned.
struct Loaded {
    ps_decoder_t* ps = nullptr;
    std::set<std::string> extra;  // "word|phones|phones"
    int wordModels = 0;           // models of extra words added to its language model
};

// Loaded decoders are kept for the next transcription: loading the model
// costs more than half a second, decoding a short take less than that.
struct Pool {
    std::mutex mutex;
    std::condition_variable given;
    std::deque<std::pair<std::string, Loaded>> idle;  // keyed by acoustic model path and tuning
    std::set<std::string> preparing;                  // keys whose decoder is being made ahead of a take
    std::set<std::string> made;                       // keys of which a decoder was ever made (or begun)
    int loads = 0;                                    // decoders made or begun, all keys
    static constexpr std::size_t limit = 2;
    static Pool& shared() {
        static Pool* pool = new Pool;  // never destroyed: decoders may return during exit
        return *pool;
    }
    // A decoder being made ahead is waited for rather than made a second
    // time beside it, which would take as long and twice the CPU.
    std::optional<Loaded> take(const std::string& key, bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            for (auto it = idle.begin(); it != idle.end(); ++it)
                if (it->first == key) {
                    Loaded l = std::move(it->second);
                    idle.erase(it);
                    return l;
                }
            if (!wait || !preparing.count(key)) return std::nullopt;
            given.wait(lock);
        }
    }
    void give(const std::string& key, Loaded loaded) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (idle.size() >= limit) {
                ps_free(idle.front().second.ps);
                idle.pop_front();
            }
            idle.emplace_back(key, std::move(loaded));
        }
        given.notify_all();
    }
    void loading(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex);
        made.insert(key);
        ++loads;
    }
    // Whether this call is the one to make the key's decoder ahead: none is
    // kept now (or, with once, none was ever made or begun) and none is on
    // its way.
    bool startPreparing(const std::string& key, bool once) {
        // The process's exit waits for a load under way: the library's log
        // file and the exit's teardown must not meet halfway through it.
        static std::once_flag waitAtExit;
        std::call_once(waitAtExit, [] { std::atexit([] { Pool::shared().awaitPreparing(); }); });
        std::lock_guard<std::mutex> lock(mutex);
        if (preparing.count(key) || (once && made.count(key))) return false;
        for (const auto& [k, loaded] : idle)
            if (k == key) return false;
        preparing.insert(key);
        return true;
    }
    void awaitPreparing() {
        std::unique_lock<std::mutex> lock(mutex);
        given.wait(lock, [this] { return preparing.empty(); });
    }
    void endPreparing(const std::string& key) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            preparing.erase(key);
        }
        given.notify_all();
    }
};

struct ExtraWords {
    std::mutex mutex;
    std::vector<SphinxDecoder::ExtraWord> words;
    static ExtraWords& shared() {
        static ExtraWords* extra = new ExtraWords;
        return *extra;
    }
    std::vector<SphinxDecoder::ExtraWord> current() {
        std::lock_guard<std::mutex> lock(mutex);
        return words;
    }
};

// The search over the decoder's model and the dictionary's words.
constexpr const char* kWordsSearch = "lumra-words";

std::string extraKey(const SphinxDecoder::ExtraWord& w) {
    std::string key = w.word;
    for (const auto& p : w.pronunciations) key += "|" + p;
    return key;
}

ngram_model_t* languageModel(ps_decoder_t* ps) {
    // The model given with -lm is the decoder's default search, "_default".
    // Asked by name: the library's ps_get_search leaks its table iterator.
    if (auto* lm = ps_get_lm(ps, "_default")) return lm;
    const char* search = ps_get_search(ps);
    return search ? ps_get_lm(ps, search) : nullptr;
}

// A unigram model of the given words, each as likely as the decoder should
// find it, weighted as the decoder weighs its own model. It is read from a
// private temporary file: the library reads models only from files.
ngram_model_t* wordsModel(ps_decoder_t* ps, const std::vector<std::pair<std::string, std::string>>& words,
                          float each) {
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "lumra-words-XXXXXX").string();
    if (ec) path = "/tmp/lumra-words-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    std::string arpa = "\\data\\\nngram 1=" + std::to_string(words.size() + 2) + "\n\n\\1-grams:\n";
    char line[64];
    std::snprintf(line, sizeof line, "%.4f", std::log10(static_cast<double>(each)));
    arpa += "-99.0000 <s>\n-99.0000 </s>\n";
    for (const auto& w : words) arpa += std::string(line) + " " + w.first + "\n";
    arpa += "\n\\end\\\n";
    bool written = Files::writeAll(fd, arpa);
    written = ::close(fd) == 0 && written;
    ngram_model_t* model =
        written ? ngram_model_read(ps_get_config(ps), path.c_str(), NGRAM_ARPA, ps_get_logmath(ps)) : nullptr;
    ::unlink(path.c_str());
    if (model) {
        cmd_ln_t* config = ps_get_config(ps);
        ngram_model_apply_weights(model, static_cast<float32>(cmd_ln_float32_r(config, "-lw")),
                                  static_cast<float32>(cmd_ln_float32_r(config, "-wip")));
    }
    return model;
}

// Every model of the set asked at once: a word's likelihood is the sum of
// what each gives it.
void interpolate(ngram_model_t* set) {
    std::vector<std::string> names;
    std::vector<float32> values;
    for (auto* it = ngram_model_set_iter(set); it; it = ngram_model_set_iter_next(it)) {
        const char* name = nullptr;
        ngram_model_set_iter_model(it, &name);
        names.emplace_back(name ? name : "");
        values.push_back(1.0f);
    }
    std::vector<const char*> raw;
    for (const auto& n : names) raw.push_back(n.c_str());
    ngram_model_set_interp(set, raw.data(), values.data());
}

// A word the model file and the dictionary can hold as one token: no blank,
// no control character, no variant mark of its own.
bool plainToken(const std::string& word) {
    if (word.empty() || word.back() == ')') return false;
    return std::none_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// Teaches the decoder the extra words it lacks, at most `most` of them.
// False when it knows a word that is no longer wanted (the library cannot
// forget one): the caller loads a fresh decoder then.
bool learn(Loaded& loaded, const std::vector<SphinxDecoder::ExtraWord>& words,
           std::size_t most = std::numeric_limits<std::size_t>::max()) {
    std::set<std::string> wanted;
    for (const auto& w : words) wanted.insert(extraKey(w));
    for (const auto& k : loaded.extra)
        if (!wanted.count(k)) return false;
    // Words the recognizer already holds in lower case are written by the
    // dictionary's spelling rules: it says them already. The others are
    // learned with every way they are said ("word", "word(2)", …), each
    // pronunciation as likely as the word.
    std::vector<std::pair<std::string, std::string>> entries;  // dictionary token, phones
    std::vector<const SphinxDecoder::ExtraWord*> taken;
    for (const auto& w : words) {
        if (taken.size() >= most) break;  // the rest another time
        if (loaded.extra.count(extraKey(w)) || !plainToken(w.word)) continue;
        std::string lower = w.word;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char* known = ps_lookup_word(loaded.ps, w.word.c_str());
        if (!known) known = ps_lookup_word(loaded.ps, lower.c_str());
        if (known) {
            ckd_free(known);
            loaded.extra.insert(extraKey(w));
            continue;
        }
        std::size_t n = 0;
        for (const auto& phones : w.pronunciations) {
            if (phones.empty()) continue;
            entries.emplace_back(n == 0 ? w.word : w.word + "(" + std::to_string(n + 1) + ")", phones);
            ++n;
        }
        if (n) taken.push_back(&w);
    }
    if (entries.empty()) return true;
    // The words go into a small model of their own, interpolated with the
    // decoder's: the library's own way of adding a word to its big model
    // writes past the end of that model's table.
    ngram_model_t* lm = languageModel(loaded.ps);
    ngram_model_t* words_lm = lm ? wordsModel(loaded.ps, entries, SphinxDecoder::extraWordWeight) : nullptr;
    const std::string name = "lumra-words-" + std::to_string(loaded.wordModels + 1);
    if (!words_lm || !ngram_model_set_add(lm, words_lm, name.c_str(), 1.0f, TRUE)) {
        if (words_lm) ngram_model_free(words_lm);
        return true;  // the recognizer goes on with its own words
    }
    ++loaded.wordModels;
    // While the dictionary learns them, only the words' model is asked, so
    // the big one is never extended.
    ngram_model_set_select(lm, name.c_str());
    for (const auto& [token, phones] : entries) ps_add_word(loaded.ps, token.c_str(), phones.c_str(), FALSE);
    for (const auto* w : taken) loaded.extra.insert(extraKey(*w));
    interpolate(lm);
    // A search built anew over the dictionary and all the models (the one
    // in use is never replaced under the decoder).
    ps_set_search(loaded.ps, "_default");
    if (ps_set_lm(loaded.ps, kWordsSearch, lm) < 0 || ps_set_search(loaded.ps, kWordsSearch) < 0)
        ps_set_search(loaded.ps, "_default");
    return true;
}

// New words a decoder learns on a take's way, about a third of a second's
// work; a longer list is learned by decoders made off it (prepare()).
constexpr std::size_t kLearnOnTheWay = 500;

constexpr int kFrame = 160;              // 10 ms at 16 kHz, the decoder's frame
constexpr int kSpeechMargin = 10;        // frames around heard speech in a phrase's cepstral mean
constexpr int kSpeechForMean = 10;       // frames of them a mean of its own needs, with no earlier one
// A held phrase's mean leans on the one the take's earlier phrases left as
// if that were this many frames of its speech: a phrase with few speech
// frames keeps near it, a long one comes to its own.
constexpr double kPriorFrames = 100;
constexpr int kCloseAfterSilence = 35;   // frames of silence that end a phrase: about a pause between sentences
constexpr int kQuietUtterance = 500;     // an utterance without speech is recycled after this
constexpr int kLongUtterance = 2000;     // past this a shorter pause ends the phrase
constexpr int kShortPause = 15;
constexpr int kMaxUtterance = 4000;      // hard limit, so memory and latency stay bounded
// Where phrases are held only briefly (live), an utterance keeps no more
// than its last 0.5 to 1 s of quiet before its first speech: the search
// never hears a long silence, and the phrase after one is held and decoded
// whole as the phrase after a short pause is.
constexpr int kQuietLead = 50;           // frames
constexpr int kFloorWindow = 300;        // frames the noise floor is estimated over
constexpr float kSpeechAboveFloor = 10.0f;
constexpr float kSpeechAbsolute = -65.0f;
// A phrase decoded as it came, for want of time to hold it, is handed on to
// be decoded again whole once a pause closes it, as a held one is, if it is
// no longer than this: its words were heard under a mean still on its way
// from the last phrase's to its own. Longer ones keep their streamed words.
constexpr int kHearAgainUpTo = 1000;     // frames
// A phrase this short may be a one-word answer: it is decoded a second time
// with a much higher word insertion penalty, and a shorter answer from that
// pass is kept. The two passes' scores are not weighed against each other:
// the score the search reports is its best path through the word lattice,
// rescored with the pass's own penalty, so the same words score apart by tens
// of nats between the passes; on recorded and synthesized short takes the
// shorter answer was right or no worse in every case that changed.
constexpr int kShortSpeech = 130;        // frames of speech at most
constexpr int kShortBuffer = 400;        // frames kept for the second pass
constexpr float kShortWip = 1e-6f;       // times the usual insertion probability

}  // namespace

std::vector<SphinxModel> SphinxModel::installed() {
    std::vector<SphinxModel> models;
    const std::filesystem::path root = kModelRoot;
    SphinxModel en{"en_US", root / "en-us" / "en-us", root / "en-us" / "en-us.lm.bin",
                   root / "en-us" / "cmudict-en-us.dict"};
    std::error_code ec;
    if (std::filesystem::exists(en.acoustic / "mdef", ec) && std::filesystem::exists(en.languageModel, ec) &&
        std::filesystem::exists(en.dictionary, ec))
        models.push_back(en);
    return models;
}

std::optional<SphinxModel> SphinxModel::forLocale(const std::string& locale) {
    std::string canonical = locale;
    std::replace(canonical.begin(), canonical.end(), '-', '_');
    for (auto& m : installed())
        if (m.locale == canonical) return m;
    return std::nullopt;
}

std::string SphinxPhrase::text() const {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w.text;
    }
    return out;
}

std::string SphinxDecoder::cleanToken(const std::string& token) {
    if (token.empty()) return {};
    // Fillers and markers: <s>, </s>, <sil>, [NOISE], [SPEECH], ++UH++, (NULL).
    const char c = token.front();
    if (c == '<' || c == '[' || c == '+' || c == '(') return {};
    std::string word = token;
    // Alternate pronunciations are marked "word(2)".
    if (word.back() == ')') {
        const auto open = word.rfind('(');
        if (open != std::string::npos && open > 0 && open + 2 < word.size() &&
            std::all_of(word.begin() + static_cast<long>(open) + 1, word.end() - 1,
                        [](char ch) { return ch >= '0' && ch <= '9'; }))
            word.erase(open);
    }
    return word;
}

struct SphinxDecoder::Impl {
    std::string key;
    Loaded loaded;
    ps_decoder_t* ps = nullptr;
    PhraseHandler onPhrase;
    bool inUtterance = false;
    bool begun = false;
    std::int64_t fed = 0;          // samples given to the decoder since begin()
    std::int64_t uttStart = 0;     // sample at which the current utterance began
    int uttFrames = 0;
    bool uttHadSpeech = false;
    int silenceRun = 0;
    int speechFrames = 0;
    // The utterance's audio while it is held back from the decoder (it may
    // still close short enough to be decoded whole) or may be short enough
    // for a second pass; once it streams, it streams.
    std::vector<int16_t> uttAudio;
    int holdFrames = kMaxUtterance;
    bool streaming = false;
    std::vector<bool> uttSpeech;    // per frame of the utterance: the level detector's verdict
    std::vector<mfcc_t> uttMean;    // the cepstral mean a held utterance is decoded with, both passes
    int heardInTake = 0;            // utterances with speech since begin()
    std::vector<mfcc_t> startMean;  // the normaliser's mean as the utterance began: the earlier phrases'
    // The mean a streamed utterance's own stream ended with, for a take's
    // first phrase heard again (no earlier phrase of the take to lean on).
    std::vector<mfcc_t> streamedMean;
    std::vector<int16_t> partial;  // less than one frame, waiting for more
    std::deque<float> energies;
    float floor = -90.0f;
    int sinceFloor = 0;

    ~Impl() {
        if (!ps) return;
        if (inUtterance) ps_end_utt(ps);
        loaded.ps = ps;
        Pool::shared().give(key, std::move(loaded));
    }

    float updateFloor(float e) {
        energies.push_back(e);
        if (energies.size() > kFloorWindow) energies.pop_front();
        if (energies.size() < 30) {
            floor = *std::min_element(energies.begin(), energies.end());
        } else if (++sinceFloor >= 10) {
            sinceFloor = 0;
            std::vector<float> copy(energies.begin(), energies.end());
            auto nth = copy.begin() + static_cast<long>(copy.size() / 10);
            std::nth_element(copy.begin(), nth, copy.end());
            floor = *nth;
        }
        return floor;
    }

    bool startUtterance(std::string& error) {
        if (ps_start_utt(ps) < 0) {
            error = "the recognizer could not start an utterance";
            return false;
        }
        inUtterance = true;
        uttStart = fed;
        uttFrames = 0;
        uttHadSpeech = false;
        silenceRun = 0;
        speechFrames = 0;
        uttAudio.clear();
        uttSpeech.clear();
        uttMean.clear();
        streaming = false;
        streamedMean.clear();
        startMean.clear();
        if (feat_t* feat = ps_get_feat(ps); feat && feat->cmn_struct)
            startMean.assign(feat->cmn_struct->cmn_mean, feat->cmn_struct->cmn_mean + feat->cmn_struct->veclen);
        return true;
    }

    // The cepstral mean a held utterance is decoded with: the mean the take's
    // earlier phrases left, moved toward the mean of this one's speech (the
    // frames the level detector heard speech in, and a tenth of a second
    // around them) by how much speech it has. Over all of a short phrase the
    // mean is mostly the silence before and after the words, which the model
    // never heard its speech normalised by; over its speech alone, a word or
    // two is too little to tell the voice from what was said. Empty (the mean
    // of all its frames) for a take's first phrase with too little speech.
    // A take's first phrase heard again after it streamed: the mean its
    // stream ended with, which has heard it.
    std::vector<mfcc_t> meanFor(const std::vector<int16_t>& audio) {
        feat_t* feat = ps_get_feat(ps);
        cmn_t* cmn = feat ? feat->cmn_struct : nullptr;
        if (!cmn || feat->cmn == CMN_NONE) return {};
        const auto veclen = static_cast<std::size_t>(cmn->veclen);
        auto finite = [](const std::vector<mfcc_t>& m) {
            return std::all_of(m.begin(), m.end(), [](mfcc_t v) { return std::isfinite(static_cast<double>(v)); });
        };
        if (streamedMean.size() == veclen && finite(streamedMean)) return streamedMean;
        std::vector<double> sum;
        const int counted = sumOverSpeech(audio, sum);
        // The normaliser's mean before the take's first phrase is another
        // take's, maybe another voice's or room's: not leaned on.
        const bool prior = heardInTake > 0 && startMean.size() == veclen && finite(startMean);
        if (!prior && counted < kSpeechForMean) return {};
        const double weight = prior ? kPriorFrames : 0.0;
        std::vector<mfcc_t> mean(static_cast<std::size_t>(cmn->veclen));
        for (std::size_t c = 0; c < mean.size(); ++c) {
            const double own = c < sum.size() ? sum[c] : 0.0;
            const double earlier = prior ? static_cast<double>(startMean[c]) : 0.0;
            mean[c] = static_cast<mfcc_t>((weight * earlier + own) / (weight + counted));
        }
        return mean;
    }

    // A whole utterance at once with the given mean (none: the mean of all
    // its frames), which is then where the next phrase starts from.
    bool decodeWhole(const std::vector<int16_t>& audio, const std::vector<mfcc_t>& given) {
        feat_t* feat = ps_get_feat(ps);
        cmn_t* cmn = feat ? feat->cmn_struct : nullptr;
        std::vector<mfcc_t> before;
        if (cmn) before.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
        std::vector<mfcc_t> mean = given;
        if (cmn && feat->cmn != CMN_NONE) {
            // The live normaliser keeps the mean it is given for one whole
            // utterance; the batch one takes it over every frame.
            feat->cmn = mean.empty() ? CMN_BATCH : CMN_LIVE;
            if (!mean.empty()) cmn_live_set(cmn, mean.data());
        }
        const bool ok = ps_process_raw(ps, audio.data(), audio.size(), FALSE, TRUE) >= 0;
        if (cmn) {
            if (mean.empty()) {
                // Audio without a frame of energy has no mean: keep the last one.
                const bool finite = std::all_of(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen,
                                                [](mfcc_t v) { return std::isfinite(static_cast<double>(v)); });
                mean.assign(finite ? cmn->cmn_mean : before.data(), (finite ? cmn->cmn_mean : before.data()) + cmn->veclen);
            }
            cmn_live_set(cmn, mean.data());
        }
        return ok;
    }

    // The sum of the cepstra over the frames the level detector heard speech
    // in and kSpeechMargin frames around them; returns how many were summed.
    int sumOverSpeech(const std::vector<int16_t>& audio, std::vector<double>& sum) {
        sum.clear();
        fe_t* fe = ps_get_fe(ps);
        feat_t* feat = ps_get_feat(ps);
        if (!fe || !feat || audio.empty() || fe_get_output_size(fe) != feat->cmn_struct->veclen) return 0;
        const int ncep = fe_get_output_size(fe);
        int32 frames = 0;
        std::size_t left = audio.size();
        if (fe_process_frames(fe, nullptr, &left, nullptr, &frames, nullptr) < 0 || frames <= 0) return 0;
        // One frame more for the end of the utterance's last part frame.
        auto** cep = static_cast<mfcc_t**>(
            ckd_calloc_2d(static_cast<std::size_t>(frames) + 1, static_cast<std::size_t>(ncep), sizeof(mfcc_t)));
        const int16* samples = audio.data();
        left = audio.size();
        int32 got = frames;
        fe_start_utt(fe);
        if (fe_process_frames(fe, &samples, &left, cep, &got, nullptr) < 0) got = 0;
        int32 tail = 0;
        fe_end_utt(fe, cep[got], &tail);
        got += tail;
        sum.assign(static_cast<std::size_t>(ncep), 0.0);
        int counted = 0;
        const int heard = static_cast<int>(uttSpeech.size());
        for (int f = 0; f < got; ++f) {
            bool speech = false;
            for (int k = std::max(0, f - kSpeechMargin); k <= f + kSpeechMargin && k < heard && !speech; ++k)
                speech = uttSpeech[static_cast<std::size_t>(k)];
            if (!speech) continue;
            for (int c = 0; c < ncep; ++c) sum[static_cast<std::size_t>(c)] += static_cast<double>(cep[f][c]);
            ++counted;
        }
        ckd_free_2d(cep);
        return counted;
    }

    // The words of the utterance just ended, on the take's time line.
    std::vector<SphinxWord> words() {
        std::vector<SphinxWord> out;
        const double base = static_cast<double>(uttStart) / sampleRate;
        bool haveOrigin = false;
        int origin = 0;
        // The decoder numbers frames from its own start, not the utterance's:
        // the first segment marks the utterance's frame 0.
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            if (!haveOrigin) {
                origin = sf;
                haveOrigin = true;
            }
            const char* raw = ps_seg_word(seg);
            std::string word = cleanToken(raw ? raw : "");
            if (word.empty()) continue;
            SphinxWord w;
            w.start = base + (sf - origin) / 100.0;
            w.end = base + (ef + 1 - origin) / 100.0;
            w.text = std::move(word);
            out.push_back(std::move(w));
        }
        return out;
    }

    // The short phrase decoded again with a higher insertion penalty; its
    // words when they are fewer than the first answer's.
    std::optional<std::vector<SphinxWord>> shorter(const std::vector<SphinxWord>& first) {
        ngram_model_t* lm = languageModel(ps);
        if (!lm) return std::nullopt;
        // The search applied these to the model; the set's own record of them says 1.
        const auto weight = static_cast<float32>(cmd_ln_float32_r(ps_get_config(ps), "-lw"));
        const auto wip = static_cast<float32>(cmd_ln_float32_r(ps_get_config(ps), "-wip"));
        ngram_model_apply_weights(lm, weight, wip * kShortWip);
        std::optional<std::vector<SphinxWord>> out;
        if (ps_start_utt(ps) >= 0) {
            // A phrase that streamed is decoded whole this time: from the mean it left.
            if (uttMean.empty()) uttMean = meanFor(uttAudio);
            decodeWhole(uttAudio, uttMean);
            if (ps_end_utt(ps) >= 0) {
                auto second = words();
                if (second.size() < first.size() && !second.empty()) out = std::move(second);
            }
        }
        ngram_model_apply_weights(lm, weight, wip);
        return out;
    }

    // Between two words, the longest run of quiet frames from the middle of
    // the one to the middle of the next, kept near their edges.
    void measureSilences(std::vector<SphinxWord>& words) const {
        const double base = static_cast<double>(uttStart) / sampleRate;
        auto frameAt = [&](double t) {
            return std::clamp(static_cast<long>((t - base) * 100.0), 0L, static_cast<long>(uttSpeech.size()));
        };
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            const auto& a = words[i];
            const auto& b = words[i + 1];
            const long from = frameAt(std::max((a.start + a.end) / 2, a.end - 0.15));
            const long to = frameAt(std::min((b.start + b.end) / 2, b.start + 0.15));
            long run = 0, best = 0;
            for (long f = from; f < to; ++f) {
                run = uttSpeech[static_cast<std::size_t>(f)] ? 0 : run + 1;
                best = std::max(best, run);
            }
            words[i].silenceAfter = best / 100.0;
        }
    }

    // The normaliser's mean set as a whole decode with it leaves it.
    void settleMean(const std::vector<mfcc_t>& mean) {
        feat_t* feat = ps_get_feat(ps);
        cmn_t* cmn = feat ? feat->cmn_struct : nullptr;
        if (!cmn || feat->cmn == CMN_NONE || mean.size() != static_cast<std::size_t>(cmn->veclen)) return;
        feat->cmn = CMN_LIVE;
        cmn_live_set(cmn, mean.data());
    }

    // The words of the utterance decoded last, the short phrase's second
    // pass and the silences between them measured.
    std::vector<SphinxWord> phraseWords(bool secondPass) {
        auto heard = words();
        if (secondPass && heard.size() >= 2 && speechFrames <= kShortSpeech && uttFrames <= kShortBuffer &&
            !uttAudio.empty())
            if (auto second = shorter(heard)) heard = std::move(*second);
        measureSilences(heard);
        return heard;
    }

    bool closeUtterance(std::string& error, double pauseAfter) {
        if (!inUtterance) return true;
        inUtterance = false;
        // A streamed utterance a pause closed is handed on to be heard again
        // whole; the one the end closes keeps its words, wanted at once.
        const bool again = streaming && std::isfinite(pauseAfter) && uttHadSpeech && uttFrames <= kHearAgainUpTo &&
                           uttAudio.size() == static_cast<std::size_t>(uttFrames) * kFrame;
        const bool whole = !streaming && !uttAudio.empty() && uttHadSpeech;
        // A held utterance the level detector heard no speech in says nothing.
        if (whole) uttMean = meanFor(uttAudio);
        if (whole && !decodeWhole(uttAudio, uttMean)) {
            ps_end_utt(ps);
            error = "the recognizer could not take the audio";
            return false;
        }
        if (ps_end_utt(ps) < 0) {
            error = "the recognizer could not finish an utterance";
            return false;
        }
        std::shared_ptr<SphinxAgain> handed;
        if (again) {
            // The mean it is heard again with, which the next phrase starts
            // from as from a held one's: a take's first from the mean its own
            // stream ended with, a later one from the earlier phrases' moved
            // toward its speech's.
            feat_t* feat = ps_get_feat(ps);
            if (heardInTake == 0 && feat && feat->cmn_struct)
                streamedMean.assign(feat->cmn_struct->cmn_mean, feat->cmn_struct->cmn_mean + feat->cmn_struct->veclen);
            uttMean = meanFor(uttAudio);
            settleMean(uttMean);
            handed = std::make_shared<SphinxAgain>();
            handed->audio = uttAudio;
            handed->mean.assign(uttMean.begin(), uttMean.end());
            handed->speech = uttSpeech;
            handed->start = uttStart;
            handed->speechFrames = speechFrames;
            handed->pauseAfter = pauseAfter;
        }
        SphinxPhrase phrase;
        // Handed on, the short phrase's second pass is the other decoder's too.
        phrase.words = phraseWords(!again);
        phrase.again = std::move(handed);
        if (uttHadSpeech) ++heardInTake;
        if (!phrase.words.empty()) {
            phrase.pauseAfter = pauseAfter;
            phrase.start = phrase.words.front().start;
            phrase.end = phrase.words.back().end;
            if (onPhrase) onPhrase(phrase);
        }
        return true;
    }

    // Drops the held quiet before an utterance's first speech but its last
    // kQuietLead frames, once there are twice as many (nothing of it was
    // given to the decoder yet): the utterance starts that much later. A
    // hold longer than a quiet utterance lasts keeps it all: it is never
    // streamed, and a phrase decoded whole hears what it always heard.
    void shedQuiet() {
        if (holdFrames >= kQuietUtterance || uttHadSpeech || streaming || uttFrames < 2 * kQuietLead ||
            uttAudio.size() != static_cast<std::size_t>(uttFrames) * kFrame)
            return;
        const int drop = uttFrames - kQuietLead;
        uttAudio.erase(uttAudio.begin(), uttAudio.begin() + static_cast<long>(drop) * kFrame);
        uttSpeech.erase(uttSpeech.begin(), uttSpeech.begin() + drop);
        uttStart += static_cast<std::int64_t>(drop) * kFrame;
        uttFrames -= drop;
    }

    bool frame(const int16_t* samples, std::string& error) {
        shedQuiet();
        // An utterance streams only once it has speech to hear.
        if (!streaming && uttFrames >= holdFrames && uttHadSpeech) {
            // Too long to hold: what was held goes first, then the audio as it comes.
            if (!uttAudio.empty() && ps_process_raw(ps, uttAudio.data(), uttAudio.size(), FALSE, FALSE) < 0) {
                error = "the recognizer could not take the audio";
                return false;
            }
            streaming = true;
        }
        if (streaming && ps_process_raw(ps, samples, kFrame, FALSE, FALSE) < 0) {
            error = "the recognizer could not take the audio";
            return false;
        }
        fed += kFrame;
        ++uttFrames;
        if (!streaming || uttFrames <= std::max(kShortBuffer, kHearAgainUpTo))
            uttAudio.insert(uttAudio.end(), samples, samples + kFrame);
        else
            uttAudio.clear();
        double sum = 0;
        for (int i = 0; i < kFrame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        const float e = static_cast<float>(10.0 * std::log10(sum / kFrame / (32768.0 * 32768.0) + 1e-12));
        const float fl = updateFloor(e);
        const bool speech = e > fl + kSpeechAboveFloor && e > kSpeechAbsolute;
        uttSpeech.push_back(speech);
        if (speech) {
            ++speechFrames;
            uttHadSpeech = true;
            silenceRun = 0;
        } else {
            ++silenceRun;
        }
        // Phrases end only inside a pause, so no word is ever cut in two.
        const bool close = (silenceRun >= kCloseAfterSilence && (uttHadSpeech || uttFrames >= kQuietUtterance)) ||
                           (uttFrames >= kLongUtterance && silenceRun >= kShortPause) || uttFrames >= kMaxUtterance;
        if (close) {
            const bool cut = silenceRun < kShortPause || (silenceRun < kCloseAfterSilence && uttFrames >= kMaxUtterance);
            if (!closeUtterance(error, cut ? 0.0 : silenceRun / 100.0)) return false;
            if (!startUtterance(error)) return false;
        }
        return true;
    }
};

SphinxDecoder::SphinxDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SphinxDecoder::~SphinxDecoder() = default;

SphinxDecoder::Tuning SphinxDecoder::Tuning::app() {
    // Beam and per-frame limits keep decoding well under real time on one
    // core; the flat second pass adds little accuracy for its cost. Other
    // language weights, insertion penalties and beams did no better on
    // recorded readings (WordsBench --tune).
    return Tuning{{{"-maxhmmpf", "3000"}, {"-maxwpf", "10"}, {"-fwdflat", "no"}}};
}

std::string SphinxDecoder::Tuning::key() const {
    std::string k;
    for (const auto& [name, value] : options) k += " " + name + "=" + value;
    return k;
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::make(const SphinxModel& model, std::string& error) {
    return make(model, error, Tuning::app());
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::make(const SphinxModel& model, std::string& error,
                                                   const Tuning& tuning) {
    return make(model, error, tuning, true);
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::makeForHearingAgain(const SphinxModel& model, std::string& error) {
    return make(model, error, Tuning::app(), true, " hearing again");
}

// The pool's key of a decoder: its acoustic model, its tuning and what it is
// kept apart for.
static std::string poolKey(const SphinxModel& model, const SphinxDecoder::Tuning& tuning, const char* kept = "") {
    return model.acoustic.string() + tuning.key() + kept;
}

void SphinxDecoder::prepare(const SphinxModel& model) {
    const std::string key = poolKey(model, Tuning::app());
    // Only a decoder made afresh is waited for; one taken from the kept ones
    // to learn words leaves a take to make its own, as it would have.
    const bool fresh = Pool::shared().startPreparing(key, false);
    std::string error;
    make(model, error, Tuning::app(), false, "", fresh);  // kept for the next take
    if (fresh) Pool::shared().endPreparing(key);
}

int SphinxDecoder::loaded() {
    auto& pool = Pool::shared();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.loads;
}

SphinxDecoder::Ahead SphinxDecoder::prepareAhead(const SphinxModel& model, std::string& error) {
    const std::string key = poolKey(model, Tuning::app());
    if (!Pool::shared().startPreparing(key, true)) return Ahead::already;
    const bool ok = make(model, error, Tuning::app(), true, "", true) != nullptr;  // kept for the first take
    Pool::shared().endPreparing(key);
    return ok ? Ahead::loaded : Ahead::failed;
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::make(const SphinxModel& model, std::string& error,
                                                   const Tuning& tuning, bool onTheWay, const char* kept,
                                                   bool ahead) {
    auto impl = std::make_unique<Impl>();
    impl->key = poolKey(model, tuning, kept);
    const auto extra = ExtraWords::shared().current();
    const std::size_t most = onTheWay ? kLearnOnTheWay : std::numeric_limits<std::size_t>::max();
    if (auto kept = Pool::shared().take(impl->key, !ahead)) {
        if (learn(*kept, extra, most)) {
            impl->loaded = std::move(*kept);
            impl->ps = impl->loaded.ps;
        } else {
            ps_free(kept->ps);
        }
    }
    if (!impl->ps) {
        // Making a decoder sets the library's one process-wide log file (and
        // closes the last one): two made at once, the live and the file
        // transcriber's, would close the same file twice.
        static std::mutex making;
        std::lock_guard<std::mutex> lock(making);
        // Word times come from the decoder's own frames, so its silence
        // removal stays off whatever else is tuned.
        std::vector<std::string> args = {"-hmm",   model.acoustic.string(), "-lm",    model.languageModel.string(),
                                         "-dict",  model.dictionary.string(), "-logfn", "/dev/null",
                                         "-remove_silence", "no"};
        for (const auto& [name, value] : tuning.options) {
            args.push_back(name);
            args.push_back(value);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        Pool::shared().loading(impl->key);
        cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
        if (!config) {
            error = "the speech model configuration is invalid";
            return nullptr;
        }
        impl->ps = ps_init(config);
        cmd_ln_free_r(config);
        if (!impl->ps) {
            error = "the " + model.locale + " speech model could not be loaded";
            return nullptr;
        }
        impl->loaded.ps = impl->ps;
        learn(impl->loaded, extra, most);
    }
    return std::unique_ptr<SphinxDecoder>(new SphinxDecoder(std::move(impl)));
}

void SphinxDecoder::setExtraWords(std::vector<ExtraWord> words) {
    auto& extra = ExtraWords::shared();
    std::lock_guard<std::mutex> lock(extra.mutex);
    extra.words = std::move(words);
}

bool SphinxDecoder::knows(const std::string& word) const {
    char* known = ps_lookup_word(impl_->ps, word.c_str());
    if (!known) return false;
    ckd_free(known);
    return true;
}

double SphinxDecoder::sentenceBreak(const std::vector<std::string>& before, const std::string& after) const {
    ngram_model_t* lm = languageModel(impl_->ps);
    if (!lm || before.empty() || after.empty()) return 0;
    logmath_t* lmath = ps_get_logmath(impl_->ps);
    const char* w1 = before.back().c_str();
    const char* w2 = before.size() > 1 ? before[before.size() - 2].c_str() : "<s>";
    // Raw probabilities: the decoder's weights stay out of it.
    const int32 stop = ngram_probv(lm, "</s>", w1, w2, nullptr);
    const int32 start = ngram_probv(lm, after.c_str(), "<s>", nullptr);
    const int32 go = ngram_probv(lm, after.c_str(), w1, w2, nullptr);
    return logmath_log_to_log10(lmath, stop + start - go);
}

bool SphinxDecoder::begin(PhraseHandler onPhrase, std::string& error) {
    Impl& d = *impl_;
    if (d.begun) {
        error = "the recognizer was already started";
        return false;
    }
    d.begun = true;
    d.onPhrase = std::move(onPhrase);
    d.fed = 0;
    d.heardInTake = 0;
    return d.startUtterance(error);
}

bool SphinxDecoder::feed(const float* samples, std::size_t count, std::string& error) {
    Impl& d = *impl_;
    if (!d.inUtterance) {
        error = "the recognizer is not listening";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        float v = samples[i];
        if (!std::isfinite(v)) v = 0;
        v = std::clamp(v, -1.0f, 1.0f);
        d.partial.push_back(static_cast<int16_t>(std::lrint(v * 32767.0f)));
        if (d.partial.size() == kFrame) {
            if (!d.frame(d.partial.data(), error)) return false;
            d.partial.clear();
        }
    }
    return true;
}

bool SphinxDecoder::end(std::string& error) {
    Impl& d = *impl_;
    if (!d.inUtterance) return true;
    if (!d.partial.empty()) {
        d.partial.resize(kFrame, 0);
        if (!d.frame(d.partial.data(), error)) return false;
        d.partial.clear();
    }
    return d.closeUtterance(error, std::numeric_limits<double>::infinity());
}

void SphinxDecoder::holdPhrases(double seconds) {
    impl_->holdFrames = static_cast<int>(std::clamp(seconds, 0.0, kMaxUtterance / 100.0) * 100.0);
}

double SphinxDecoder::fedSeconds() const { return static_cast<double>(impl_->fed) / sampleRate; }

std::optional<SphinxPhrase> SphinxDecoder::hearAgain(const SphinxAgain& phrase, std::string& error) {
    static_assert(std::is_same_v<mfcc_t, float>, "the handed mean is the normaliser's own");
    Impl& d = *impl_;
    if (d.inUtterance) {
        error = "the recognizer is listening";
        return std::nullopt;
    }
    d.uttStart = phrase.start;
    d.uttAudio = phrase.audio;
    d.uttSpeech = phrase.speech;
    d.uttMean.assign(phrase.mean.begin(), phrase.mean.end());
    d.speechFrames = phrase.speechFrames;
    d.uttFrames = static_cast<int>(phrase.audio.size() / kFrame);
    if (ps_start_utt(d.ps) < 0) {
        error = "the recognizer could not start an utterance";
        return std::nullopt;
    }
    if (!d.decodeWhole(d.uttAudio, d.uttMean)) {
        ps_end_utt(d.ps);
        error = "the recognizer could not take the audio";
        return std::nullopt;
    }
    if (ps_end_utt(d.ps) < 0) {
        error = "the recognizer could not finish an utterance";
        return std::nullopt;
    }
    SphinxPhrase out;
    out.words = d.phraseWords(true);
    out.pauseAfter = phrase.pauseAfter;
    if (!out.words.empty()) {
        out.start = out.words.front().start;
        out.end = out.words.back().end;
    }
    return out;
}

}  // namespace lumra
