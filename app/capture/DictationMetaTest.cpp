#include "app/capture/DictationMeta.h"
#include "app/startup/InternetDate.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

const std::string tail =
    " prints the transcript. This take is audio-only; there is no video.mp4. audio.m4a is there unless meta says "
    "`audio: removed`. held:true until an explicit agent send.";

TEST(DictationMeta, OpeningKeys) {
    auto meta = DictationMeta::opening("2026-03-01_091502.lumra", "2026-03-01T09:15:02Z", "Lumra 1.4",
                                       "/opt/lumra/bin/lumra", "/home/ada/Documents/Lumra/2026-03-01_091502.lumra");
    nlohmann::json want = {
        {"title", "2026-03-01_091502.lumra"},
        {"kind", "dictation"},
        {"capture", "audio"},
        {"audioFile", "audio.m4a"},
        {"startedAt", "2026-03-01T09:15:02Z"},
        {"hasMicrophone", true},
        {"transcript", "pending"},
        {"held", true},
        {"awaitingPick", false},
        {"session", "session.json"},
        {"app", "Lumra 1.4"},
        {"cli", "/opt/lumra/bin/lumra"},
        {"howToRead", "`/opt/lumra/bin/lumra session \"/home/ada/Documents/Lumra/2026-03-01_091502.lumra\"`" + tail},
    };
    EXPECT_EQ(meta, want);
    EXPECT_EQ(meta.size(), 13u);
}

// A folder or tool path that a shell would read as more than one plain word is
// single-quoted, so nothing in a name can run as a command.
TEST(DictationMeta, HowToReadQuotesPathsAShellWouldMisread) {
    struct Row {
        std::string cli, folder, command;
    };
    const Row rows[] = {
        {"/usr/bin/lumra", "/d/x.lumra", "/usr/bin/lumra session \"/d/x.lumra\""},
        {"/usr/bin/lumra", "/My Captures/x.lumra", "/usr/bin/lumra session '/My Captures/x.lumra'"},
        {"/usr/bin/lumra", "/d/$(rm -rf ~)", "/usr/bin/lumra session '/d/$(rm -rf ~)'"},
        {"/usr/bin/lumra", "/d/a\"b`c", "/usr/bin/lumra session '/d/a\"b`c'"},
        {"/usr/bin/lumra", "/d/it's", "/usr/bin/lumra session '/d/it'\\''s'"},
        {"/opt/my apps/lumra", "/d/x", "'/opt/my apps/lumra' session \"/d/x\""},
        {"/opt/a;b/lumra", "/d/x", "'/opt/a;b/lumra' session \"/d/x\""},
        {"/usr/bin/lumra", "/d/café", "/usr/bin/lumra session '/d/café'"},
    };
    for (const auto& r : rows) EXPECT_EQ(DictationMeta::howToRead(r.cli, r.folder), "`" + r.command + "`" + tail);
}

TEST(DictationMeta, HowToReadWithMarks) {
    EXPECT_EQ(DictationMeta::howToReadMarks("/usr/bin/lumra", "/d/x.lumra"),
              "`/usr/bin/lumra session \"/d/x.lumra\"` prints the transcript and each mark drawn during the take: "
              "when, where, what was under it, and what was said. Read the images it lists (annotations/aNN.png with "
              "the ink, -clean.png without, -window.jpg the window it was drawn on, whole; only the windows under a "
              "mark are captured, the rest is blank white). There is no video.mp4. held:true until an explicit agent "
              "send.");
    EXPECT_EQ(DictationMeta::howToReadMarks("/usr/bin/lumra", "/d/$(x)").rfind("`/usr/bin/lumra session '/d/$(x)'`", 0),
              0u);
}

TEST(DictationMeta, ShellWords) {
    EXPECT_TRUE(DictationMeta::isPlainShellWord("a-Z_0.9/+"));
    EXPECT_FALSE(DictationMeta::isPlainShellWord(""));
    EXPECT_EQ(DictationMeta::shellQuoted(""), "''");
    EXPECT_EQ(DictationMeta::shellQuoted("a b"), "'a b'");
    EXPECT_EQ(DictationMeta::shellQuoted("''"), "''\\'''\\'''");
}

TEST(DictationMeta, DatesAndAppText) {
    using namespace std::chrono;
    auto when = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{15} + seconds{2} + milliseconds{780};
    EXPECT_EQ(InternetDate::format(when), "2026-03-01T09:15:02Z");
    EXPECT_EQ(DictationMeta::appText("1.4"), "Lumra 1.4");
    EXPECT_EQ(DictationMeta::appText(std::nullopt), "Lumra ?");
}

}  // namespace
}  // namespace lumra
