// The agents page on Qt's offscreen platform over real listener files: the
// empty row, agents with their pills, the watch that rebuilds only on change,
// disconnecting, and the connect line copied only when the clipboard took it.

#include "app/window/TextBlock.h"
#include "app/window/Label.h"
#include "app/pages/HowItWorksPage.h"
#include "app/pages/AgentsPage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/session/ListenerAgents.h"
#include "app/window/PaletteButton.h"
#include "app/window/UiTimer.h"
#include "app/window/WindowParts.h"
#include "platform/ports/Pasteboard.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A clipboard that takes writes or refuses them.
class FakeBoard : public desktop::Pasteboard {
public:
    bool takes = true;
    std::optional<std::string> held;
    long changeCount() override { return count; }
    desktop::ClipRead read() override { return {}; }
    std::optional<long> write(const std::vector<desktop::ClipItem>& items) override {
        if (!takes) return std::nullopt;
        held = items.empty() ? nullptr : items[0].find(textType) ? *items[0].find(textType) : std::string();
        return ++count;
    }
    std::optional<std::string> text() override { return held; }
    long count = 0;
};

class AgentsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_unique<UiTimer::Manual>();
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        agents_ = std::make_shared<ListenerAgents>([this] { return library_; }, "/opt/lumra tools/lumra");
        board_ = std::make_shared<FakeBoard>();
        page_ = std::make_unique<AgentsPage>(agents_, board_);
        page_->view()->resize(560, 420);
        page_->view()->show();
    }
    void reg(const std::string& id, json extra = json::object()) {
        json j = {{"id", id}, {"pid", ::getpid()}, {"label", id + " label"}};
        j.update(extra);
        testing::writeFile(folder_ / (id + ".json"), j.dump());
    }
    void TearDown() override {
        page_.reset();
        clock_.reset();
    }
    std::unique_ptr<UiTimer::Manual> clock_;
    testing::ScopedHome home_;
    testing::TempDir tmp_;
    fs::path library_ = tmp_ / "Lumra";
    fs::path folder_ = library_ / ".listeners";
    std::shared_ptr<ListenerAgents> agents_;
    std::shared_ptr<FakeBoard> board_;
    std::unique_ptr<AgentsPage> page_;
};

TEST_F(AgentsPageUiTest, RowsWatchAndDisconnect) {
    page_->rebuild();
    EXPECT_EQ(page_->rowCount(), 1) << "the empty row";
    EXPECT_EQ(page_->listCard()->height(), 44);
    EXPECT_EQ(page_->shown(), "");

    reg("alpha", {{"mode", "listen"}});
    reg("beta", {{"mode", "register"}, {"stop", true}});
    page_->watch(true);
    EXPECT_TRUE(page_->watching());
    // The watch looks once a second: nothing before the tick, the rows at it.
    clock_->advance(999);
    EXPECT_EQ(page_->rowCount(), 1) << "no tick yet";
    clock_->advance(1);
    EXPECT_EQ(page_->rowCount(), 2) << "the watch caught up";
    ASSERT_TRUE(page_->pill("beta"));
    EXPECT_EQ(page_->pill("beta")->text(), QString::fromUtf8("Stopping\u2026"));
    EXPECT_EQ(page_->pill("alpha")->text(), "Disconnect");

    // An unchanged tick does not rebuild: the same pill stays.
    auto* before = page_->pill("alpha");
    clock_->advance(5000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page_->pill("alpha"), before);
    EXPECT_EQ(page_->rowCount(), 2);

    page_->disconnectTapped("alpha");
    ASSERT_TRUE(page_->pill("alpha"));
    EXPECT_EQ(page_->pill("alpha")->text(), QString::fromUtf8("Stopping\u2026"));
    page_->watch(false);
    EXPECT_FALSE(page_->watching());
    // A change is seen at the next tick, and only while the watch is on.
    reg("gamma");
    clock_->advance(5000);
    EXPECT_EQ(page_->rowCount(), 2) << "no watch, no rebuild";
    page_->watch(true);
    clock_->advance(1000);
    EXPECT_EQ(page_->rowCount(), 3);
}

TEST_F(AgentsPageUiTest, CopiedOnlyWhenTheClipboardTookTheLine) {
    page_->copyConnectTapped();
    EXPECT_EQ(page_->copyButton()->text(), "Copied");
    EXPECT_EQ(board_->held, "'/opt/lumra tools/lumra' listen");
    // The flash goes back after a second and a half.
    clock_->advance(1499);
    EXPECT_EQ(page_->copyButton()->text(), "Copied");
    clock_->advance(1);
    EXPECT_EQ(page_->copyButton()->text(), "Copy connect line");
    board_->takes = false;
    page_->copyConnectTapped();
    EXPECT_EQ(page_->copyButton()->text(), "Could not copy");
}

TEST_F(AgentsPageUiTest, TheAgentCardExplainsTheLineBelowTheConnectRow) {
    AgentsPage page(agents_, board_, HowItWorksPage::agentCard());
    page.view()->resize(560, 520);
    page.view()->show();
    QApplication::processEvents();
    std::vector<std::string> shown;
    for (QWidget* w : page.view()->findChildren<QWidget*>())
        if (auto* block = dynamic_cast<TextBlock*>(w)) shown.push_back(block->text().toStdString());
        else if (auto* label = dynamic_cast<Label*>(w)) shown.push_back(label->text().toStdString());
    for (const char* text : {"Connect an agent", "Paste the line into your agent",
                             "Claude Code, Codex, Cursor or any agent that runs commands. Then pick it on the command bar."})
        EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
}

}  // namespace
}  // namespace lumra
