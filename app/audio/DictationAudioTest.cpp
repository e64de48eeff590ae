// Joining a paused take's stretches on real AAC files, with unreadable
// stretches set aside and never deleted.

#include <gtest/gtest.h>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/DictationAudio.h"
#include "app/audio/StretchFiles.h"
#include "app/startup/Transcript.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/MediaFiles.h"
#include "platform/system/PrivateModule.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace lumra::testing;

class Join : public ::testing::Test {
protected:
    void SetUp() override { writeFile(dir / "meta.json", R"({"kind":"dictation","audioFile":"audio.m4a"})"); }
    void stretch(int n, double seconds, double freq = 440) {
        ASSERT_TRUE(writeTake(dir / StretchFiles::stretchName(n), toneAt48k(seconds, freq)));
    }
    double seconds(const std::string& name) { return MediaInfo::audioDuration(dir / name).value_or(-1); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir dir;
    int calls = 0;
    std::vector<std::string> filesAtCallback;
    DictationAudio::Result join(const std::string& audio = "audio.m4a") {
        return DictationAudio::joinStretches(dir.path(), audio, [&](const DictationAudio::Joined&) {
            ++calls;
            filesAtCallback = names();
        });
    }
};

TEST_F(Join, TwoStretchesBecomeOneFile) {
    stretch(1, 3.0);
    stretch(2, 2.5, 880);
    const double d1 = seconds("audio-1.m4a"), d2 = seconds("audio-2.m4a");
    auto r = join();
    ASSERT_FALSE(r.error) << r.error->description();
    ASSERT_TRUE(r.joined);
    EXPECT_EQ(r.joined->stretches, (std::vector<std::string>{"audio-1.m4a", "audio-2.m4a"}));
    ASSERT_EQ(r.joined->starts.size(), 2u);
    EXPECT_EQ(r.joined->starts[0], 0);
    EXPECT_NEAR(r.joined->starts[1], 3.0, 0.05);
    EXPECT_NEAR(r.joined->duration, d1 + d2, 1e-9);
    EXPECT_TRUE(r.joined->setAside.empty());
    EXPECT_EQ(calls, 1);
    // The callback ran with the joined file made and nothing moved yet.
    EXPECT_TRUE(std::count(filesAtCallback.begin(), filesAtCallback.end(), "audio-joined.m4a"));
    EXPECT_TRUE(std::count(filesAtCallback.begin(), filesAtCallback.end(), "audio-1.m4a"));
    EXPECT_EQ(names(), (std::vector<std::string>{"audio.m4a", "meta.json"}));
    EXPECT_NEAR(seconds("audio.m4a"), d1 + d2, 0.05);
    auto meta = Transcript::readMeta(dir.path());
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->contains(DictationAudio::joinedPartsKey));  // cleaned up once the stretches are gone
    EXPECT_EQ((*meta)["kind"], "dictation");
}

TEST_F(Join, ThreeStretchesWithTheMiddleOneUnreadable) {
    stretch(1, 1.0);
    writeFile(dir / "audio-2.m4a", "cut off before its first fragment");
    stretch(3, 1.5, 660);
    writeFile(dir / "audio-joined.m4a", "leftover of an earlier attempt");
    auto r = join();
    ASSERT_TRUE(r.joined) << (r.error ? r.error->description() : "");
    EXPECT_EQ(r.joined->stretches, (std::vector<std::string>{"audio-1.m4a", "audio-3.m4a"}));
    EXPECT_EQ(r.joined->starts.size(), 2u);
    EXPECT_EQ(r.joined->setAside, std::vector<std::string>{"audio-2.m4a"});
    EXPECT_TRUE(std::count(filesAtCallback.begin(), filesAtCallback.end(), "audio-2.m4a"));  // set aside after
    EXPECT_EQ(names(), (std::vector<std::string>{"audio-2-unfinished.m4a", "audio.m4a", "meta.json"}));
    EXPECT_EQ(readFile(dir / "audio-2-unfinished.m4a"), "cut off before its first fragment");
    EXPECT_NEAR(seconds("audio.m4a"), r.joined->duration, 0.05);

    // A later tidy never touches the set-aside stretch.
    auto again = join();
    EXPECT_FALSE(again.joined);
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(fs::exists(dir / "audio-2-unfinished.m4a"));
}

TEST_F(Join, ASingleReadableStretchIsMovedNotReencoded) {
    writeFile(dir / "audio-1.m4a", "");
    stretch(2, 1.0);
    const std::string bytes = readFile(dir / "audio-2.m4a");
    auto r = join();
    ASSERT_TRUE(r.joined);
    EXPECT_EQ(r.joined->stretches, std::vector<std::string>{"audio-2.m4a"});
    EXPECT_EQ(r.joined->starts, std::vector<double>{0});
    EXPECT_EQ(readFile(dir / "audio.m4a"), bytes);
    EXPECT_EQ(names(), (std::vector<std::string>{"audio-1-unfinished.m4a", "audio.m4a", "meta.json"}));
}

TEST_F(Join, NothingReadableMovesNothing) {
    writeFile(dir / "audio-1.m4a", "x");
    writeFile(dir / "audio-2.m4a", "");
    auto r = join();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->description(), "no stretch could be read (audio-1.m4a, audio-2.m4a)");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"audio-1.m4a", "audio-2.m4a", "meta.json"}));
}

// Without the media module no stretch is judged unreadable: the join says
// the files are unavailable and leaves every stretch where it is.
TEST_F(Join, WithoutTheMediaModuleNothingIsJudgedOrMoved) {
    stretch(1, 1.0);
    stretch(2, 1.0, 880);
    TempDir noModules;
    PrivateModule::setLog([](const std::string&) {});
    MediaFiles::lookInForTests(noModules.path());
    auto r = join();
    MediaFiles::lookInForTests(std::nullopt);
    PrivateModule::setLog(nullptr);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, DictationAudio::JoinError::Kind::exportFailed);
    EXPECT_NE(r.error->description().find("audio files unavailable ("), std::string::npos) << r.error->description();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"audio-1.m4a", "audio-2.m4a", "meta.json"}));
    // With the module back, the same folder joins.
    auto again = join();
    ASSERT_TRUE(again.joined) << (again.error ? again.error->description() : "");
    EXPECT_EQ(names(), (std::vector<std::string>{"audio.m4a", "meta.json"}));
}

TEST_F(Join, NoStretchesChangesNothing) {
    stretch(9, 0.2);
    fs::rename(dir / "audio-9.m4a", dir / "audio.m4a");
    auto r = join();
    EXPECT_FALSE(r.joined);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"audio.m4a", "meta.json"}));
}

TEST_F(Join, TidyDeletesOnlyWhatTheJoinRecorded) {
    // Left by a join whose commit ran: stretches 1 and 2 were joined; stretch 3's
    // set-aside failed, so it is audio that no file holds.
    stretch(1, 0.3);
    stretch(2, 0.3);
    stretch(3, 0.3);
    stretch(8, 0.6);
    fs::rename(dir / "audio-8.m4a", dir / "audio.m4a");
    Transcript::stampMeta(dir.path(), std::nullopt,
                          nlohmann::json{{DictationAudio::joinedPartsKey, {"audio-1.m4a", "audio-2.m4a"}}});
    auto r = join();
    EXPECT_FALSE(r.joined);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"audio-3-unfinished.m4a", "audio.m4a", "meta.json"}));
}

TEST_F(Join, AnUnsafeAudioNameStaysInTheFolder) {
    stretch(1, 0.3);
    stretch(2, 0.3);
    auto r = join("../../escaped.m4a");
    ASSERT_TRUE(r.joined);
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path().parent_path() / "escaped.m4a"));
}

TEST_F(Join, ACommitThatWouldReplaceFailsAndKeepsTheStretches) {
    stretch(1, 0.3);
    stretch(2, 0.3);
    auto r = DictationAudio::joinStretches(dir.path(), "audio.m4a", [&](const DictationAudio::Joined&) {
        // Something creates the main audio between the export and the commit.
        writeFile(dir / "audio.m4a", "appeared meanwhile");
    });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, DictationAudio::JoinError::Kind::fileSystem);
    EXPECT_EQ(readFile(dir / "audio.m4a"), "appeared meanwhile");
    EXPECT_TRUE(fs::exists(dir / "audio-1.m4a"));
    EXPECT_TRUE(fs::exists(dir / "audio-2.m4a"));
    EXPECT_TRUE(fs::exists(dir / "audio-joined.m4a"));
}

}  // namespace
}  // namespace lumra
