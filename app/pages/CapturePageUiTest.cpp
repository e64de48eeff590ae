// The capture page over fixture folders, on the offscreen platform.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

#include "app/pages/CapturePage.h"
#include "app/startup/Timeline.h"
#include "app/window/AnswerPill.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/PaletteButton.h"
#include "app/window/UiTimer.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

struct CapturePageTest : ::testing::Test {
    lumra::testing::TempDir dir;
    fs::path folder = dir / "2026-12-26_091500.lumra";
    std::vector<std::string> copied, sent, trashed;
    std::vector<bool> withSheet;
    bool answerLater = false;
    std::function<void()> answer;
    std::optional<std::string> shaped;
    std::optional<std::string> trashError;
    bool clipboardTakes = true;
    std::vector<CapturePage::Agent> agents{{"a1", "Coder"}};

    void SetUp() override {
        // Main-queue work (thumbnails arriving) runs in the Qt event loop, as in the app.
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        fs::create_directories(folder / "annotations");
        Timeline::setRowSource([](const fs::path&) {
            return std::vector<Timeline::Segment>{{0, "First words."}, {7, "Later words."}};
        });
        meta(R"({"kind":"dictation","startedAt":"2026-12-26T09:15:00Z","endedAt":"2026-12-26T09:15:40Z","duration":40,"transcript":"done","sessionReady":true})");
        write("session.json", R"({"annotations":[{"t":[5,6],"id":"m1","crop":"annotations/m1.png"}]})");
        QImage still(400, 200, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        still.save(QString::fromStdString((folder / "annotations/m1.png").string()));
    }
    void TearDown() override {
        Timeline::setRowSource({});
        Queue::setMainPoster(nullptr);
    }
    void write(const std::string& name, const std::string& body) { std::ofstream(folder / name) << body; }
    void meta(const std::string& body) { write("meta.json", body); }

    std::unique_ptr<CapturePage> page() {
        CapturePage::Services s;
        s.copy = [this](const fs::path&, const std::string& text, bool ink, std::function<void(bool)> done) {
            copied.push_back(text);
            withSheet.push_back(ink);
            if (answerLater)
                answer = [done, took = clipboardTakes] { done(took); };
            else
                done(clipboardTakes);
        };
        s.agents = [this] { return agents; };
        s.send = [this](const fs::path&, const std::string& id) -> std::optional<std::string> {
            sent.push_back(id);
            return std::nullopt;
        };
        s.trash = [this](const fs::path& f) -> std::optional<std::string> {
            if (trashError) return trashError;
            trashed.push_back(f.string());
            return std::nullopt;
        };
        s.pastedText = [](const fs::path&) { return std::string("First words. Later words."); };
        s.shapedText = [this](const fs::path&) { return shaped; };
        return std::make_unique<CapturePage>(folder, s);
    }
};

TEST_F(CapturePageTest, WordsAndMarksFollowEachOtherAndShapedTextStandsAsOneBlock) {
    auto p = page();
    EXPECT_EQ(p->rowsShown(), (std::vector<std::string>{"0:00 First words.", "0:05 [mark]", "0:07 Later words."}));
    EXPECT_EQ(p->facts(), "40 sec");
    shaped = "First and later words, shaped.";
    auto s = page();
    EXPECT_EQ(s->rowsShown(), (std::vector<std::string>{"0:00 First and later words, shaped.", "0:05 [mark]"}));
}

TEST_F(CapturePageTest, APendingCaptureSaysSoFirstAndAFailedOneHasNoWords) {
    meta(R"({"kind":"dictation","duration":12,"transcript":"pending"})");
    auto p = page();
    ASSERT_FALSE(p->rowsShown().empty());
    EXPECT_EQ(p->rowsShown().front(), "Transcribing\u2026");
    EXPECT_EQ(p->rowsShown().back(), "0:05 [mark]");
    meta(R"({"kind":"dictation","duration":12,"transcript":"failed"})");
    shaped = "Shaped but nothing said";
    auto f = page();
    EXPECT_EQ(f->rowsShown(), (std::vector<std::string>{"No words", "0:05 [mark]"}));
}

// The capture's files are read with the bounds of every outside document: a
// session.json nested past them, or a link in its place, reads as no marks and
// the page still opens with the words.
TEST_F(CapturePageTest, AnUnboundedOrLinkedSessionReadsAsNoMarks) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string good = R"({"annotations":[{"t":[5,6],"id":"m1","crop":"annotations/m1.png"}]})";
    lumra::testing::TempDir elsewhere;
    std::ofstream(elsewhere / "session.json") << good;
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"deep inside a mark", [&] { write("session.json", R"({"annotations":[{"t":[5,6],"id":"m1","x":)" + deep + "}]}"); }},
        {"deep at the top", [&] { write("session.json", deep); }},
        {"a link to a session elsewhere", [&] {
             fs::remove(folder / "session.json");
             fs::create_symlink(elsewhere / "session.json", folder / "session.json");
         }},
    };
    for (auto& c : cases) {
        fs::remove(folder / "session.json");
        c.plant();
        auto p = page();
        EXPECT_EQ(p->rowsShown(), (std::vector<std::string>{"0:00 First words.", "0:07 Later words."})) << c.name;
    }
    write("meta.json", R"({"kind":"dictation","x":)" + deep + "}");
    fs::remove(folder / "session.json");
    write("session.json", good);
    EXPECT_FALSE(CapturePage::finished(folder)) << "a deep meta.json reads as nothing";
    EXPECT_FALSE(page()->rowsShown().empty());
}

TEST_F(CapturePageTest, MarkImagesStayInsideTheFolder) {
    EXPECT_TRUE(CapturePage::inside(folder, "annotations/m1.png"));
    EXPECT_FALSE(CapturePage::inside(folder, "../../etc/passwd"));
    EXPECT_FALSE(CapturePage::inside(folder, "/etc/passwd"));
    EXPECT_FALSE(CapturePage::inside(folder, ""));
    fs::create_symlink("/etc", folder / "annotations/out");
    EXPECT_FALSE(CapturePage::inside(folder, "annotations/out/passwd"));
}

TEST_F(CapturePageTest, CopyFlashesWhatHappened) {
    UiTimer::Manual clock;
    auto p = page();
    p->copyTapped();
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_EQ(p->copyButton()->text(), "Copied");
    clock.advance(1000);
    clipboardTakes = false;
    p->copyTapped();
    EXPECT_EQ(p->copyButton()->text(), "Could not copy");
    // The flash goes back a second and a half after the newest one.
    clock.advance(1000);
    EXPECT_EQ(p->copyButton()->text(), "Could not copy");
    clock.advance(499);
    EXPECT_EQ(p->copyButton()->text(), "Could not copy");
    clock.advance(1);
    EXPECT_EQ(p->copyButton()->text(), "Copy");
}

TEST_F(CapturePageTest, CopyAsksForTheMarksSheetAndSaysCopiedOnlyOnceTheClipboardTookIt) {
    answerLater = true;
    auto p = page();
    p->copyTapped();
    ASSERT_EQ(withSheet, (std::vector<bool>{true}));  // the capture has a mark
    EXPECT_EQ(p->copyButton()->text(), "Copy");      // nothing said before the clipboard answers
    answer();
    EXPECT_EQ(p->copyButton()->text(), "Copied");
    // An answer that comes after the page went away changes nothing.
    p->copyTapped();
    p.reset();
    answer();
    // Without marks: words only, no sheet.
    write("session.json", R"({"annotations":[]})");
    answerLater = false;
    auto q = page();
    q->copyTapped();
    EXPECT_EQ(withSheet, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(q->copyButton()->text(), "Copied");
}

TEST_F(CapturePageTest, SendingNeedsAFinishedCaptureAndALiveAgent) {
    auto p = page();
    p->send("gone");
    EXPECT_EQ(p->sendButton()->text(), "Agent gone");
    p->send("a1");
    EXPECT_EQ(sent, (std::vector<std::string>{"a1"}));
    EXPECT_EQ(p->sendButton()->text(), "Sent");
    meta(R"({"kind":"dictation","duration":12,"transcript":"done"})");
    EXPECT_FALSE(CapturePage::finished(folder));
    p->send("a1");
    EXPECT_EQ(p->sendButton()->text(), "Still transcribing");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(CapturePageTest, DeleteAsksFirstAndKeepsTheFolderWhenTheTrashRefuses) {
    QWidget window;
    window.resize(780, 540);
    auto p = page();
    p->view()->setParent(&window);
    p->view()->setGeometry(0, 0, 780, 540);
    window.show();
    std::vector<std::string> deleted;
    p->onDeleted = [&](const fs::path& f) { deleted.push_back(f.string()); };
    trashError = "no Trash on this mount";
    p->deleteTapped();
    ConfirmOverlay* overlay = ConfirmOverlay::showing(&window);
    ASSERT_NE(overlay, nullptr);
    overlay->confirmButton()->click();
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(p->deleteButton()->text(), "Could not delete");
    trashError.reset();
    p->deleteTapped();
    ConfirmOverlay::showing(&window)->confirmButton()->click();
    EXPECT_EQ(deleted, (std::vector<std::string>{folder.string()}));
    QApplication::processEvents();
    if (const char* shots = std::getenv("LUMRA_SHOT_DIR")) {
        window.setStyleSheet("background: #1a1a1a;");
        QTest::qWait(100);
        window.grab().save(QString(shots) + "/capture-page.png");
    }
    p->view()->setParent(nullptr);
}

}  // namespace
}  // namespace lumra
