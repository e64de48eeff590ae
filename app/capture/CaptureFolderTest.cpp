// One capture folder's operations on real files: meta.json through the app's
// own meta editor, the send, the copy with marks, the marks' crops and the
// move to the Trash.
#include <future>

#include <gtest/gtest.h>

#include "app/capture/CaptureFolder.h"
#include "app/capture/DictationDoubles.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Trash.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using lumra::testing::readFile;
using lumra::testing::writeFile;

// A private home with a library folder and one capture folder in it, edited
// through the meta editor the app wires.
struct Fixture {
    lumra::testing::ScopedHome home;
    fs::path trashDir = home.path() / "Trash";
    fs::path dir = home.path() / "Lumra" / "2027-01-01_000000.lumra";
    std::shared_ptr<lumra::testing::FakeInsert> insert = std::make_shared<lumra::testing::FakeInsert>();
    std::shared_ptr<lumra::testing::FakeAgents> agents = std::make_shared<lumra::testing::FakeAgents>();
    dictation::Services services;
    CaptureFolder folder{services, dir};

    Fixture() {
        Trash::setHomeTrashForTesting(trashDir);
        fs::create_directories(dir);
        services.meta = CaptureFolder::metaOnDisk();
        services.insert = insert;
        services.agents = agents;
    }
    json meta() const { return json::parse(readFile(dir / "meta.json")); }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(CaptureFolder, MetaWrittenByTheEditsReadsBack) {
    Fixture f;
    json opening = {{"kind", "dictation"}, {"held", true}, {"title", "a take"}, {"transcript", "pending"}};
    ASSERT_EQ(f.folder.create(opening), std::nullopt);
    EXPECT_EQ(f.folder.create({{"kind", "other"}}), std::string("meta.json exists"));
    EXPECT_EQ(f.meta(), opening) << "the creating edit never replaces a record";

    ASSERT_EQ(f.folder.writeMeta({{"paused", true}, {"stretches", {"audio-1.m4a", "audio-2.m4a"}}}), std::nullopt);
    f.folder.stamp(std::string("done"), {{"transcriptFile", "transcript.json"}, {"gone", nullptr}});

    auto read = f.folder.readMeta();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, f.meta()) << "readMeta is the file";
    EXPECT_EQ((*read)["title"], "a take");
    EXPECT_EQ((*read)["kind"], "dictation");
    EXPECT_EQ((*read)["held"], true);
    EXPECT_EQ((*read)["paused"], true);
    EXPECT_EQ((*read)["stretches"], json({"audio-1.m4a", "audio-2.m4a"}));
    EXPECT_EQ((*read)["transcript"], "done");
    EXPECT_EQ((*read)["transcriptFile"], "transcript.json");
    EXPECT_FALSE(read->contains("gone"));
}

TEST(CaptureFolder, GuardedEditsTakeOnlyTheirOwnRecords) {
    struct Case {
        const char* name;
        const char* meta;
        bool takeEdit;     // writeMeta
        bool sendEdit;     // writeSendMeta (the hold is being released)
        bool screenPick;   // writeScreenPickMeta
    } cases[] = {
        {"a held take", R"({"kind":"dictation","held":true})", true, true, false},
        {"a released take", R"({"kind":"dictation","held":false})", false, true, false},
        {"a take without held", R"({"kind":"dictation"})", false, true, false},
        {"held as text", R"({"kind":"dictation","held":"true"})", false, true, false},
        {"another kind", R"({"kind":"screen","held":true})", false, false, true},
        {"no kind", R"({"held":true})", false, false, true},
        {"not an object", R"([1,2])", false, false, false},
    };
    for (auto& c : cases) {
        struct Edit {
            const char* name;
            bool expected;
            std::function<std::optional<std::string>(const CaptureFolder&)> run;
        } edits[] = {
            {"take edit", c.takeEdit, [](const CaptureFolder& f) { return f.writeMeta({{"x", 1}}); }},
            {"send edit", c.sendEdit, [](const CaptureFolder& f) { return f.writeSendMeta({{"x", 1}}, {}); }},
            {"screen pick", c.screenPick, [](const CaptureFolder& f) { return f.writeScreenPickMeta({{"x", 1}}); }},
        };
        for (auto& e : edits) {
            Fixture f;
            writeFile(f.dir / "meta.json", c.meta);
            auto failure = e.run(f.folder);
            EXPECT_EQ(!failure, e.expected) << c.name << ", " << e.name << ": " << failure.value_or("written");
            if (!e.expected)
                EXPECT_EQ(readFile(f.dir / "meta.json"), c.meta) << c.name << ", " << e.name << ": left as it was";
            else
                EXPECT_EQ(f.meta()["x"], 1) << c.name << ", " << e.name;
        }
    }
}

TEST(CaptureFolder, ALastCheckThatRefusesWritesNothing) {
    Fixture f;
    writeFile(f.dir / "meta.json", R"({"kind":"dictation","held":true})");
    auto failure = f.folder.writeMeta({{"x", 1}}, false, [] { return std::optional<std::string>("not now"); });
    EXPECT_EQ(failure, std::string("not now"));
    EXPECT_FALSE(f.meta().contains("x"));
}

TEST(CaptureFolder, DamagedMetaIsMovedAsideNeverLost) {
    Fixture f;
    const std::string first = "{\"kind\":\"dictation\",\"held\":tr";
    writeFile(f.dir / "meta.json", first);

    // The strict edits refuse a damaged record and leave it where it is.
    EXPECT_TRUE(f.folder.writeMeta({{"x", 1}}).has_value());
    EXPECT_TRUE(f.folder.send("agent-1").has_value());
    EXPECT_EQ(readFile(f.dir / "meta.json"), first);
    EXPECT_EQ(f.folder.readMeta(), std::nullopt);
    EXPECT_TRUE(f.agents->sent.empty());

    // The forgiving stamp sets it aside first, then starts afresh.
    f.folder.stamp(std::string("failed"), {{"transcriptError", "no words"}});
    EXPECT_EQ(readFile(f.dir / "meta.json.bad"), first);
    EXPECT_EQ(f.meta(), json({{"transcript", "failed"}, {"transcriptError", "no words"}}));

    // A second damaged record never replaces the first one set aside.
    writeFile(f.dir / "meta.json", "[");
    f.folder.stamp(std::nullopt, {{"sessionError", "session.json could not be finished"}});
    EXPECT_EQ(readFile(f.dir / "meta.json.bad"), first);
    EXPECT_EQ(readFile(f.dir / "meta.json.bad-1"), "[");
    EXPECT_EQ(f.folderNames(), (std::vector<std::string>{"meta.json", "meta.json.bad", "meta.json.bad-1"}));
}

TEST(CaptureFolder, NoMetaEditorRefusesEveryEdit) {
    dictation::Services none;
    lumra::testing::TempDir dir;
    CaptureFolder folder(none, dir.path());
    EXPECT_EQ(folder.create({{"kind", "dictation"}}), std::string("no meta editor"));
    EXPECT_EQ(folder.writeMeta({{"x", 1}}), std::string("no meta editor"));
    EXPECT_EQ(folder.writeScreenPickMeta({{"x", 1}}), std::string("no meta editor"));
    EXPECT_EQ(folder.send("agent-1"), std::string("no meta editor"));
    EXPECT_EQ(folder.readMeta(), std::nullopt);
    folder.stamp(std::string("done"), json::object());
    EXPECT_FALSE(fs::exists(dir / "meta.json"));
}

TEST(CaptureFolder, SendReleasesTheHoldRemovesTheClaimAndWakesOnlyAReadySession) {
    for (bool ready : {false, true}) {
        Fixture f;
        writeFile(f.dir / "meta.json", json({{"kind", "dictation"}, {"held", true}, {"awaitingPick", true},
                                             {"sessionReady", ready}})
                                           .dump());
        writeFile(f.dir / "claim.json", "{}");
        ASSERT_EQ(f.folder.send("agent-1"), std::nullopt) << ready;
        auto meta = f.meta();
        EXPECT_EQ(meta["target"], "agent-1");
        EXPECT_EQ(meta["held"], false);
        EXPECT_EQ(meta["awaitingPick"], false);
        EXPECT_FALSE(fs::exists(f.dir / "claim.json"));
        ASSERT_EQ(f.agents->sent.size(), 1u);
        EXPECT_EQ(f.agents->sent[0], std::make_pair(std::string("agent-1"), f.dir));
        EXPECT_EQ(f.agents->woken.size(), ready ? 1u : 0u) << "ready=" << ready;
    }
    // A folder that is no take keeps its claim and is never recorded as sent.
    Fixture f;
    writeFile(f.dir / "meta.json", R"({"kind":"screen"})");
    writeFile(f.dir / "claim.json", "{}");
    EXPECT_TRUE(f.folder.send("agent-1").has_value());
    EXPECT_TRUE(fs::exists(f.dir / "claim.json"));
    EXPECT_TRUE(f.agents->sent.empty());
}

TEST(CaptureFolder, CopyOfAFolderWithMarksCarriesItsPathAndSheet) {
    struct Case {
        const char* name;
        bool hasInk;
        bool insert;
        bool copyTakes;
        bool done;
    } cases[] = {
        {"words only", false, true, true, true},
        {"with marks", true, true, true, true},
        {"the clipboard refused", true, true, false, false},
        {"no paste side", true, false, true, false},
    };
    for (auto& c : cases) {
        Fixture f;
        if (!c.insert) f.services.insert.reset();
        f.insert->copyTakes = c.copyTakes;
        std::promise<bool> took;
        TestLoop loop;  // the double answers on the main queue
        f.folder.copy("hello there", c.hasInk, [&](bool ok) { took.set_value(ok); });
        loop.runUntilIdle();
        auto answer = took.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
        EXPECT_EQ(answer.get(), c.done) << c.name;
        if (!c.insert) continue;
        ASSERT_EQ(f.insert->copied.size(), 1u) << c.name;
        std::string expected = c.hasInk ? "hello there\n\nDrawn during this capture: " + f.dir.string() : "hello there";
        EXPECT_EQ(f.insert->copied[0], expected) << c.name;
        EXPECT_EQ(f.insert->sheets[0], c.hasInk ? std::optional<fs::path>(f.dir) : std::nullopt) << c.name;
    }
    EXPECT_EQ(CaptureFolder::copyText("w", std::nullopt, true), "w") << "no folder, no path";
}

TEST(CaptureFolder, MarksAreTheListedCropsInsideTheFolder) {
    Fixture f;
    fs::create_directories(f.dir / "annotations" / "sub");
    writeFile(f.dir / "annotations" / "a01.png", "png");
    writeFile(f.dir / "annotations" / "a02.png", "png");
    writeFile(f.home.path() / "outside.png", "png");
    fs::create_symlink(f.home.path() / "outside.png", f.dir / "annotations" / "link.png");
    std::vector<std::string> crops = {"annotations/a02.png", "annotations/missing.png", "../outside.png",
                                      "annotations/link.png", "annotations\\a01.png", "annotations/sub",
                                      "/etc/passwd", "annotations/a01.png"};
    f.services.sessionCrops = [&](const fs::path& d) -> std::optional<std::vector<std::string>> {
        if (d != f.dir) return std::nullopt;
        return crops;
    };
    EXPECT_EQ(f.folder.marks(), (std::vector<fs::path>{f.dir / "annotations/a02.png", f.dir / "annotations/a01.png"}));
    f.services.sessionCrops = [](const fs::path&) { return std::optional<std::vector<std::string>>(); };
    EXPECT_TRUE(f.folder.marks().empty()) << "no session.json";
}

TEST(CaptureFolder, TrashMovesTheFolderAndReportsAMissingOne) {
    Fixture f;
    writeFile(f.dir / "meta.json", R"({"kind":"dictation","held":true})");
    writeFile(f.dir / "audio.m4a", "audio");

    auto trashed = [](const CaptureFolder& folder) {
        std::promise<std::optional<std::string>> result;
        folder.trash([&](std::optional<std::string> failure, double ms) {
            EXPECT_GE(ms, 0);
            result.set_value(failure);
        });
        return result.get_future().get();
    };
    EXPECT_EQ(trashed(f.folder), std::nullopt);
    EXPECT_FALSE(fs::exists(f.dir));
    EXPECT_EQ(readFile(f.trashDir / "files" / f.dir.filename() / "audio.m4a"), "audio");
    EXPECT_TRUE(fs::exists(f.trashDir / "info" / (f.dir.filename().string() + ".trashinfo")));

    // Gone already: a failure, and nothing new in the Trash.
    auto failure = trashed(f.folder);
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    std::size_t inTrash = 0;
    for (auto& e : fs::directory_iterator(f.trashDir / "files")) inTrash += e.exists() ? 1 : 0;
    EXPECT_EQ(inTrash, 1u);

    // The logging move of a missing item never creates anything either.
    CaptureFolder::toTrash(f.dir / "audio-1.m4a", "never got going");
    CaptureFolder::trashQueue().sync([] {});
    EXPECT_FALSE(fs::exists(f.dir));
    inTrash = 0;
    for (auto& e : fs::directory_iterator(f.trashDir / "files")) inTrash += e.exists() ? 1 : 0;
    EXPECT_EQ(inTrash, 1u);
}

}  // namespace
}  // namespace lumra
