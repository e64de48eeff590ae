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
#include "app/window/PaletteMenu.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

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
        h.chooseFolder = [this]() -> std::optional<std::filesystem::path> { return chosenFolder; };
        h.cloudProblem = [this] { return cloudProblem; };
        return h;
    }
    std::optional<std::filesystem::path> chosenFolder;
    std::string cloudProblem;
    bool wait(const std::function<bool()>& until) {
        for (int i = 0; i < 3000; ++i) {
            if (until()) return true;
            QTest::qWait(10);
        }
        return until();
    }
    std::filesystem::path makeModel(const std::string& name) {
        auto folder = home.path() / "mine" / name;
        std::string cmd = "python3 '" + (testing::sourceDir() / "tools/shape-models/make_shape_model.py").string() + "' '" +
                          folder.string() + "' --layers 1 >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return folder;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (auto& item : page->menuItems()) out.push_back(item.model ? item.title + (item.checked ? " ✓" : "") : "—");
        return out;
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

TEST_F(ShapePageTest, CloudNotSetUpIsNotChosenAndOffersNothingUsable) {
    ShapePage::pick(ShapeModel::none, hooks());
    cloudProblem = "Not set up: put your token in ~/.config/Lumra/shape-token";
    logs.clear();
    page->modelPicked(ShapeModel::cloud);
    EXPECT_EQ(Settings::shapeModel(), "none");
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(page->modelNote()->text().toStdString(), cloudProblem);
    // Chosen before it stopped being set up: Adapt and Concise are dimmed.
    Settings::setShapeAdapt(true);
    Settings::setShapeConcise(true);
    Settings::setShapeModel("cloud");
    page->refresh();
    EXPECT_FALSE(page->adaptSwitch()->isEnabled());
    EXPECT_FALSE(page->conciseSwitch()->isEnabled());
    EXPECT_EQ(page->conciseSwitch()->state(), FirstMouseSwitch::State::off);
    // Set up again: chosen, and both usable.
    cloudProblem.clear();
    page->modelPicked(ShapeModel::cloud);
    EXPECT_EQ(Settings::shapeModel(), "cloud");
    EXPECT_TRUE(page->adaptSwitch()->isEnabled());
    EXPECT_TRUE(page->conciseSwitch()->isEnabled());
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

TEST_F(ShapePageTest, AfterAFailedDownloadTheNoteFollowsTheChoice) {
    ShapePage::pick(ShapeModel::cloud, hooks());
    page->modelPicked(ShapeModel::local);
    ASSERT_TRUE(wait([&] { return !page->asking(); }));
    ASSERT_EQ(page->modelNote()->text(), "Download failed");
    // Cloud chosen again: nothing about the download beside it.
    page->modelPicked(ShapeModel::cloud);
    EXPECT_EQ(page->modelButton()->text(), "Cloud");
    EXPECT_EQ(page->modelNote()->text(), "");
    EXPECT_FALSE(page->modelNote()->isVisible());
    // Without a token the note says what is missing, and the menu says "Not set up".
    cloudProblem = "Not set up: put your token in ~/.config/Lumra/shape-token";
    page->refresh();
    EXPECT_EQ(page->modelNote()->text().toStdString(), cloudProblem);
    auto items = page->menuItems();
    EXPECT_EQ(items.back().subtitle, "Not set up");
    page->modelPicked(ShapeModel::none);
    EXPECT_EQ(page->modelNote()->text(), "");
    // A stored local choice with the failure still says so.
    Settings::setShapeModel("local");
    page->refresh();
    EXPECT_EQ(page->modelNote()->text(), "Download failed");
}

TEST_F(ShapePageTest, APlaceholderAddressOffersAFolderThatIsCopiedInAndChosen) {
    Defaults::standard().set("ShapeManifestURL", std::string("https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json"));
    ShapePage::pick(ShapeModel::local, hooks());
    page->refresh();
    EXPECT_EQ(titles(), (std::vector<std::string>{"No model", "—", "Add a Model Folder\u2026", "Cloud"}));
    EXPECT_EQ(page->modelNote()->text().toStdString(), ShapeWords::whereModels);
    EXPECT_EQ(page->modelButton()->text(), "Choose model");
    shot("shape-placeholder.png");

    // A folder the helper could not run: one line, nothing chosen.
    auto broken = makeModel("broken");
    std::filesystem::remove(broken / "tokenizer.json");
    chosenFolder = broken;
    // Through the menu as it opens: "No model", then "Add a Model Folder…", then "Cloud".
    page->modelTapped();
    auto* menu = PaletteMenu::current();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actionCount(), 3u);
    if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) menu->menu()->grab().save(QString(dir) + "/shape-menu.png");
    menu->picked(1);
    PaletteMenu::closeCurrent();
    ASSERT_TRUE(wait([&] { return !page->adding(); }));
    EXPECT_EQ(page->modelNote()->text(), "Not added: no tokenizer.json");
    EXPECT_FALSE(local->isReady());
    shot("shape-refused.png");

    // A good one: copied with its progress shown, then in use and offered by name.
    chosenFolder = makeModel("tiny-qwen");
    const int before = syncs;
    page->addFolderTapped();
    EXPECT_TRUE(page->adding());
    EXPECT_EQ(page->modelNote()->text().toStdString().rfind("Copying tiny-qwen\u2026 ", 0), 0u)
        << page->modelNote()->text().toStdString();
    page->addFolderTapped();  // a second tap while copying adds nothing
    ASSERT_TRUE(wait([&] { return !page->adding(); }));
    EXPECT_EQ(page->modelNote()->text(), "");
    EXPECT_EQ(page->modelButton()->text(), "tiny-qwen");
    EXPECT_EQ(Settings::shapeModel(), "local");
    ASSERT_TRUE(local->modelDirectory());
    EXPECT_EQ(local->modelDirectory()->parent_path(), home.path() / "Models");
    EXPECT_GT(syncs, before);
    EXPECT_EQ(page->adaptWhat()->text(), "Fits it to the app you use");
    EXPECT_EQ(titles(), (std::vector<std::string>{"No model", "—", "tiny-qwen ✓", "Add a Model Folder\u2026", "Cloud"}));
    EXPECT_EQ(local->installedFolders().size(), 1u);
    shot("shape-added.png");

    // Another model chosen while a copy runs stays chosen when the copy ends.
    chosenFolder = makeModel("second");
    page->addFolderTapped();
    ASSERT_TRUE(page->adding());
    page->modelPicked(ShapeModel::cloud);
    ASSERT_TRUE(wait([&] { return !page->adding(); }));
    EXPECT_EQ(Settings::shapeModel(), "cloud");
    EXPECT_EQ(local->installedFolders().size(), 2u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"No model", "—", "second", "tiny-qwen", "Add a Model Folder\u2026", "Cloud ✓"}));

    // Chosen away and back by its menu item.
    page->modelPicked(ShapeModel::none);
    EXPECT_EQ(titles()[0], "No model ✓");
    page->localPicked(local->installedFolders()[1]);
    EXPECT_EQ(Settings::shapeModel(), "local");
    EXPECT_EQ(page->modelButton()->text(), "tiny-qwen");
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
