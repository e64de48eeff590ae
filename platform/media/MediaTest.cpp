// Real FFmpeg round trips on generated tones: the AAC writer, the reader and
// converter, container durations and joining by both routes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioJoin.h"
#include "platform/media/AudioWriter.h"
#include "platform/media/MediaFiles.h"
#include "platform/system/PrivateModule.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

AudioBuffer tone(double freq, double at, double seconds, double rate = 48000, int channels = 1, float amp = 0.3f) {
    AudioBuffer b;
    b.format = PcmFormat{rate, channels};
    b.time = at;
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
    b.samples.resize(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = at + static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c)
            b.samples[static_cast<std::size_t>(i * channels + c)] = amp * static_cast<float>(std::sin(2 * M_PI * freq * t));
    }
    return b;
}

void finishAndWait(AudioWriter& w) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    w.finish([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// Writes `seconds` of a tone from host time `start` in 20 ms buffers.
fs::path writeTone(const fs::path& path, double seconds, double freq = 440, double start = 1000.0,
                   bool finish = true, std::unique_ptr<AudioWriter>* keep = nullptr) {
    auto w = AacWriter::create(path);
    EXPECT_TRUE(w->start());
    w->startSession(start);
    for (double t = 0; t < seconds - 1e-9; t += 0.02) EXPECT_TRUE(w->append(tone(freq, start + t, 0.02)));
    if (finish) {
        finishAndWait(*w);
        EXPECT_EQ(w->status(), WriterStatus::completed) << w->error().value_or("");
    }
    if (keep) *keep = std::move(w);
    return path;
}

struct Decoded {
    std::int64_t frames = 0;
    double firstTime = -1;
    double power = -160;  // of the middle of the file
    std::vector<float> samples;
};

Decoded decodeAll(const fs::path& path, MediaError* failure = nullptr, PcmFormat target = PcmFormat::mono(16000)) {
    Decoded d;
    MediaError error;
    auto reader = AudioFileReader::open(path, target, error);
    if (!reader) {
        if (failure) *failure = error;
        return d;
    }
    bool ok = true;
    while (auto b = reader->next(ok, error)) {
        if (d.firstTime < 0) d.firstTime = b->time;
        d.frames += b->frames();
        d.samples.insert(d.samples.end(), b->samples.begin(), b->samples.end());
    }
    if (!ok && failure) *failure = error;
    if (auto tail = reader->flush()) {
        d.frames += tail->frames();
        d.samples.insert(d.samples.end(), tail->samples.begin(), tail->samples.end());
    }
    if (d.samples.size() > 1600) {
        const auto mid = d.samples.size() / 2;
        d.power = AudioBuffer::powerDb(d.samples.data() + mid - 800, 1600, 1);
    }
    return d;
}

TEST(AacWriter, RoundTripKeepsLengthLevelAndPrivateMode) {
    TempDir dir;
    auto path = writeTone(dir / "audio.m4a", 2.0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    auto duration = MediaInfo::audioDuration(path);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 2.0, 0.05);

    Decoded d = decodeAll(path);
    EXPECT_NEAR(static_cast<double>(d.frames) / 16000.0, 2.0, 0.06);
    // A 0.3 sine has a mean square of 0.045 → about -13.5 dB.
    EXPECT_NEAR(d.power, -13.5, 1.5);
}

TEST(AacWriter, NeverReplacesAnExistingFile) {
    TempDir dir;
    testing::writeFile(dir / "audio.m4a", "precious");
    auto w = AacWriter::create(dir / "audio.m4a");
    EXPECT_FALSE(w->start());
    EXPECT_EQ(w->status(), WriterStatus::failed);
    ASSERT_TRUE(w->error());
    EXPECT_NE(w->error()->find("audio.m4a"), std::string::npos);
    EXPECT_EQ(testing::readFile(dir / "audio.m4a"), "precious");
    w->cancel();  // cancelling a writer that never created the file leaves it alone
    EXPECT_EQ(testing::readFile(dir / "audio.m4a"), "precious");
}

// The writer writes the file it created, never a file a second open by name
// would find: here a name that the library reads as a protocol and a path.
TEST(AacWriter, WritesThroughTheFileItCreated) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    writeTone("file:audio.m4a", 1.0);
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_GT(decodeAll(dir / "file:audio.m4a").frames, 15000);
}

TEST(AacWriter, StatesFollowTheWriterContract) {
    TempDir dir;
    auto w = AacWriter::create(dir / "a.m4a");
    EXPECT_EQ(w->status(), WriterStatus::unknown);
    EXPECT_FALSE(w->append(tone(440, 0, 0.02)));  // not started
    ASSERT_TRUE(w->start());
    EXPECT_EQ(w->status(), WriterStatus::writing);
    EXPECT_TRUE(w->isReady());  // ready before the session, so the first buffer can start it
    w->startSession(5.0);
    EXPECT_TRUE(w->isReady());
    EXPECT_TRUE(w->append(tone(440, 5.0, 0.5)));
    w->cancel();
    EXPECT_EQ(w->status(), WriterStatus::cancelled);
    EXPECT_FALSE(fs::exists(dir / "a.m4a"));
    EXPECT_FALSE(w->append(tone(440, 5.5, 0.02)));
}

TEST(AacWriter, SessionStartCutsEarlierAudioAndGapsBecomeSilence) {
    TempDir dir;
    auto w = AacWriter::create(dir / "a.m4a");
    ASSERT_TRUE(w->start());
    w->startSession(10.0);
    // Starts 0.5 s before the session: only its last 0.5 s is kept.
    ASSERT_TRUE(w->append(tone(440, 9.5, 1.0)));
    // Then a 1 s hole in host time, then 0.5 s more.
    ASSERT_TRUE(w->append(tone(440, 11.5, 0.5)));
    finishAndWait(*w);
    ASSERT_EQ(w->status(), WriterStatus::completed);
    auto duration = MediaInfo::audioDuration(dir / "a.m4a");
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 2.0, 0.06);
    Decoded d = decodeAll(dir / "a.m4a");
    // The hole (0.5 … 1.5 s of file time) is silent.
    const float hole = AudioBuffer::powerDb(d.samples.data() + 16000, 8000, 1);
    EXPECT_LT(hole, -60.0f);
}

TEST(AacWriter, AcceptsOtherRatesAndChannelsByConverting) {
    TempDir dir;
    auto w = AacWriter::create(dir / "a.m4a");
    ASSERT_TRUE(w->start());
    w->startSession(0);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(w->append(tone(300, i * 0.02, 0.02, 44100, 2)));
    finishAndWait(*w);
    ASSERT_EQ(w->status(), WriterStatus::completed);
    EXPECT_NEAR(MediaInfo::audioDuration(dir / "a.m4a").value_or(0), 1.0, 0.05);
}

TEST(AacWriter, ATakeCutOffMidWriteStaysReadable) {
    TempDir dir;
    std::unique_ptr<AudioWriter> open;
    // 3.5 s written, never finished: as the file stands when the app is killed.
    auto path = writeTone(dir / "audio.m4a", 3.5, 440, 1000.0, false, &open);
    fs::copy_file(path, dir / "killed.m4a");
    open->cancel();

    MediaError error;
    Decoded d = decodeAll(dir / "killed.m4a", &error);
    const double seconds = static_cast<double>(d.frames) / 16000.0;
    EXPECT_GE(seconds, 2.4) << error.detail;  // everything but the last fragment
    EXPECT_LE(seconds, 3.6);
    EXPECT_TRUE(MediaInfo::isReadableAudio(dir / "killed.m4a"));
    auto duration = MediaInfo::audioDuration(dir / "killed.m4a");
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration, 2.4);
}

TEST(AudioFileReader, BadFilesGiveErrorsNotCrashes) {
    TempDir dir;
    auto good = writeTone(dir / "good.m4a", 1.0);
    std::string bytes = testing::readFile(good);
    testing::writeFile(dir / "empty.m4a", "");
    testing::writeFile(dir / "text.m4a", "this is not audio at all, just words in a file\n");
    testing::writeFile(dir / "head.m4a", bytes.substr(0, 200));
    std::string garbled = bytes;
    for (std::size_t i = garbled.size() / 3; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
    testing::writeFile(dir / "garbled.m4a", garbled);

    struct Case {
        const char* name;
        bool opens;
    } cases[] = {{"empty.m4a", false}, {"text.m4a", false}, {"head.m4a", false}, {"missing.m4a", false},
                 {"garbled.m4a", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaError error;
        auto reader = AudioFileReader::open(dir / c.name, PcmFormat::mono(16000), error);
        if (!c.opens) {
            EXPECT_FALSE(reader);
            EXPECT_FALSE(error.detail.empty());
            EXPECT_FALSE(MediaInfo::isReadableAudio(dir / c.name));
            continue;
        }
        if (!reader) continue;  // refusing garbage at open is fine too
        bool ok = true;
        int n = 0;
        while (reader->next(ok, error) && n < 100000) ++n;  // ends, one way or the other
    }
}

// Anything another process can put under a media name: a FIFO or device
// must not block the open (the one-at-a-time recovery queue would stall), and
// a link must not make a file outside the capture count as its audio.
TEST(AudioFileReader, OnlyRegularFilesOpenAndNeverThroughALink) {
    TempDir dir;
    auto good = writeTone(dir / "good.m4a", 1.0);
    ASSERT_EQ(::mkfifo((dir / "fifo.m4a").c_str(), 0600), 0);
    fs::create_symlink(good, dir / "link.m4a");
    fs::create_directory(dir / "folder.m4a");
    for (const char* name : {"fifo.m4a", "link.m4a", "folder.m4a"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        struct Result {
            bool opened, duration, readable, joined;
        };
        auto attempt = std::async(std::launch::async, [path, &dir] {
            MediaError error;
            std::string reason;
            const bool joined = AudioJoin::join({path}, dir / ("joined-" + path.filename().string()), reason);
            return Result{AudioFileReader::open(path, PcmFormat::mono(16000), error) != nullptr,
                          MediaInfo::audioDuration(path).has_value(), MediaInfo::isReadableAudio(path), joined};
        });
        if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Unblock the hung open so the test can report instead of hanging.
            for (int i = 0; i < 8; ++i) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                attempt.wait_for(std::chrono::milliseconds(200));
            }
            ADD_FAILURE() << "opening blocked";
        }
        auto r = attempt.get();
        EXPECT_FALSE(r.opened);
        EXPECT_FALSE(r.duration);
        EXPECT_FALSE(r.readable);
        EXPECT_FALSE(r.joined);
    }
    EXPECT_TRUE(MediaInfo::isReadableAudio(good));
}

TEST(AudioFileReader, ChoosesTheMonoTrackAndKeepsTimeOffsets) {
    TempDir dir;
    auto path = writeTone(dir / "a.m4a", 1.0);
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(16000), error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sourceFormat(), PcmFormat::mono(48000));
    EXPECT_EQ(reader->targetFormat(), PcmFormat::mono(16000));
    bool ok = true;
    auto first = reader->next(ok, error);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->time, 0.0, 0.03);
    EXPECT_EQ(first->format, PcmFormat::mono(16000));
}

TEST(AudioFileReader, PicksTheNarrationTrackAmongSeveral) {
    LUMRA_NEED_DATA(std::system("command -v ffmpeg >/dev/null 2>&1") == 0, "no ffmpeg command");
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<int> channels;  // one audio track per entry
        bool opens;
        int expectChannels;
    } cases[] = {
        {"one stereo track", {2}, true, 2},
        {"stereo then mono", {2, 1}, true, 1},
        {"two stereo tracks", {2, 2}, false, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = dir / ("tracks-" + std::to_string(++i) + ".m4a");
        std::string cmd = "ffmpeg -nostdin -loglevel quiet";
        for (std::size_t k = 0; k < c.channels.size(); ++k) cmd += " -f lavfi -i sine=f=440:d=0.5";
        for (std::size_t k = 0; k < c.channels.size(); ++k) cmd += " -map " + std::to_string(k) + ":a";
        for (std::size_t k = 0; k < c.channels.size(); ++k)
            cmd += " -ac:a:" + std::to_string(k) + " " + std::to_string(c.channels[k]);
        cmd += " -c:a aac '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        MediaError error;
        auto reader = AudioFileReader::open(out, PcmFormat::mono(16000), error);
        EXPECT_EQ(static_cast<bool>(reader), c.opens);
        if (reader) EXPECT_EQ(reader->sourceFormat().channels, c.expectChannels);
        else EXPECT_EQ(error.kind, MediaError::Kind::noAudioTrack);
    }
}

TEST(AudioConverter, ResamplesAndDownmixes) {
    std::string error;
    auto c = AudioConverter::make(PcmFormat{48000, 2}, PcmFormat::mono(16000), error);
    ASSERT_TRUE(c) << error;
    std::int64_t out = 0;
    for (int i = 0; i < 50; ++i) {
        AudioBuffer o;
        ASSERT_TRUE(c->convert(tone(440, i * 0.02, 0.02, 48000, 2), o, error)) << error;
        EXPECT_EQ(o.format, PcmFormat::mono(16000));
        out += o.frames();
    }
    AudioBuffer tail;
    ASSERT_TRUE(c->flush(tail, error));
    out += tail.frames();
    EXPECT_NEAR(static_cast<double>(out), 16000.0, 40.0);
    AudioBuffer o;
    EXPECT_FALSE(c->convert(tone(440, 0, 0.02, 44100, 1), o, error));  // not the converter's input format
    EXPECT_FALSE(AudioConverter::make(PcmFormat{0, 1}, PcmFormat::mono(16000), error));
}

TEST(AudioJoin, BothRoutesLayStretchesBackToBack) {
    for (auto route : AudioJoin::routes()) {
        SCOPED_TRACE(AudioJoin::name(route));
        TempDir dir;
        auto a = writeTone(dir / "audio-1.m4a", 1.0, 440);
        auto b = writeTone(dir / "audio-2.m4a", 1.5, 880);
        auto c = writeTone(dir / "audio-3.m4a", 0.5, 660);
        double parts = 0;
        for (const auto& p : {a, b, c}) parts += MediaInfo::audioDuration(p).value_or(0);
        EXPECT_NEAR(parts, 3.0, 0.1);  // each part carries the encoder's priming
        std::string error;
        ASSERT_TRUE(AudioJoin::joinWith(route, {a, b, c}, dir / "joined.m4a", error)) << error;
        auto duration = MediaInfo::audioDuration(dir / "joined.m4a");
        ASSERT_TRUE(duration);
        // Stream copy keeps the parts exactly; re-encoding adds its own priming.
        const double slack = route == AudioJoin::Route::passthrough ? 0.03 : 0.1;
        EXPECT_NEAR(*duration, parts, slack);
        Decoded d = decodeAll(dir / "joined.m4a");
        EXPECT_NEAR(static_cast<double>(d.frames) / 16000.0, parts, slack);
        // The second part's tone sits where the first part ended.
        const auto at = static_cast<std::size_t>((MediaInfo::audioDuration(a).value_or(1) + 0.5) * 16000);
        ASSERT_GT(d.samples.size(), at + 1600);
        EXPECT_GT(AudioBuffer::powerDb(d.samples.data() + at, 1600, 1), -20.0f);
    }
}

TEST(AudioJoin, PartsThatCannotBeCopiedTogetherAreReencoded) {
    TempDir dir;
    auto a = writeTone(dir / "audio-1.m4a", 1.0);
    // A part at another rate cannot share one stream with the first.
    AacSettings other;
    other.sampleRate = 44100;
    auto w = AacWriter::create(dir / "audio-2.m4a", other);
    ASSERT_TRUE(w->start());
    w->startSession(0);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(w->append(tone(660, i * 0.02, 0.02)));
    finishAndWait(*w);
    ASSERT_EQ(w->status(), WriterStatus::completed);
    std::string error;
    EXPECT_FALSE(AudioJoin::joinWith(AudioJoin::Route::passthrough, {a, dir / "audio-2.m4a"}, dir / "x.m4a", error));
    EXPECT_FALSE(fs::exists(dir / "x.m4a"));
    std::string reason;
    ASSERT_TRUE(AudioJoin::join({a, dir / "audio-2.m4a"}, dir / "joined.m4a", reason)) << reason;
    EXPECT_NEAR(MediaInfo::audioDuration(dir / "joined.m4a").value_or(0), 2.0, 0.12);
}

TEST(AudioJoin, FailsCleanlyAndNeverReplaces) {
    TempDir dir;
    auto a = writeTone(dir / "audio-1.m4a", 0.5);
    testing::writeFile(dir / "audio-2.m4a", "not audio");
    std::string reason;
    EXPECT_FALSE(AudioJoin::join({a, dir / "audio-2.m4a"}, dir / "joined.m4a", reason));
    EXPECT_EQ(reason.rfind("aac: ", 0), 0u) << reason;  // the last route's failure is reported
    EXPECT_FALSE(fs::exists(dir / "joined.m4a"));

    testing::writeFile(dir / "taken.m4a", "keep me");
    EXPECT_FALSE(AudioJoin::join({a}, dir / "taken.m4a", reason));
    EXPECT_EQ(testing::readFile(dir / "taken.m4a"), "keep me");
}

// Without its media module the program still runs: every audio file call says
// the files are unavailable (the log says why, once), writes nothing and
// touches no file; with the module back, the same calls work.
TEST(MediaFiles, AMissingModuleMakesEveryCallSayUnavailable) {
    TempDir dir, noModules;
    const fs::path take = writeTone(dir / "take.m4a", 1.0);
    std::vector<std::string> log;
    PrivateModule::setLog([&](const std::string& line) { log.push_back(line); });
    MediaFiles::lookInForTests(noModules.path());
    const std::string unavailable = "unavailable (" + (noModules.path() / MediaFiles::file).string();

    std::string why;
    EXPECT_FALSE(MediaInfo::available(&why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;

    MediaError error;
    EXPECT_FALSE(AudioFileReader::open(take, PcmFormat::mono(16000), error));
    EXPECT_EQ(error.kind, MediaError::Kind::unavailable);
    EXPECT_NE(error.detail.find(unavailable), std::string::npos) << error.detail;

    std::string converterError;
    EXPECT_FALSE(AudioConverter::make(PcmFormat::mono(48000), PcmFormat::mono(16000), converterError));
    EXPECT_NE(converterError.find(unavailable), std::string::npos) << converterError;

    EXPECT_FALSE(MediaInfo::audioDuration(take));
    EXPECT_FALSE(MediaInfo::isReadableAudio(take));

    auto writer = AacWriter::create(dir / "new.m4a");
    EXPECT_FALSE(writer->start());
    EXPECT_EQ(writer->status(), WriterStatus::failed);
    EXPECT_NE(writer->error().value_or("").find("recording to a file " + unavailable), std::string::npos)
        << writer->error().value_or("");
    EXPECT_FALSE(writer->append(tone(440, 0, 0.1)));
    writer->cancel();
    EXPECT_FALSE(fs::exists(dir / "new.m4a"));

    for (AudioJoin::Route route : AudioJoin::routes()) {
        std::string reason;
        EXPECT_FALSE(AudioJoin::joinWith(route, {take, take}, dir / "joined.m4a", reason)) << AudioJoin::name(route);
        EXPECT_NE(reason.find("unavailable ("), std::string::npos) << AudioJoin::name(route) << ": " << reason;
        EXPECT_FALSE(fs::exists(dir / "joined.m4a")) << AudioJoin::name(route);
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(std::string("module ") + MediaFiles::file + " unavailable: ", 0), 0u) << log[0];

    MediaFiles::lookInForTests(std::nullopt);
    PrivateModule::setLog(nullptr);
    EXPECT_TRUE(MediaInfo::available(&why)) << why;
    EXPECT_NEAR(MediaInfo::audioDuration(take).value_or(0), 1.0, 0.05);
    EXPECT_TRUE(MediaInfo::isReadableAudio(take));
}

}  // namespace
}  // namespace lumra
