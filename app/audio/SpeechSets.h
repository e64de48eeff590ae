#pragma once
// Development sets for the speech benchmarks, made on this machine from the
// human recordings of the test data and from synthesized voices:
//   - human voices: the recordings as they are and altered by sox (pitch down
//     and up, slower and faster), so one reader becomes several;
//   - synthesized voices: four flite voices (two accents, both sexes) and
//     one espeak-ng voice (which the recognizer hears worst), each sentence
//     rendered on its own so the pause after it is ours.
// librivox 0920 and 0930 are never used here: they stay the check.
// Every clip goes through the app's path as a take (48 kHz AAC in .m4a).

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/media/SphinxDecoder.h"
#include "platform/system/Process.h"

#include <pocketsphinx.h>
#include <pocketsphinx/ps_search.h>

namespace lumra::sets {

using Samples = std::vector<float>;  // 16 kHz mono
constexpr double kRate = 16000;

inline Samples read16k(const std::filesystem::path& path) {
    if (path.extension() == ".raw") {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        Samples out;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, bytes.data() + i, 2);
            out.push_back(static_cast<float>(v) / 32768.0f);
        }
        return out;
    }
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(kRate), error);
    Samples out;
    if (!reader) return out;
    bool ok = true;
    while (auto b = reader->next(ok, error)) out.insert(out.end(), b->samples.begin(), b->samples.end());
    if (auto tail = reader->flush()) out.insert(out.end(), tail->samples.begin(), tail->samples.end());
    return out;
}

inline bool writeWav(const std::filesystem::path& path, const Samples& s) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float v : s) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767))));
    return static_cast<bool>(out);
}

// Room noise far below speech, so silence is not digital zero.
inline Samples quiet(double seconds, uint32_t& seed) {
    Samples out(static_cast<std::size_t>(seconds * kRate));
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 4e-4f;
    }
    return out;
}

// The clip from its first to its last loud frame (within 35 dB of the loudest).
inline Samples trimmed(const Samples& s) {
    const std::size_t frame = 160;
    std::vector<double> e;
    for (std::size_t i = 0; i + frame <= s.size(); i += frame) {
        double sum = 0;
        for (std::size_t k = 0; k < frame; ++k) sum += s[i + k] * s[i + k];
        e.push_back(10 * std::log10(sum / frame + 1e-12));
    }
    if (e.empty()) return s;
    const double top = *std::max_element(e.begin(), e.end());
    std::size_t a = 0, b = e.size();
    while (a < e.size() && e[a] < top - 35) ++a;
    while (b > a && e[b - 1] < top - 35) --b;
    const std::size_t from = a > 3 ? (a - 3) * frame : 0;
    const std::size_t to = std::min(s.size(), (b + 3) * frame);
    return Samples(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
}

// A sox effect on a clip: "pitch -250", "tempo 1.1". Arguments are fixed
// strings of this file, passed without a shell. Repeatable mode seeds sox's
// dither the same way every time, so a set is the same audio on every run
// and two runs of a benchmark differ only by the code between them.
inline Samples soxed(const Samples& s, const std::vector<std::string>& effect, const std::filesystem::path& dir,
                     int& counter) {
    if (effect.empty()) return s;
    const auto in = dir / ("sox-in-" + std::to_string(counter) + ".wav");
    const auto out = dir / ("sox-out-" + std::to_string(counter++) + ".wav");
    writeWav(in, s);
    std::vector<std::string> argv = {"/usr/bin/sox", "-R", in.string(), out.string()};
    argv.insert(argv.end(), effect.begin(), effect.end());
    // Generous limits: a loaded machine must not turn a clip into silence.
    if (!media::SpeechSynthesizer::run(argv, 300)) {
        std::fprintf(stderr, "sets: sox failed on %s\n", in.c_str());
        return {};
    }
    return read16k(out);
}

// The flite voices' speaker, built with the app.
inline std::filesystem::path sayProgram() { return ProgramPaths::speaker(); }

// voice: "flite slt" (also rms, awb, kal16) or "espeak en-us+f2".
inline Samples spoken(const std::string& sentence, const std::string& voice, int rate,
                      const std::filesystem::path& dir, int& counter) {
    const auto out = dir / ("say-" + std::to_string(counter++) + ".wav");
    if (voice.rfind("flite ", 0) == 0) {
        if (!media::SpeechSynthesizer::run({sayProgram().string(), voice.substr(6), out.string(), sentence}, 300)) {
            std::fprintf(stderr, "sets: %s could not say \"%s\"\n", voice.c_str(), sentence.c_str());
            return {};
        }
    } else {
        media::SpeechSynthesizer::Options o;
        o.timeout = 300;
        if (!media::SpeechSynthesizer::render(sentence, voice.substr(voice.find(' ') + 1), rate, out, o)) {
            std::fprintf(stderr, "sets: %s could not say \"%s\"\n", voice.c_str(), sentence.c_str());
            return {};
        }
    }
    return trimmed(read16k(out));
}

// A take as the app writes it.
inline bool writeTake(const std::filesystem::path& path, const Samples& s) {
    Samples at48;
    at48.reserve(s.size() * 3);
    // Linear steps between samples: enough for the AAC path, no new spectrum.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float next = i + 1 < s.size() ? s[i + 1] : s[i];
        for (int k = 0; k < 3; ++k) at48.push_back(s[i] + (next - s[i]) * static_cast<float>(k) / 3.0f);
    }
    return testing::writeTake(path, at48);
}

// ---- words and scores ----

inline std::string lowered(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// Lower case without sentence marks, for the word error rate.
inline std::vector<std::string> bare(const std::string& text) {
    std::vector<std::string> out;
    for (auto w : split(text)) {
        while (!w.empty() && (w.back() == '.' || w.back() == '?' || w.back() == ',' || w.back() == '!')) w.pop_back();
        if (!w.empty()) out.push_back(lowered(w));
    }
    return out;
}

inline int edits(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<int> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[hyp.size()];
}

// ---- the sources ----

struct Human {
    std::string name;
    std::filesystem::path file;
    std::string text;  // what is said, lower case
};

// Human recordings this project may tune on (never librivox 0920/0930).
inline std::vector<Human> humans() {
    const auto d = testing::kSpeechData;
    const std::string lv = "librivox/sense_and_sensibility_01_austen_64kb-";
    return {
        {"goforward", d / "goforward.raw", "go forward ten meters"},
        {"0870", d / (lv + "0870.wav"),
         "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do "
         "for them"},
        {"0880", d / (lv + "0880.wav"), "he was not an ill disposed young man"},
        {"0890", d / (lv + "0890.wav"), "unless to be rather cold hearted and rather selfish is to be ill disposed"},
        {"cards1", d / "cards/001.wav", "ten of clubs"},
        {"cards2", d / "cards/002.wav", "four queen of clubs"},
        {"cards3", d / "cards/003.wav", "seven of clubs"},
        {"cards4", d / "cards/004.wav", "five five"},
        {"cards5", d / "cards/005.wav", "eight of spades four of clubs seven of hearts"},
    };
}

// The human voices: each recording as it is and altered.
inline const std::vector<std::pair<std::string, std::vector<std::string>>>& humanVoices() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> v = {
        {"human as recorded", {}},
        {"human lower", {"pitch", "-250"}},
        {"human higher", {"pitch", "300"}},
        {"human slower", {"tempo", "0.88"}},
        {"human faster", {"tempo", "1.12"}},
    };
    return v;
}

inline const std::vector<std::pair<std::string, int>>& synthVoices() {
    static const std::vector<std::pair<std::string, int>> v = {
        {"flite slt", 0}, {"flite rms", 0}, {"flite awb", 0}, {"flite kal16", 0}, {"espeak en-us+f2", 150}};
    return v;
}

struct TimedWord {
    double start = 0, end = 0;
    std::string text;
};

// Word times of a human recording by forced alignment: the known words as a
// grammar, decoded with the model's own settings. The times so do not depend
// on how the app's recognizer is tuned, or on what it has learned, and a set
// stays the same audio while the code under measure changes. Empty when the
// recording cannot be aligned to the text.
inline std::vector<TimedWord> aligned(const Samples& s, const std::string& text) {
    struct Aligner {
        ps_decoder_t* ps = nullptr;
        Aligner() {
            const auto model = SphinxModel::forLocale("en_US");
            if (!model) return;
            cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model->acoustic.c_str(), "-dict",
                                           model->dictionary.c_str(), "-logfn", "/dev/null", "-remove_silence", "no",
                                           nullptr);
            if (config) ps = ps_init(config);
            cmd_ln_free_r(config);
        }
        ~Aligner() {
            if (ps) ps_free(ps);
        }
    };
    static Aligner aligner;
    ps_decoder_t* ps = aligner.ps;
    if (!ps) return {};
    const std::string grammar = "#JSGF V1.0;\ngrammar said;\npublic <said> = " + text + " ;\n";
    if (ps_set_jsgf_string(ps, "said", grammar.c_str()) < 0 || ps_set_search(ps, "said") < 0) return {};
    std::vector<int16_t> pcm(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lrint(std::clamp(s[i], -1.0f, 1.0f) * 32767));
    if (ps_start_utt(ps) < 0) return {};
    ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(ps);
    int32 score = 0;
    if (!ps_get_hyp(ps, &score)) return {};
    std::vector<TimedWord> out;
    bool haveOrigin = false;
    int origin = 0;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        if (!haveOrigin) origin = sf, haveOrigin = true;
        const auto word = SphinxDecoder::cleanToken(ps_seg_word(seg) ? ps_seg_word(seg) : "");
        if (!word.empty()) out.push_back({(sf - origin) / 100.0, (ef + 1 - origin) / 100.0, word});
    }
    std::vector<std::string> said;
    for (const auto& w : out) said.push_back(w.text);
    if (said != split(text)) return {};
    return out;
}

inline Samples cut(const Samples& s, double from, double to) {
    const auto a = static_cast<std::size_t>(std::max(0.0, from) * kRate);
    const auto b = std::min(s.size(), static_cast<std::size_t>(to * kRate));
    if (a >= b) return {};
    return Samples(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
}

// ---- running the app's transcriber ----

struct Heard {
    std::string text;
    std::vector<Transcript::Word> words;
    double seconds = 0, spent = 0;
    bool fileInstead = false;  // live: the app would not use the live words, so the file's are here
};

inline Heard transcribeTake(SphinxTranscriber& engine, const std::filesystem::path& take) {
    Heard h;
    auto t = std::chrono::steady_clock::now();
    auto result = engine.transcribe(take, "en_US");
    h.spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    h.seconds = MediaInfo::audioDuration(take).value_or(0);
    if (result.transcript) {
        h.text = result.transcript->text;
        h.words = result.transcript->words;
    }
    return h;
}

// Hands every buffer the reader has to the live transcript, as a take's
// microphone does; how many samples went in.
inline std::int64_t feedAll(LiveTranscript& live, AudioFileReader& reader) {
    std::int64_t appended = 0;
    bool ok = true;
    MediaError error;
    while (auto b = reader.next(ok, error)) {
        live.append(*b);
        appended += static_cast<std::int64_t>(b->samples.size());
    }
    return appended;
}

// The take through the live recognizer, fed the take's audio as a take
// feeds it while the user speaks: a phrase over two seconds is decoded as it
// comes rather than whole. The words it writes at the stop, or the file's
// where the app would not use them (audio missing from the feed). Fed faster
// than it is spoken, so a late answer never loses to the file here.
inline Heard transcribeLive(SphinxTranscriber& engine, const std::filesystem::path& take) {
    Heard h;
    h.seconds = MediaInfo::audioDuration(take).value_or(0);
    MediaError error;
    auto reader = AudioFileReader::open(take, PcmFormat::mono(48000), error);
    if (!reader) return h;
    auto live = engine.live(std::string("en_US"), nullptr);
    auto t = std::chrono::steady_clock::now();
    live->start();
    auto result = live->finish(feedAll(*live, *reader))->wait(600);
    h.spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (!result || !*result || !(*result)->verdict().isUse()) {
        Heard file = transcribeTake(engine, take);
        file.fileInstead = true;
        return file;
    }
    if ((*result)->transcript) {
        h.text = (*result)->transcript->text;
        h.words = (*result)->transcript->words;
    }
    return h;
}

// The take fed as it is spoken (at `scale` times its pace), with the stop
// pressed `delay` seconds after its last words (the last 10 ms the level
// detector would call speech), silence of the room's level after the
// recording's own end. The words the stop writes, how long the stop waited
// for them, and the process's processor time while the take went on.
struct Paced {
    Heard heard;
    double stopWait = 0;  // finish() until the words were there
    double cpu = 0;       // processor seconds from the take's start until its words
    double wall = 0;      // seconds from the take's start until its words
};

inline Paced transcribePaced(SphinxTranscriber& engine, const std::filesystem::path& take, double delay,
                             double scale) {
    Paced p;
    MediaError error;
    auto reader = AudioFileReader::open(take, PcmFormat::mono(48000), error);
    if (!reader) return p;
    std::vector<AudioBuffer> buffers;
    bool ok = true;
    while (auto b = reader->next(ok, error)) buffers.push_back(std::move(*b));
    std::vector<float> all;
    for (const auto& b : buffers) all.insert(all.end(), b.samples.begin(), b.samples.end());
    // The level detector's reading: 10 ms frames against the tenth-quietest.
    std::vector<float> level;
    for (std::size_t i = 0; i + 480 <= all.size(); i += 480) {
        double sum = 0;
        for (std::size_t k = i; k < i + 480; ++k) sum += static_cast<double>(all[k]) * all[k];
        level.push_back(static_cast<float>(10.0 * std::log10(sum / 480 + 1e-12)));
    }
    if (level.empty()) return p;
    std::vector<float> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 10), sorted.end());
    const float floor = sorted[sorted.size() / 10];
    std::size_t last = 0;
    for (std::size_t f = 0; f < level.size(); ++f)
        if (level[f] > floor + 10 && level[f] > -65) last = f + 1;
    const double stopAt = static_cast<double>(last) / 100.0 + delay;
    p.heard.seconds = stopAt;
    auto live = engine.live(std::string("en_US"), nullptr);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    live->start();
    std::int64_t appended = 0;
    std::uint32_t noise = 12345;
    auto feed = [&](const AudioBuffer& b) {
        const double end = static_cast<double>(appended + static_cast<std::int64_t>(b.samples.size())) / 48000.0;
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(end / scale)));
        live->append(b);
        appended += static_cast<std::int64_t>(b.samples.size());
    };
    for (auto& b : buffers) {
        if (static_cast<double>(appended) / 48000.0 >= stopAt) break;
        b.time = static_cast<double>(appended) / 48000.0;
        feed(b);
    }
    const float quiet = static_cast<float>(std::pow(10.0, floor / 20.0));
    while (static_cast<double>(appended) / 48000.0 < stopAt) {
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.time = static_cast<double>(appended) / 48000.0;
        b.samples.resize(960);
        for (auto& v : b.samples) {
            noise = noise * 1664525u + 1013904223u;
            v = quiet * (static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f);
        }
        feed(b);
    }
    const auto pressed = std::chrono::steady_clock::now();
    auto result = live->finish(appended)->wait(600);
    const auto done = std::chrono::steady_clock::now();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    p.cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    p.wall = std::chrono::duration<double>(done - t0).count();
    p.stopWait = std::chrono::duration<double>(done - pressed).count();
    if (!result || !*result || !(*result)->verdict().isUse()) {
        Heard file = transcribeTake(engine, take);
        file.fileInstead = true;
        file.seconds = stopAt;
        p.heard = file;
        return p;
    }
    if ((*result)->transcript) {
        p.heard.text = (*result)->transcript->text;
        p.heard.words = (*result)->transcript->words;
    }
    return p;
}

// Every processor, for a benchmark that runs a take at its own pace (the
// recognizer's threads spread as the app's do).
inline void anyCore() {
    cpu_set_t all;
    CPU_ZERO(&all);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < n && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &all);
    sched_setaffinity(0, sizeof all, &all);
}

// One core, the first unless LUMRA_BENCH_CPU names another (to run several at once).
inline void oneCore() {
    const char* cpu = std::getenv("LUMRA_BENCH_CPU");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu ? std::atoi(cpu) : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// What every speech benchmark does first: one core, lines out as they come,
// and the model there. False (having said why) when it cannot run;
// `verbose` is whether "--verbose" was asked for.
inline bool benchStart(int argc, char** argv, bool& verbose) {
    oneCore();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!SphinxModel::forLocale("en_US")) {
        std::puts("no en_US model installed");
        return false;
    }
    verbose = argc > 1 && std::string(argv[1]) == "--verbose";
    return true;
}

// ---- the sets ----

struct Item {
    std::filesystem::path take;
    std::string reference;        // as written: capitals and marks
    std::string voice;
    std::vector<double> joins;    // messages: the middle of each pause between sentences
    std::vector<char> marks;      // messages: the mark each sentence ends with
    std::string word;             // names: the dictionary word said
};

class Maker {
public:
    explicit Maker(std::filesystem::path dir) : dir_(std::move(dir)) {}
    const std::filesystem::path& dir() const { return dir_; }

    Samples human(const Human& h, std::size_t voice) {
        const auto key = h.name + "/" + std::to_string(voice);
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        Samples s = soxed(read16k(h.file), humanVoices()[voice].second, dir_, counter_);
        return cache_[key] = s;
    }
    Samples synth(const std::string& sentence, std::size_t voice) {
        const auto& [name, rate] = synthVoices()[voice % synthVoices().size()];
        return spoken(sentence, name, rate, dir_, counter_);
    }
    std::filesystem::path take(const Samples& s) {
        auto path = dir_ / ("take-" + std::to_string(counter_++) + ".m4a");
        return writeTake(path, s) ? path : std::filesystem::path{};
    }
    Samples silence(double seconds) { return quiet(seconds, seed_); }
    std::vector<TimedWord> aligned(const Human& h, std::size_t voice) {
        const auto key = h.name + "/" + std::to_string(voice);
        auto it = words_.find(key);
        if (it != words_.end()) return it->second;
        return words_[key] = sets::aligned(human(h, voice), h.text);
    }

private:
    std::filesystem::path dir_;
    int counter_ = 0;
    uint32_t seed_ = 7;
    std::map<std::string, Samples> cache_;
    std::map<std::string, std::vector<TimedWord>> words_;
};

inline std::string sentenceCased(const std::string& words, char mark) {
    std::string s = words;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    // "I" alone and in contractions.
    std::string out;
    for (auto& w : split(s)) {
        if (w == "i" || w.rfind("i'", 0) == 0) w[0] = 'I';
        out += (out.empty() ? "" : " ") + w;
    }
    return out + mark;
}

// Sixty short takes: words and two-word pieces cut from the human readings
// in five voices, and everyday replies in four synthesized voices.
inline std::vector<Item> shortSet(Maker& m) {
    std::vector<Item> out;
    const std::vector<std::string> wanted = {
        "go forward", "ten meters", "john", "leisure", "consider", "power", "young man", "cold", "selfish",
        "rather", "clubs", "queen", "seven", "five", "eight", "spades", "hearts", "four", "disposed", "mister",
        "forward", "meters", "ten", "man", "young", "unless", "prudently", "hearted", "much", "seven of hearts", "five five", "cold hearted", "rather selfish", "ill disposed", "might", "there",
        "then", "of clubs", "power to", "go"};
    for (const auto& want : wanted) {
        if (out.size() >= 30) break;
        const auto parts = split(want);
        const std::size_t v = out.size() % humanVoices().size();
        for (const auto& h : humans()) {
            const Samples s = m.human(h, v);
            const auto words = m.aligned(h, v);
            bool done = false;
            for (std::size_t i = 0; i + parts.size() <= words.size() && !done; ++i) {
                bool match = true;
                for (std::size_t k = 0; k < parts.size(); ++k) match = match && words[i + k].text == parts[k];
                if (!match) continue;
                Samples clip = m.silence(0.4);
                Samples piece = cut(s, words[i].start - 0.02, words[i + parts.size() - 1].end + 0.03);
                clip.insert(clip.end(), piece.begin(), piece.end());
                Samples tail = m.silence(0.5);
                clip.insert(clip.end(), tail.begin(), tail.end());
                out.push_back({m.take(clip), sentenceCased(want, '.'), humanVoices()[v].first, {}, {}, {}});
                done = true;
            }
            if (done) break;
        }
    }
    const std::vector<std::string> replies = {"thanks", "yes", "no", "okay", "sure", "thank you", "sounds good",
                                              "hello", "good morning", "rocket", "a frog", "tomorrow", "coffee",
                                              "maybe later", "great"};
    for (std::size_t v = 0; v < 2; ++v)
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const std::size_t voice = (i + v * 2) % synthVoices().size();
            Samples clip = m.silence(0.4);
            Samples said = m.synth(replies[i], voice);
            clip.insert(clip.end(), said.begin(), said.end());
            Samples tail = m.silence(0.5);
            clip.insert(clip.end(), tail.begin(), tail.end());
            out.push_back({m.take(clip), sentenceCased(replies[i], '.'), synthVoices()[voice].first, {}, {}, {}});
        }
    return out;
}

struct Sentence {
    std::string words;  // lower case, as said
    char mark;
};

inline const std::vector<std::vector<Sentence>>& messages() {
    static const std::vector<std::vector<Sentence>> m = {
        {{"hi anna", '.'}, {"thanks for sending the slides", '.'}, {"can we meet on friday morning", '?'},
         {"i will bring the printed copies", '.'}},
        {{"the build failed again last night", '.'}, {"did you change the test settings", '?'},
         {"please check the log when you have time", '.'}},
        {{"sounds good to me", '.'}, {"what time should we leave", '?'}, {"i can drive if you like", '.'}},
        {{"remember to buy milk and bread", '.'}, {"call the dentist about the appointment", '.'},
         {"water the plants before the weekend", '.'}},
        {{"dear mister brown", '.'}, {"thank you for your letter of last week", '.'},
         {"we would be happy to visit your office in june", '.'}, {"is the second week convenient for you", '?'}},
        {{"i am running late", '.'}, {"the train is stuck outside the station", '.'},
         {"could you start the meeting without me", '?'}},
        {{"how was the trip", '?'}, {"we missed you at dinner", '.'}, {"the kids send their love", '.'}},
        {{"the report is almost finished", '.'}, {"where did you save the latest numbers", '?'},
         {"i need them for the summary", '.'}},
        {{"happy birthday", '.'}, {"i hope you have a wonderful day", '.'}, {"are you doing anything fun tonight", '?'}},
        {{"we should order more paper", '.'}, {"the printer is empty again", '.'},
         {"who is in charge of supplies this month", '?'}},
        {{"the meeting moved to three o'clock", '.'}, {"bring your laptop", '.'}, {"will you present the plan", '?'}},
        {{"i read your draft", '.'}, {"the second part is very clear", '.'}, {"why did you leave out the budget", '?'}},
    };
    return m;
}

// Words that leave a sentence hanging: a hesitation after them is too easy.
inline bool hesitationHost(const std::string& w) {
    static const std::vector<std::string> light = {"the", "a", "an", "to", "of", "and", "for", "on", "in",
                                                   "you", "we", "i", "is", "are", "my", "your", "can", "will"};
    return std::find(light.begin(), light.end(), w) != light.end();
}

inline Item joined(Maker& m, const std::vector<Samples>& pieces, const std::vector<Sentence>& sentences,
                   const std::vector<double>& pauses, const std::string& voice) {
    Item item;
    item.voice = voice;
    Samples s = m.silence(0.3);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        s.insert(s.end(), pieces[i].begin(), pieces[i].end());
        const double pause = i + 1 < pieces.size() ? pauses[i % pauses.size()] : 0.6;
        if (i + 1 < pieces.size()) item.joins.push_back(static_cast<double>(s.size()) / kRate + pause / 2);
        Samples gap = m.silence(pause);
        s.insert(s.end(), gap.begin(), gap.end());
        item.reference += (item.reference.empty() ? "" : " ") + sentenceCased(sentences[i].words, sentences[i].mark);
        item.marks.push_back(sentences[i].mark);
    }
    item.take = m.take(s);
    return item;
}

// Dictated messages with natural pauses (0.25 to 0.4 s), or with `pause`
// after every sentence when given, and a natural hesitation (0.22 to 0.36 s)
// inside every second synthesized sentence: the synthesized messages in two voices
// each, and the human readings joined in fives voices.
inline std::vector<Item> messageSet(Maker& m, std::optional<double> pause = std::nullopt) {
    const std::vector<double> natural = {0.3, 0.25, 0.4, 0.35, 0.28, 0.33};
    const std::vector<double> pauses = pause ? std::vector<double>{*pause} : natural;
    std::vector<Item> out;
    const auto& all = messages();
    for (std::size_t k = 0; k < all.size(); ++k)
        for (std::size_t v = 0; v < 2; ++v) {
            const std::size_t voice = (k + v * 2) % synthVoices().size();
            std::vector<Samples> pieces;
            for (std::size_t i = 0; i < all[k].size(); ++i) {
                const auto words = split(all[k][i].words);
                // Every second sentence of a message has a hesitation in the
                // middle, after a word a sentence could end on: a pause that
                // must not end it.
                std::size_t at = words.size() / 2;
                while (at + 1 < words.size() && hesitationHost(words[at - 1])) ++at;
                if (i % 2 == 1 && words.size() >= 4 && at + 1 < words.size()) {
                    std::string first, second;
                    for (std::size_t w = 0; w < words.size(); ++w) (w < at ? first : second) += words[w] + " ";
                    Samples piece = m.synth(first, voice);
                    Samples gap = m.silence(natural[(k + i) % natural.size()] * 0.9);
                    Samples rest = m.synth(second, voice);
                    piece.insert(piece.end(), gap.begin(), gap.end());
                    piece.insert(piece.end(), rest.begin(), rest.end());
                    pieces.push_back(piece);
                } else {
                    pieces.push_back(m.synth(all[k][i].words, voice));
                }
            }
            std::vector<double> shifted(pauses.begin() + static_cast<long>((k + v) % pauses.size()), pauses.end());
            shifted.insert(shifted.end(), pauses.begin(), pauses.begin() + static_cast<long>((k + v) % pauses.size()));
            out.push_back(joined(m, pieces, all[k], shifted, synthVoices()[voice].first));
        }
    const auto hs = humans();
    auto find = [&](const std::string& n) {
        return *std::find_if(hs.begin(), hs.end(), [&](const Human& h) { return h.name == n; });
    };
    const std::vector<std::vector<std::string>> orders = {
        {"0880", "goforward", "0890"}, {"goforward", "cards5", "0880"}, {"0870", "0880"},
        {"cards1", "0890", "goforward"}, {"0880", "cards3", "0870"}};
    for (std::size_t k = 0; k < orders.size(); ++k)
        for (std::size_t v = 0; v < humanVoices().size(); v += 2) {
            const std::size_t voice = (v + k) % humanVoices().size();
            std::vector<Samples> pieces;
            std::vector<Sentence> sentences;
            for (const auto& name : orders[k]) {
                const Human h = find(name);
                Samples s = m.human(h, voice);
                auto words = m.aligned(h, voice);
                if (words.empty()) continue;
                pieces.push_back(cut(s, words.front().start - 0.03, words.back().end + 0.05));
                sentences.push_back({h.text, '.'});
            }
            std::vector<double> shifted(pauses.begin() + static_cast<long>((k + v) % pauses.size()), pauses.end());
            shifted.insert(shifted.end(), pauses.begin(), pauses.begin() + static_cast<long>((k + v) % pauses.size()));
            out.push_back(joined(m, pieces, sentences, shifted, humanVoices()[voice].first));
        }
    return out;
}

inline const std::vector<std::string>& names() {
    static const std::vector<std::string> n = {
        "Lumra",  "Dashwood",   "Kubernetes", "Nginx",     "Grafana",    "Figma",   "Jira",    "Okta",
        "Kotlin", "Anthropic",  "Webpack",    "Terraform", "Ansible",    "PyTorch", "NumPy",   "Golang",
        "Redis",  "YAML",       "Saoirse",    "Aoife",     "TensorFlow", "WireGuard", "TypeScript", "GraphQL",
        "MongoDB", "Kibana",    "Huawei",     "Siobhan",   "Kafka",      "Zuckerberg"};
    return n;
}

inline const std::vector<std::string>& carriers() {
    static const std::vector<std::string> c = {
        "please send the report to X before lunch", "we talked about X in the meeting today",
        "X is working again after the update",     "i think X will be ready next week",
        "can you ask X about the numbers",         "the new version of X looks good"};
    return c;
}

// Each dictionary word in a carrier sentence, in three synthesized voices,
// one of them lowered by sox.
inline std::vector<Item> nameSet(Maker& m) {
    std::vector<Item> out;
    int counter = 1000;
    for (std::size_t i = 0; i < names().size(); ++i)
        for (std::size_t v = 0; v < 3; ++v) {
            std::string carrier = carriers()[(i + v) % carriers().size()];
            const auto x = carrier.find('X');
            std::string said = carrier.substr(0, x) + names()[i] + carrier.substr(x + 1);
            const std::size_t voice = (i + v) % synthVoices().size();
            Samples s = m.synth(said, voice);
            std::string voiceName = synthVoices()[voice].first;
            if (v == 2) {
                s = soxed(s, {"pitch", "-200", "tempo", "0.95"}, m.dir(), counter);
                voiceName += " lowered";
            }
            Samples clip = m.silence(0.3);
            clip.insert(clip.end(), s.begin(), s.end());
            Samples tail = m.silence(0.6);
            clip.insert(clip.end(), tail.begin(), tail.end());
            Item item{m.take(clip), sentenceCased(said, '.'), voiceName, {}, {}, names()[i]};
            out.push_back(item);
        }
    return out;
}

// Whether the dictionary word stands in the text as the dictionary writes it
// (marks around it ignored). `folded`: ignoring capitals, as the dictionary's
// spelling rule then writes it.
inline bool writesWord(const std::string& text, const std::string& word, bool folded) {
    for (auto w : split(text)) {
        while (!w.empty() && (w.back() == '.' || w.back() == '?' || w.back() == ',' || w.back() == '!')) w.pop_back();
        if (folded ? lowered(w) == lowered(word) : w == word) return true;
    }
    return false;
}

// The sentence ends of a message take: found (right mark, capital after) and
// put inside a sentence.
struct Ends {
    int found = 0, wanted = 0, inside = 0, marks = 0;
};

inline Ends ends(const Item& item, const std::vector<Transcript::Word>& words) {
    Ends e;
    e.wanted = static_cast<int>(item.joins.size()) + 1;
    std::vector<bool> atEnd(words.size(), false);
    for (std::size_t j = 0; j < item.joins.size(); ++j) {
        // The last word before the middle of the pause.
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < words.size(); ++i)
            if ((words[i].start + words[i].end) / 2 < item.joins[j]) last = i;
        if (!last) continue;
        atEnd[*last] = true;
        const std::string& w = words[*last].text;
        const bool next = *last + 1 < words.size() && !words[*last + 1].text.empty() &&
                          words[*last + 1].text[0] >= 'A' && words[*last + 1].text[0] <= 'Z';
        if (!w.empty() && w.back() == item.marks[j] && next) ++e.found;
    }
    if (!words.empty()) {
        atEnd.back() = true;
        if (words.back().text.back() == item.marks.back()) ++e.found;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const char c = words[i].text.empty() ? ' ' : words[i].text.back();
        if (c != '.' && c != '?') continue;
        ++e.marks;
        if (!atEnd[i]) ++e.inside;
    }
    return e;
}

}  // namespace lumra::sets
