// The welcome's seven steps built in the real window on the offscreen platform,
// over a private home, a models folder of its own and a manifest address where
// nothing answers. The machine's answers (permissions, panes, the helper) are
// the test's. With LUMRA_SHOT_DIR set, each step is also written there as a PNG.
#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <mutex>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepHooks.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/session/SessionManifest.h"
#include "app/pages/rules/ShapeRules.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/LocalModel.h"
#include "app/startup/Settings.h"
#include "app/window/KeyCap.h"
#include "app/window/Label.h"
#include "app/window/WrappingLabel.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using Step = Onboarding::Step;

struct WelcomeStepsTest : ::testing::Test {
    testing::ScopedHome home;
    std::shared_ptr<LocalModel> local;
    std::unique_ptr<Onboarding> welcome;
    bool mic = true, ax = true, runs = true;
    // The log sink: the intro's speech check writes to it from the pool.
    mutable std::mutex logsMutex;
    std::vector<std::string> logLines;
    void log(const std::string& line) {
        std::lock_guard lock(logsMutex);
        logLines.push_back(line);
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(logsMutex);
        return logLines;
    }
    std::vector<std::string> panes;
    std::optional<std::string> paneNote;  // what the desktop says where no pane opens
    int switchOns = 0, syncs = 0;
    std::optional<fs::path> chosenFolder;  // what the folder chooser answers
    std::string cloudProblem;              // empty: the cloud is set up

    void SetUp() override {
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        Defaults::standard().set("ShapeManifestURL", std::string("http://127.0.0.1:1/manifest.json"));
        FloatingOrb::setReduceMotion(true);
        LocalModel::Config config;
        config.root = home.path() / "Models";
        config.scheduleChecks = false;
        config.canRun = [] { return true; };
        local = LocalModel::make(config);
        auto& hooks = WelcomeStepHooks::shared();
        hooks.micGranted = [this] { return mic; };
        hooks.axTrusted = [this] { return ax; };
        hooks.screenGranted = [] { return true; };
        hooks.openPane = [this](const std::string& pane, QWidget*) {
            panes.push_back(pane);
            return paneNote;
        };
        hooks.switchOnAccessibility = [this] { ++switchOns; };
        hooks.helperRuns = [this] { return runs; };
        hooks.model = [this]() -> LocalModel& { return *local; };
        hooks.syncHelper = [this] { ++syncs; };
        hooks.log = [this](const std::string& line) { log(line); };
        hooks.chooseFolder = [this] { return chosenFolder; };
        hooks.cloudProblem = [this] { return cloudProblem; };
        WelcomeFlow::World world;
        world.micGranted = [this] { return mic; };
        world.axTrusted = [this] { return ax; };
        world.hasCaptures = [] { return false; };
        world.log = [this](const std::string& line) { log(line); };
        welcome = std::make_unique<Onboarding>(std::move(world));
        welcome->showAtLaunch();
        ASSERT_TRUE(welcome->isVisible());
    }
    void TearDown() override {
        welcome.reset();
        WelcomeStepHooks::shared() = {};
        FloatingOrb::setReduceMotion(false);
        // A manifest read still under way holds the model and ends on the main
        // queue: let it end in the toolkit's loop, before the loop is taken
        // away and the home folder put back.
        for (int i = 0; i < 500 && local.use_count() > 1; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QApplication::processEvents();
        Queue::setMainPoster(nullptr);
    }
    void go(Step step) {
        welcome->go(step, false);
        QApplication::processEvents();
    }
    QImage shot(const char* name) {
        QApplication::processEvents();
        QImage image = welcome->root->grab().toImage();
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) image.save(QString(dir) + "/" + name + ".png");
        return image;
    }
    bool wait(const std::function<bool()>& until) {
        for (int i = 0; i < 3000 && !until(); ++i) QTest::qWait(10);
        return until();
    }
    // A small model of a shape the helper runs, as a user would fetch it.
    fs::path makeModel(const std::string& name) {
        const fs::path folder = home.path() / "mine" / name;
        const std::string cmd = "python3 '" + (testing::sourceDir() / "tools/shape-models/make_shape_model.py").string() +
                                "' '" + folder.string() + "' --layers 1 >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return folder;
    }
    WelcomeRow* row(const QString& name) const {
        for (WelcomeRow* r : all<WelcomeRow>())
            if (r->name() == name) return r;
        return nullptr;
    }
    QString doneRow() const {
        auto* r = dynamic_cast<DoneModelRow*>(welcome->stepState.downloadRow.data());
        return r ? r->text() : QString("(no done row)");
    }
    template <class T>
    std::vector<T*> all() const {
        std::vector<T*> out;
        for (QWidget* row : welcome->shown)
            for (QWidget* w : row->findChildren<QWidget*>())
                if (auto* t = dynamic_cast<T*>(w); t && w->isVisibleTo(welcome->root)) out.push_back(t);
        for (QWidget* corner : welcome->corners)
            if (auto* t = dynamic_cast<T*>(corner)) out.push_back(t);
        return out;
    }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (QWidget* row : welcome->shown) {
            std::vector<QWidget*> views{row};
            for (QWidget* w : row->findChildren<QWidget*>()) views.push_back(w);
            for (QWidget* w : views) {
                if (!w->isVisibleTo(welcome->root) && w != row) continue;
                if (auto* l = qobject_cast<QLabel*>(w)) out.push_back(l->accessibleName().isEmpty() ? l->text()
                                                                                                  : l->accessibleName());
                if (auto* l = dynamic_cast<Label*>(w)) out.push_back(l->text());
            }
        }
        return out;
    }
    bool says(const QString& text) const {
        for (const QString& t : texts())
            if (t == text) return true;
        return false;
    }
    bool logged(const std::string& line) const {
        const auto all = logs();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    long count(const std::string& line) const {
        const auto all = logs();
        return std::count(all.begin(), all.end(), line);
    }
};

TEST_F(WelcomeStepsTest, PermissionRowsFollowTheGrantsAndReturnPressesWhatIsMissing) {
    struct Case {
        const char* name;
        bool mic, ax;
        const char* micShows;  // "Allowed" or the button's title
        const char* axShows;
        const char* micLabel;
        std::vector<std::string> panesAfterReturn;
        int switchOnsAfterReturn;
    };
    const Case cases[] = {
        {"welcome-permissions-none", false, false, "Open Settings", "Open Settings",
         "Open Microphone in Settings", {"Privacy_Microphone"}, 0},
        {"welcome-permissions-mic", true, false, "Allowed", "Open Settings", "Open Microphone in Settings", {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mic = c.mic;
        ax = c.ax;
        panes.clear();
        switchOns = 0;
        go(Step::permissions);
        auto& s = welcome->stepState;
        ASSERT_TRUE(s.micRow && s.axRow && s.micButton && s.axButton);
        auto showing = [](WelcomeRow* row) -> QString {
            if (row->trailing() == row->allowedState()) return "Allowed";
            auto* b = dynamic_cast<WelcomeButton*>(row->trailing());
            return b ? b->text() : QString();
        };
        EXPECT_EQ(showing(s.micRow), c.micShows);
        EXPECT_EQ(showing(s.axRow), c.axShows);
        EXPECT_EQ(s.micButton->accessibleLabel(), c.micLabel);
        EXPECT_EQ(s.axButton->accessibleLabel(), "Open Accessibility in Settings");
        EXPECT_TRUE(says("Lumra needs a few things"));
        EXPECT_TRUE(says("Switch Lumra on in the list. This window comes back by itself."));
        shot(c.name);
        ASSERT_TRUE(welcome->defaultAction);
        welcome->defaultAction();
        EXPECT_EQ(panes, c.panesAfterReturn);
        EXPECT_EQ(switchOns, c.switchOnsAfterReturn);
    }
}

// No sound settings to open and no microphone: the words saying what to do
// sit under the rows, inside the window and clear of the Accessibility row,
// however often the button is pressed; they go once the row turns Allowed.
TEST_F(WelcomeStepsTest, TheMicrophoneNoteFitsTheWindowAndGoesWhenTheMicrophoneIsAllowed) {
    mic = false;
    ax = false;
    paneNote = PermissionRules::pane(PermissionRules::microphone, [](const std::string&) { return false; })->explanation;
    go(Step::permissions);
    auto& s = welcome->stepState;
    ASSERT_TRUE(s.paneNote && s.micButton && s.axRow && s.micRow);
    EXPECT_FALSE(s.paneNote->isVisible());
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        s.micButton->click();
        QApplication::processEvents();
        ASSERT_TRUE(s.paneNote->isVisible());
        EXPECT_EQ(s.paneNote->text().toStdString(), *paneNote);
        EXPECT_NE(s.paneNote->text().indexOf("The sound of an output (a monitor) is not a microphone."), -1);
        const QRect note(s.paneNote->mapTo(welcome->root, QPoint(0, 0)), s.paneNote->size());
        const QRect axRow(s.axRow->mapTo(welcome->root, QPoint(0, 0)), s.axRow->size());
        EXPECT_TRUE(welcome->root->rect().contains(note)) << note.x() << "," << note.y() << " " << note.width()
                                                          << "x" << note.height();
        EXPECT_FALSE(note.intersects(axRow));
        EXPECT_GE(s.paneNote->heightForWidth(s.paneNote->width()), s.paneNote->fontMetrics().height() * 2)
            << "wrapped in the column";
    }
    shot("welcome-permissions-mic-note");
    mic = true;
    welcome->refreshPermissions();
    EXPECT_FALSE(s.paneNote->isVisible());
    EXPECT_EQ(s.micRow->trailing(), s.micRow->allowedState());
}

TEST_F(WelcomeStepsTest, TrustSeenLaterBringsTheWindowForwardOnceAndBothGrantsMoveOn) {
    mic = true;
    ax = false;
    go(Step::permissions);
    EXPECT_FALSE(welcome->stepState.axWas);
    ax = true;
    welcome->refreshPermissions();
    EXPECT_TRUE(logged("onboarding: forward after accessibility on"));
    EXPECT_TRUE(welcome->stepState.axWas);
    EXPECT_TRUE(welcome->stepState.moving);
    EXPECT_FALSE(welcome->defaultAction);
    const auto lines = count("onboarding: forward after accessibility on");
    welcome->refreshPermissions();  // the next poll: no second line, no second move
    EXPECT_EQ(count("onboarding: forward after accessibility on"), lines);
    shot("welcome-permissions-both");
    // The move to the talk step comes 0.6 s later.
    for (int i = 0; i < 300 && welcome->step != Step::talk; ++i) QTest::qWait(10);
    EXPECT_EQ(welcome->step, Step::talk);
}

TEST_F(WelcomeStepsTest, TalkStepHasTheFieldAndWordsThatFollowTheStartKey) {
    struct Case {
        const char* name;
        const char* holdKey;
        bool caps;
        const char* foot;
    };
    const Case cases[] = {
        {"welcome-talk-fn", "fn", true, "Tap Fn again to stop."},
        {"welcome-talk-off", "off", false, "Click it again to stop."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults::standard().set("holdKey", std::string(c.holdKey));
        go(Step::talk);
        auto* field = dynamic_cast<WelcomeField*>(welcome->stepState.field.data());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText(), "Your words land here.");
        EXPECT_FALSE(welcome->defaultAction);  // nothing until words land
        EXPECT_TRUE(says(c.foot));
        EXPECT_EQ(!all<KeyCap>().empty(), c.caps);
        if (!c.caps) {
            EXPECT_TRUE(says("Click the orb and say something"));
        }
        shot(c.name);
    }
    Defaults::standard().set("holdKey", std::string("fn"));
    go(Step::talk);
    welcome->wordsLanded("Hello from the welcome.");
    EXPECT_TRUE(welcome->stepState.landed);
    EXPECT_TRUE(says("It lands where your cursor is"));
    ASSERT_TRUE(welcome->defaultAction);
    shot("welcome-talk-landed");
    welcome->defaultAction();
    EXPECT_EQ(welcome->step, Step::screenRecording);
}

TEST_F(WelcomeStepsTest, AKeyThatDoesNothingForEightSecondsIsOfferedAnother) {
    int opened = 0;
    welcome->onOpenShortcuts = [&] { ++opened; };
    go(Step::talk);
    EXPECT_TRUE(all<WelcomeLink>().empty());
    for (int i = 0; i < 1500 && all<WelcomeLink>().empty(); ++i) QTest::qWait(10);
    const auto links = all<WelcomeLink>();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->accessibleLabel(), "Key not working? Click here to pick another key");
    shot("welcome-talk-key-link");
    links[0]->accessibilityPress();
    EXPECT_EQ(opened, 1);
    // The words block grew by the link: it keeps its full height in the column.
    EXPECT_EQ(welcome->stepState.words->height(), welcome->stepState.words->sizeHint().height());
}

TEST_F(WelcomeStepsTest, ScreenRecordingIsAllowedHereAndMovesOnToDrawing) {
    go(Step::screenRecording);
    auto& s = welcome->stepState;
    ASSERT_TRUE(s.screenRow);
    EXPECT_EQ(s.screenRow->trailing(), s.screenRow->allowedState());
    EXPECT_TRUE(logged("onboarding: forward after screen recording on"));
    EXPECT_TRUE(says("Next, draw while you talk"));
    shot("welcome-screen-recording");
    for (int i = 0; i < 300 && welcome->step != Step::draw; ++i) QTest::qWait(10);
    EXPECT_EQ(welcome->step, Step::draw);
}

TEST_F(WelcomeStepsTest, DrawStepShowsThePageThenTheWindowsUnderTheMarks) {
    go(Step::draw);
    EXPECT_NE(dynamic_cast<DrawPicture*>(welcome->stepState.picture.data()), nullptr);
    EXPECT_TRUE(says(QString::fromUtf8("Tap Fn again to stop. Each mark saves the whole window under it.")));
    shot("welcome-draw");

    // A capture with one mark and its window still.
    const fs::path dir = home.path() / "Documents/Lumra/2026-12-26_101010.lumra";
    fs::create_directories(dir / "annotations");
    fs::create_directories(dir / "stills");
    QImage crop(60, 40, QImage::Format_RGB32), still(800, 500, QImage::Format_RGB32);
    crop.fill(Qt::red);
    still.fill(QColor(40, 90, 160));
    ASSERT_TRUE(crop.save(QString::fromStdString((dir / "annotations/a01.png").string())));
    ASSERT_TRUE(still.save(QString::fromStdString((dir / "stills/a01.png").string())));
    SessionManifest session;
    SessionAnnotation a;
    a.id = "a01";
    a.crop = "annotations/a01.png";
    a.windowShot = "stills/a01.png";
    session.annotations.push_back(a);
    std::error_code ec;
    ASSERT_TRUE(session.write(dir, ec));
    welcome->drawn("Make this heading bigger.", {dir / "annotations/a01.png"});
    auto* result = dynamic_cast<DrawResult*>(welcome->stepState.picture.data());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->tileCount(), 1);
    EXPECT_EQ(result->tiles()[0]->size(), QSize(272, 170));
    EXPECT_TRUE(says("This is what an agent gets: your words, and the window under each mark."));
    shot("welcome-draw-result");
    // The words under the result keep their full height: nothing in the column is squeezed.
    QWidget* block = welcome->stepState.words;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->height(), block->sizeHint().height());
    ASSERT_TRUE(welcome->defaultAction);
    welcome->defaultAction();
    EXPECT_EQ(welcome->step, Step::model);
}

TEST_F(WelcomeStepsTest, ModelStepOffersTheLocalModelWhereTheHelperRuns) {
    go(Step::model);
    auto& s = welcome->stepState;
    ASSERT_TRUE(s.localRow && s.download);
    EXPECT_EQ(s.download->text(), "Download");
    EXPECT_EQ(s.download->accessibleLabel(), "Download wisp-1-mini");
    EXPECT_EQ(s.localRow->reason(), "Private, on this computer. 440 MB.");
    EXPECT_TRUE(says("Last, a model to shape your words"));
    shot("welcome-model");
    // Nothing answers at the manifest's address: the press waits for it, then says so.
    welcome->downloadTapped();
    EXPECT_TRUE(s.fetching);
    EXPECT_FALSE(s.download->isEnabled());
    welcome->downloadTapped();  // one fetch at a time
    for (int i = 0; i < 1000 && welcome->stepState.fetching; ++i) QTest::qWait(10);
    EXPECT_FALSE(welcome->stepState.fetching);
    EXPECT_TRUE(welcome->stepState.download->isEnabled());
    EXPECT_TRUE(says("Could not download. Try again in a moment."));
    EXPECT_EQ(welcome->step, Step::model);
    EXPECT_EQ(Settings::shapeModel(), "none");

    // Where the helper cannot run, only the cloud is offered and Return picks it.
    runs = false;
    go(Step::model);
    EXPECT_FALSE(welcome->stepState.localRow);
    shot("welcome-model-cloud-only");
    ASSERT_TRUE(welcome->defaultAction);
    welcome->defaultAction();
    EXPECT_EQ(Settings::shapeModel(), "cloud");
    EXPECT_TRUE(logged("onboarding: cloud picked"));
    EXPECT_EQ(welcome->step, Step::done);
}

TEST_F(WelcomeStepsTest, AnInstalledModelIsUsedWithoutADownload) {
    local->preview(LocalModel::State::makeReady());
    go(Step::model);
    ASSERT_TRUE(welcome->stepState.download);
    EXPECT_EQ(welcome->stepState.download->text(), "Use");
    EXPECT_EQ(welcome->stepState.download->accessibleLabel(), "Use wisp-1-mini");
    welcome->downloadTapped();
    EXPECT_EQ(Settings::shapeModel(), "local");
    EXPECT_TRUE(logged("onboarding: wisp-1-mini picked"));
    EXPECT_EQ(welcome->step, Step::done);
}

// A build whose manifest address can never answer: the local row offers a
// folder the user has, copied in as the shape page copies it; a refused folder
// says why and the step stays; the done row names the copy by its own name.
TEST_F(WelcomeStepsTest, APlaceholderBuildOffersAModelFolderAndNamesTheCopyWhenDone) {
    Defaults::standard().set("ShapeManifestURL", std::string("https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json"));
    cloudProblem = "Not set up: put your token in ~/.config/Lumra/shape-token";
    go(Step::model);
    auto& s = welcome->stepState;
    ASSERT_TRUE(s.localRow && s.download);
    EXPECT_EQ(s.localRow->name(), ShapeWords::localWhat);
    EXPECT_EQ(s.localRow->reason().toStdString(), ShapeWords::addFolderWhat);
    const QString where = QString::fromStdString(ShapeWords::whereModels) + ".\nWithout one, Lumra still works, very verbatim.";
    EXPECT_TRUE(says(where));
    EXPECT_EQ(s.download->text(), QString::fromUtf8("Add Folder\u2026"));
    EXPECT_EQ(s.download->accessibleLabel().toStdString(), ShapeWords::addFolder);
    for (auto* b : all<WelcomeButton>()) EXPECT_NE(b->accessibleLabel(), "Download wisp-1-mini");
    // The cloud without a token: what is missing, and nothing to press.
    WelcomeRow* cloud = row("Cloud");
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->reason().toStdString(), cloudProblem);
    EXPECT_EQ(cloud->trailing(), nullptr);
    shot("welcome-model-placeholder");

    // Refused folders, pressed by Return and by the button: one line each, the step stays.
    struct Refused {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        const char* line;
    };
    const Refused refused[] = {
        {"no tokenizer", [](const fs::path& f) { fs::remove(f / "tokenizer.json"); }, "Not added: no tokenizer.json"},
        {"no config", [](const fs::path& f) { fs::remove(f / "config.json"); }, "Not added: no config.json"},
    };
    bool byReturn = true;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const fs::path bad = makeModel(std::string("bad-") + (byReturn ? "a" : "b"));
        r.spoil(bad);
        chosenFolder = bad;
        if (byReturn) {
            ASSERT_TRUE(welcome->defaultAction);
            welcome->defaultAction();
        } else {
            s.download->click();
        }
        byReturn = !byReturn;
        ASSERT_TRUE(wait([&] { return !welcome->stepState.copying; }));
        EXPECT_TRUE(says(r.line));
        EXPECT_EQ(welcome->step, Step::model);
        EXPECT_TRUE(s.download->isEnabled());
        EXPECT_EQ(s.localRow->reason().toStdString(), ShapeWords::addFolderWhat);
        EXPECT_FALSE(says(where));
        EXPECT_EQ(Settings::shapeModel(), "none");
    }
    shot("welcome-model-refused");
    EXPECT_TRUE(local->installedFolders().empty()) << "nothing left behind";

    // Nothing chosen in the chooser: nothing happens.
    chosenFolder.reset();
    s.download->click();
    EXPECT_FALSE(s.copying);

    // A good one: its progress in the row, one copy at a time, then in use.
    chosenFolder = makeModel("tiny-qwen");
    s.download->click();
    ASSERT_TRUE(s.copying);
    EXPECT_FALSE(says("Not added: no config.json")) << "the last refusal goes with a new copy";
    EXPECT_TRUE(says(where));
    EXPECT_EQ(s.localRow->reason().toStdString().rfind("Copying tiny-qwen\u2026 ", 0), 0u)
        << s.localRow->reason().toStdString();
    EXPECT_FALSE(s.download->isEnabled());
    shot("welcome-model-copying");
    welcome->downloadTapped();  // a second press while copying adds nothing
    ASSERT_TRUE(wait([&] { return welcome->step == Step::done; }));
    EXPECT_EQ(Settings::shapeModel(), "local");
    EXPECT_EQ(local->inUseName(), "tiny-qwen");
    EXPECT_EQ(local->installedFolders().size(), 1u);
    EXPECT_TRUE(logged("onboarding: tiny-qwen picked"));
    EXPECT_GT(syncs, 0);
    EXPECT_EQ(doneRow(), "tiny-qwen is on");
    shot("welcome-done-copied");

    // Without the helper and without a cloud set up, Return skips: nothing stored.
    Settings::setShapeModel("none");
    runs = false;
    go(Step::model);
    EXPECT_FALSE(welcome->stepState.localRow);
    shot("welcome-model-nothing-set-up");
    ASSERT_TRUE(welcome->defaultAction);
    welcome->defaultAction();
    EXPECT_EQ(welcome->step, Step::done);
    EXPECT_EQ(Settings::shapeModel(), "none");
    EXPECT_FALSE(logged("onboarding: cloud picked"));
}

// A model already in the models folder (added with the lumra tool, or copied
// before) is offered by its own name, whatever the build downloads, and used.
TEST_F(WelcomeStepsTest, AModelAlreadyInstalledIsOfferedByItsNameAndUsed) {
    const auto added = FolderModel::add(local->folder(), makeModel("tiny-qwen"));
    ASSERT_FALSE(added.problem) << *added.problem;
    const QString reason = QString::fromStdString("Private, on this computer. " + LocalModel::sizeText(added.bytes) + ".");
    struct Case {
        const char* what;
        const char* manifest;
        bool inUseBefore;
    };
    const Case cases[] = {
        {"installed, not in use, on a build without a download",
         "https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json", false},
        {"in use, on a build with a download", "http://127.0.0.1:1/manifest.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Defaults::standard().set("ShapeManifestURL", std::string(c.manifest));
        Settings::setShapeModel("none");
        EXPECT_EQ(local->inUse().has_value(), c.inUseBefore);
        go(Step::model);
        auto& s = welcome->stepState;
        ASSERT_TRUE(s.localRow && s.download);
        EXPECT_EQ(s.localRow->name(), "tiny-qwen");
        EXPECT_EQ(s.localRow->reason(), reason);
        EXPECT_EQ(s.download->text(), "Use");
        EXPECT_EQ(s.download->accessibleLabel(), "Use tiny-qwen");
        shot(c.inUseBefore ? "welcome-model-copied-in-use" : "welcome-model-copied");
        welcome->downloadTapped();
        EXPECT_EQ(welcome->step, Step::done);
        EXPECT_EQ(Settings::shapeModel(), "local");
        EXPECT_EQ(local->inUse(), added.folderName);
        EXPECT_EQ(doneRow(), "tiny-qwen is on");
    }
    EXPECT_EQ(local->state().kind, LocalModel::State::ready) << "no download was started";
}

TEST_F(WelcomeStepsTest, DoneStepSumsUpTheKeysAndTheModel) {
    struct Case {
        const char* name;
        const char* model;
        LocalModel::State state;
        QString row, foot;
        bool green;
        std::string cloudProblem;  // empty: the cloud is set up
    };
    const std::string noToken = "Not set up: put your token in ~/.config/Lumra/shape-token";
    const QString downloading =
        "You can close this window. Check on progress in Shape from\nthe sidebar in Lumra.";
    const QString on = "You can change it in Shape, in the sidebar in Lumra.";
    const Case cases[] = {
        {"welcome-done-cloud", "cloud", LocalModel::State{}, "Cloud is on", on, true},
        // Cloud stored from before, but no token: not on, and said as the Cloud row says it.
        {"welcome-done-cloud-no-token", "cloud", LocalModel::State{}, QString::fromStdString(noToken), on, false, noToken},
        {"welcome-done-downloading", "local", LocalModel::State::makeDownloading(0.5), "wisp-1-mini is downloading",
         downloading, false},
        {"welcome-done-failed", "local", LocalModel::State::makeFailed("sha256 mismatch"), "Download failed", on, false},
        {"welcome-done-none", "none", LocalModel::State{}, "No model selected", on, false},
        {"welcome-done-local-beside-no-token", "local", LocalModel::State::makeReady(), "wisp-1-mini is on", on, true,
         noToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloudProblem = c.cloudProblem;
        Settings::setShapeModel(c.model);
        local->preview(c.state);
        go(Step::done);
        auto* row = dynamic_cast<DoneModelRow*>(welcome->stepState.downloadRow.data());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), c.row);
        EXPECT_EQ(row->shown().dotGreen, c.green);
        ASSERT_TRUE(welcome->stepState.doneFoot);
        EXPECT_EQ(welcome->stepState.doneFoot->accessibleName(), c.foot);
        shot(c.name);
    }
    // The two key lines take turns; without motion they swap at once.
    auto& lines = welcome->stepState.lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0]->isVisibleTo(welcome->root));
    EXPECT_FALSE(lines[1]->isVisibleTo(welcome->root));
    welcome->rotateLines();
    EXPECT_FALSE(lines[0]->isVisibleTo(welcome->root));
    EXPECT_TRUE(lines[1]->isVisibleTo(welcome->root));
    shot("welcome-done-draw-line");
    ASSERT_TRUE(welcome->defaultAction);
    welcome->defaultAction();
    EXPECT_FALSE(welcome->isVisible());
}

TEST_F(WelcomeStepsTest, EveryStepsRowsSitOnTheCentreLine) {
    Settings::setShapeModel("cloud");
    for (Step step : {Step::intro, Step::permissions, Step::talk, Step::screenRecording, Step::draw, Step::model,
                      Step::done}) {
        SCOPED_TRACE(int(step));
        go(step);
        welcome->root->adjustSize();
        for (std::size_t i = 0; i < welcome->shown.size(); ++i) {
            QWidget* row = welcome->shown[i];
            const QRect r(row->mapTo(welcome->root.data(), QPoint(0, 0)), row->size());
            const double offset = r.left() + r.width() / 2.0 - welcome->root->width() / 2.0;
            EXPECT_LE(std::abs(offset), 0.5) << "row " << i << " of width " << r.width();
        }
    }
}

TEST_F(WelcomeStepsTest, IntroWithoutMotionFadesTheOrbInAndMovesOn) {
    go(Step::intro);
    EXPECT_FALSE(welcome->intro);  // no particles without motion
    shot("welcome-intro");
    for (int i = 0; i < 400 && welcome->step != Step::permissions; ++i) QTest::qWait(10);
    EXPECT_EQ(welcome->step, Step::permissions);
}

}  // namespace
}  // namespace lumra
