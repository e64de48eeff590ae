// The shape page on the offscreen platform, over a models folder of its own and a
// manifest address where nothing answers.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/TextBlock.h"
#include "app/pages/ShapePage.h"
#include "app/shaping/LocalModel.h"
#include "app/startup/Settings.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/Label.h"
#include "app/window/PaletteButton.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

struct ShapePageTest : ::testing::Test {
    testing::ScopedHome home;
    QWidget window;
    std::shared_ptr<LocalModel> local;
    std::unique_ptr<ShapePage> page;
    std::vector<std::string> logs;
    int syncs = 0;
    bool runs = true;

    void SetUp() override {
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        // Nothing listens on port 1 of the loopback: the manifest cannot be read.
        Defaults::standard().set("ShapeManifestURL", std::string("http://127.0.0.1:1/manifest.json"));
        LocalModel::Config config;
        config.root = home.path() / "Models";
        config.scheduleChecks = false;
        config.canRun = [] { return true; };
        local = LocalModel::make(config);
        page = std::make_unique<ShapePage>(hooks());
        page->view()->setParent(&window);
        page->view()->setGeometry(0, 0, 640, 400);
        window.resize(640, 400);
        window.setStyleSheet("background: #1c1c1e;");
        window.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        page.reset();
        QApplication::processEvents();
        Queue::setMainPoster(nullptr);
    }
    ShapePage::Hooks hooks() {
        ShapePage::Hooks h;
        h.model = [this]() -> LocalModel& { return *local; };
        h.helperRuns = [this] { return runs; };
        h.syncHelper = [this] { ++syncs; };
        h.log = [this](const std::string& line) { logs.push_back(line); };
        return h;
    }
    void shot(const char* name) {
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) window.grab().save(QString(dir) + "/" + name);
    }
};

TEST_F(ShapePageTest, AManifestThatCannotBeReadStoresNothingAndTheNoteSaysDownloadFailed) {
    ShapePage::pick(ShapeModel::cloud, hooks());
    page->refresh();
    EXPECT_EQ(page->modelButton()->text(), "Cloud");
    page->modelPicked(ShapeModel::local);
    EXPECT_TRUE(page->asking());
    page->modelPicked(ShapeModel::local);  // a second pick while asking asks no more
    for (int i = 0; i < 1000 && page->asking(); ++i) QTest::qWait(10);
    ASSERT_FALSE(page->asking());
    EXPECT_EQ(Settings::shapeModel(), "cloud") << "the choice is not stored without the download";
    EXPECT_EQ(page->modelNote()->text(), "Download failed");
    EXPECT_TRUE(page->modelNote()->isVisible());
    shot("shape-failed.png");
}

TEST_F(ShapePageTest, ChoicesDimTheRowsTheirEngineCannotServeAndLogOnlyChanges) {
    ShapePage::pick(ShapeModel::none, hooks());
    page->refresh();
    EXPECT_EQ(page->modelButton()->text(), "Choose model");
    EXPECT_EQ(page->adaptWhat()->text(), "Requires a model");
    EXPECT_FALSE(page->adaptSwitch()->isEnabled());
    EXPECT_EQ(page->conciseWhat()->text(), "Requires Cloud");
    Settings::setShapeConcise(true);
    page->modelPicked(ShapeModel::cloud);
    EXPECT_EQ(page->conciseSwitch()->state(), FirstMouseSwitch::State::on);
    EXPECT_TRUE(page->adaptSwitch()->isEnabled());
    shot("shape-cloud.png");
    logs.clear();
    const int before = syncs;
    page->modelPicked(ShapeModel::cloud);
    EXPECT_TRUE(logs.empty()) << "the same model again logs nothing";
    EXPECT_EQ(syncs, before + 1) << "but still syncs the helper";
    // Where the helper cannot run a stored local choice shows as no model.
    runs = false;
    Settings::setShapeModel("local");
    page->refresh();
    EXPECT_EQ(page->modelButton()->text(), "Choose model");
    EXPECT_EQ(page->adaptWhat()->text(), "Requires a model");
    EXPECT_EQ(page->conciseSwitch()->state(), FirstMouseSwitch::State::off);
    EXPECT_TRUE(Settings::shapeConcise()) << "the stored switch is left as it was";
}

TEST_F(ShapePageTest, PickingLocalFromTheCloudKeepsTheCloudStandingInWhileItDownloads) {
    ShapePage::pick(ShapeModel::cloud, hooks());
    ShapePage::pick(ShapeModel::local, hooks());
    EXPECT_TRUE(Settings::shapeCloudWhileDownloading());
    EXPECT_EQ(logs.back(), "settings: shape model local");
    ShapePage::pick(ShapeModel::none, hooks());
    ShapePage::pick(ShapeModel::local, hooks());
    EXPECT_FALSE(Settings::shapeCloudWhileDownloading());
    page->refresh();
    EXPECT_EQ(page->modelNote()->text(), "Not downloaded");
}

TEST_F(ShapePageTest, TheShapeCardExplainsShapingBelowTheSwitches) {
    std::vector<std::string> shown;
    for (QWidget* w : page->view()->findChildren<QWidget*>())
        if (auto* block = dynamic_cast<TextBlock*>(w)) shown.push_back(block->text().toStdString());
        else if (auto* label = dynamic_cast<Label*>(w)) shown.push_back(label->text().toStdString());
    for (const char* text : {"Short in Slack, full sentences in Mail",
                             "Lumra sees which app you use, shapes what you said and adapts your voice to it."})
        EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
    shot("shape-card.png");
}

}  // namespace
}  // namespace lumra
