#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "platform/media/SpeechSynthesizer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::media {
namespace {

namespace fs = std::filesystem;

// Stand-ins for the synthesizer: each records its pid, then behaves as named.
class SpeechClipTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) {
        fs::path p = dir_ / name;
        testing::writeFile(p, "#!/bin/sh\necho $$ > \"" + (dir_ / (name + ".pid")).string() + "\"\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    int pidOf(const std::string& name) { return std::stoi(testing::readFile(dir_ / (name + ".pid"))); }
    // The child is gone for good only once it was reaped: a zombie still answers kill(pid, 0).
    bool goneWithin(int pid, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    SpeechSynthesizer::Options options(const std::string& program) {
        SpeechSynthesizer::Options o;
        o.program = program;
        o.timeout = 0.3;
        o.killAfter = 0.2;
        return o;
    }
    testing::TempDir dir_;
};

constexpr const char* writer = R"(out=""; text=""
while [ $# -gt 0 ]; do
  case "$1" in
    -w) out="$2"; shift ;;
    --) shift; text="$1"; break ;;
  esac
  shift
done
printf '%s' "$text" > "$out")";

TEST_F(SpeechClipTest, TheSentenceNeverBecomesAnOption) {
    fs::path out = dir_ / "0.wav";
    ASSERT_TRUE(SpeechSynthesizer::render("-w /tmp/elsewhere.wav", "Karen", std::nullopt, out,
                                          options(script("writer", writer))));
    EXPECT_EQ(testing::readFile(out), "-w /tmp/elsewhere.wav");
}

// The flite speaker plays the four names; its sentence is its last argument
// as it stands, and a name it has no voice for still goes to espeak-ng.
TEST_F(SpeechClipTest, TheSpeakerPlaysTheFourNamesAndTakesTheSentenceAsItStands) {
    auto o = options(script("espeak", writer));
    o.speaker = script("speaker", R"(printf '%s|%s' "$1" "$3" > "$2")");
    fs::path out = dir_ / "spoken.wav";
    ASSERT_TRUE(SpeechSynthesizer::render("-w /tmp/elsewhere.wav", "Samantha", 180, out, o));
    EXPECT_EQ(testing::readFile(out), "slt|-w /tmp/elsewhere.wav");
    std::set<std::string> voices;
    for (const char* name : {"Samantha", "Karen", "Rishi", "Reed (English (US))"})
        voices.insert(SpeechSynthesizer::speakerVoice(name));
    EXPECT_EQ(voices, (std::set<std::string>{"slt", "awb", "kal16", "rms"}));
    fs::path other = dir_ / "other.wav";
    ASSERT_TRUE(SpeechSynthesizer::render("hello", "en-us", std::nullopt, other, o));
    EXPECT_EQ(testing::readFile(other), "hello");  // espeak-ng's writer
}

TEST_F(SpeechClipTest, FailuresAndSilence) {
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"fails", "exit 3"},
        {"writes-nothing", "exit 0"},
        {"killed", "kill -9 $$"},
    };
    for (const auto& c : cases) {
        fs::path out = dir_ / (std::string(c.name) + ".wav");
        EXPECT_FALSE(SpeechSynthesizer::render("hello", "Karen", std::nullopt, out, options(script(c.name, c.body))))
            << c.name;
    }
    EXPECT_FALSE(SpeechSynthesizer::render("hello", "Karen", std::nullopt, dir_ / "x.wav",
                                           options((dir_ / "no-such-program").string())));
}

TEST_F(SpeechClipTest, AHangingChildIsEndedAndReaped) {
    // One that ends on SIGTERM, one that must be killed.
    for (const char* name : {"hangs", "ignores-term"}) {
        std::string body = std::string(name) == "hangs" ? "exec sleep 30" : "trap '' TERM\nwhile :; do :; done";
        fs::path out = dir_ / (std::string(name) + ".wav");
        EXPECT_FALSE(SpeechSynthesizer::render("hello", "Karen", std::nullopt, out, options(script(name, body))));
        EXPECT_TRUE(goneWithin(pidOf(name), 5)) << name;
    }
}

TEST_F(SpeechClipTest, TheRealSynthesizerWritesAWaveClip) {
    LUMRA_NEED_DATA(fs::exists("/usr/bin/espeak-ng"), "espeak-ng is not installed");
    fs::path out = dir_ / "1.wav";
    SpeechSynthesizer::Options o;
    ASSERT_TRUE(SpeechSynthesizer::render("Send it to Lumra.", "Samantha", std::nullopt, out, o));
    EXPECT_EQ(testing::readFile(out).substr(0, 4), "RIFF");
    // And the flite speaker built beside the app, where there is one.
    const auto spoken = SpeechSynthesizer::Options::withSpeaker();
    if (spoken.speaker.empty()) return;
    fs::path flite = dir_ / "2.wav";
    ASSERT_TRUE(SpeechSynthesizer::render("Send it to Lumra.", "Rishi", std::nullopt, flite, spoken));
    EXPECT_EQ(testing::readFile(flite).substr(0, 4), "RIFF");
}

}  // namespace
}  // namespace lumra::media
