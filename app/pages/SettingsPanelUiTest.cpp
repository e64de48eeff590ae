// The settings page on the offscreen platform: key recording with the hot keys
// unbound while it listens, the sound check and its ends, the rows' titles.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/audio/AudioMonitor.h"
#include "app/orb/FnKey.h"
#include "app/orb/KeyTypes.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/pages/HowItWorksPictures.h"
#include "app/pages/SettingsPanel.h"
#include "app/pages/ShapePage.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/ShapeRunner.h"
#include "app/startup/Beta.h"
#include "app/startup/Settings.h"
#include "app/window/WrappingLabel.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/KeyCap.h"
#include "app/window/Label.h"
#include "app/window/PaletteButton.h"
#include "app/window/PaletteMenu.h"
#include "app/window/TextBlock.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using Slot = SettingsPanel::Slot;

struct QuietSystem : AudioSystem {
    int sessions = 0;
    struct Session : AudioCaptureSession {
        QuietSystem* sys;
        explicit Session(QuietSystem* s) : sys(s) {}
        bool start(const std::optional<std::string>&, Queue, Sink, std::string&, const Options&) override {
            ++sys->sessions;
            return true;
        }
        void stop() override {}
        bool isRunning() const override { return true; }
        std::string deviceName() const override { return "quiet"; }
        void setOnInterrupted(std::function<void(const std::string&)>) override {}
    };
    std::vector<AudioDevice> inputDevices() override { return {{"mic-a", "Desk Mic"}}; }
    std::optional<AudioDevice> defaultInput() override { return AudioDevice{"mic-a", "Desk Mic"}; }
    std::unique_ptr<AudioCaptureSession> makeSession() override { return std::make_unique<Session>(this); }
    struct W : Watch {};
    std::unique_ptr<Watch> watch(std::function<void(AudioSystemEvent)>) override { return std::make_unique<W>(); }
};

struct SettingsPanelTest : ::testing::Test {
    testing::ScopedHome home;
    QWidget window;
    std::unique_ptr<SettingsPanel> panel;
    int binds = 0, unbinds = 0, restarts = 0;
    bool busy = false;
    std::vector<std::string> logs;
    std::function<void(std::uint64_t, std::int64_t)> recorder;
    std::shared_ptr<QuietSystem> audio = std::make_shared<QuietSystem>();
    std::vector<std::pair<std::string, QWidget*>> opened;  // desktop panes asked for, and from where

    void SetUp() override {
        // Main-queue work runs in the Qt event loop, as in the app.
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        SettingsPanel::Hooks hooks;
        hooks.engineBusy = [this] { return busy; };
        hooks.bindHotKeys = [this] { ++binds; };
        hooks.unbindHotKeys = [this] { ++unbinds; };
        hooks.restartKeyListener = [this] { ++restarts; };
        hooks.recordModifiers = [this](std::function<void(std::uint64_t, std::int64_t)> r) {
            recorder = std::move(r);
            return true;
        };
        hooks.makeMonitor = [this] { return AudioMonitor::make(audio); };
        hooks.supportedLocales = [] { return std::vector<std::string>{"fr_FR", "en_US"}; };
        hooks.logLine = [this](const std::string& line) {
            logs.push_back(line);
            return line;
        };
        hooks.autostartFolder = (home.path() / "autostart").string();
        hooks.program = "/opt/my apps/Lumra";
        hooks.openPane = [this](const std::string& pane, QWidget* from) { opened.emplace_back(pane, from); };
        panel = std::make_unique<SettingsPanel>(std::move(hooks));
        panel->view()->setParent(&window);
        panel->view()->setGeometry(0, 0, 640, 520);
        window.resize(640, 520);
        window.setStyleSheet("background: #1c1c1e;");
        window.show();
        window.activateWindow();
        QApplication::processEvents();
    }
    void TearDown() override {
        panel.reset();
        QApplication::processEvents();
        Queue::setMainPoster(nullptr);
    }

    void key(int qtKey, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(&window, Qt::Key(qtKey), mods); }
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        QApplication::processEvents();
    }
    void shot(const char* name) {
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) window.grab().save(QString(dir) + "/" + name);
    }
};

TEST_F(SettingsPanelTest, WhoFollowsTheKeysHearsWhenASlotListensAndWhenTheKeysAreBack) {
    // The app's keys, the welcome and the how-it-works page follow this
    // notification: true while a slot listens, false once the keys are back.
    std::vector<bool> heard;
    auto watch = Notifications::shared().observe(FnKey::keySettingsNotification, [&](const Notification& n) {
        if (const bool* listening = std::any_cast<bool>(&n.payload)) heard.push_back(*listening);
    });
    panel->select(SettingsSection::shortcuts);
    struct Case {
        const char* how;
        std::function<void(SettingsPanelTest&)> end;
    };
    const std::vector<Case> cases{
        {"Esc", [](SettingsPanelTest& t) { t.key(Qt::Key_Escape); }},
        {"a stored key", [](SettingsPanelTest& t) { t.key(Qt::Key_F7); }},
        {"leave", [](SettingsPanelTest& t) { t.panel->leave(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.how);
        panel->select(SettingsSection::shortcuts);
        heard.clear();
        click(panel->keys(Slot::start));
        QApplication::processEvents();
        EXPECT_EQ(heard, std::vector<bool>{true});
        c.end(*this);
        QApplication::processEvents();
        EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    }
    // A key still down: the keys are back, and said to be, only at its release.
    heard.clear();
    click(panel->keys(Slot::start));
    QTest::keyPress(&window, Qt::Key_F8);
    QApplication::processEvents();
    EXPECT_EQ(heard, std::vector<bool>{true});
    QTest::keyRelease(&window, Qt::Key_F8);
    QApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(SettingsPanelTest, AStoredKeyStillHeldKeepsTheHotKeysOffUntilItIsReleased) {
    // A hot key grabbed while its key is down would take the key's repeats and
    // its release. What ends the wait: the release, or the page letting go.
    panel->select(SettingsSection::shortcuts);
    struct Case {
        const char* how;
        std::function<void(SettingsPanelTest&)> then;
        int binds;  // after `then`
    };
    const std::vector<Case> cases{
        {"the key's release", [](SettingsPanelTest& t) { QTest::keyRelease(&t.window, Qt::Key_F5); }, 1},
        {"another key's release", [](SettingsPanelTest& t) { QTest::keyRelease(&t.window, Qt::Key_F6); }, 0},
        {"leaving the page", [](SettingsPanelTest& t) { t.panel->leave(); }, 1},
        {"a new recording", [](SettingsPanelTest& t) { t.click(t.panel->keys(Slot::hold)); }, 1},
        {"the page going away", [](SettingsPanelTest& t) { t.panel.reset(); }, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (!panel) SetUp();
        panel->select(SettingsSection::shortcuts);
        binds = unbinds = 0;
        click(panel->keys(Slot::start));
        ASSERT_EQ(unbinds, 1);
        QTest::keyPress(&window, Qt::Key_F5);
        QApplication::processEvents();
        EXPECT_FALSE(panel->recording()) << "the key was not taken";
        EXPECT_EQ(Settings::shortcut(Settings::ShortcutName::dictate).keyCode, 96u);
        EXPECT_EQ(binds, 0) << "bound while the key is down";
        c.then(*this);
        QApplication::processEvents();
        EXPECT_EQ(binds, c.binds);
        QTest::keyRelease(&window, Qt::Key_F5);
        QApplication::processEvents();
        if (panel) panel->leave();
        EXPECT_EQ(binds, unbinds) << "every letting go is matched by one binding";
    }
}

TEST_F(SettingsPanelTest, HotKeysAreUnboundWhileRecordingAndBoundAgainWhateverEndsIt) {
    panel->select(SettingsSection::shortcuts);
    struct End {
        const char* how;
        std::function<void(SettingsPanelTest&)> end;
    };
    const std::vector<End> ends{
        {"Esc", [](SettingsPanelTest& t) { t.key(Qt::Key_Escape); }},
        {"second click", [](SettingsPanelTest& t) { t.click(t.panel->keys(Slot::start)); }},
        {"another section", [](SettingsPanelTest& t) { t.panel->select(SettingsSection::general); }},
        {"leave", [](SettingsPanelTest& t) { t.panel->leave(); }},
        {"a stored key", [](SettingsPanelTest& t) { t.key(Qt::Key_F5); }},
    };
    for (auto& e : ends) {
        SCOPED_TRACE(e.how);
        panel->select(SettingsSection::shortcuts);
        binds = unbinds = 0;
        click(panel->keys(Slot::start));
        ASSERT_EQ(panel->recording(), Slot::start);
        EXPECT_EQ(unbinds, 1);
        EXPECT_EQ(binds, 0);
        EXPECT_TRUE(panel->keys(Slot::start)->isListening());
        e.end(*this);
        QApplication::processEvents();
        EXPECT_FALSE(panel->recording());
        EXPECT_EQ(binds, 1);
        EXPECT_FALSE(recorder) << "the listener's recorder is cleared";
    }
    EXPECT_EQ(Settings::holdKey(), "shortcut");
    EXPECT_EQ(Settings::shortcut(Settings::ShortcutName::dictate).keyCode, 96u);
    EXPECT_EQ(logs.back(), "settings: Tap to capture is F5");
    // Another slot's button takes over the recording: bound again, then unbound again.
    binds = unbinds = 0;
    click(panel->keys(Slot::start));
    click(panel->keys(Slot::undo));
    EXPECT_EQ(panel->recording(), Slot::undo);
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(unbinds, 2);
    panel.reset();  // the page going away ends it too
    EXPECT_EQ(binds, 2);
}

TEST_F(SettingsPanelTest, RefusedKeysShowTheirNoteAndTheRecordingGoesOn) {
    panel->select(SettingsSection::shortcuts);
    click(panel->keys(Slot::start));
    key(Qt::Key_K);
    EXPECT_EQ(panel->keys(Slot::start)->shown(), QString::fromUtf8("Add Ctrl, Alt or Super"));
    EXPECT_EQ(panel->recording(), Slot::start);
    key(Qt::Key_C, Qt::MetaModifier);  // Command-C
    EXPECT_EQ(panel->keys(Slot::start)->shown(), "Used by the system");
    shot("settings-recording.png");
    // A lone Control from the listener is refused; a lone Fn is stored.
    ASSERT_TRUE(recorder);
    recorder(KeyFlags::control, 59);
    recorder(0, 59);
    EXPECT_EQ(panel->keys(Slot::start)->shown(), QString::fromUtf8("Not Ctrl or Shift alone"));
    recorder(KeyFlags::fn, 63);
    recorder(0, 63);
    EXPECT_FALSE(panel->recording());
    EXPECT_EQ(Settings::holdKey(), "fn");
    EXPECT_EQ(logs.back(), "settings: Tap to capture is Fn");
    // Undo mark: Command-U stores U alone; the clear key is refused.
    click(panel->keys(Slot::undo));
    key(Qt::Key_C);
    EXPECT_EQ(panel->keys(Slot::undo)->shown(), "Taken by Clear marks");
    key(Qt::Key_U, Qt::MetaModifier);
    EXPECT_FALSE(panel->recording());
    EXPECT_EQ(Settings::shortcut(Settings::ShortcutName::undo).keyCode, 32u);
    EXPECT_EQ(Settings::shortcut(Settings::ShortcutName::undo).modifiers, 0u);
    EXPECT_GE(restarts, 2);
    shot("settings-shortcuts.png");
}

// The shortcuts page names the keys the user can press: on a keyboard that
// never shows Fn, the shortcut that stands in for it, as every other text does.
TEST_F(SettingsPanelTest, ShortcutsShowTheKeyThatStandsInForAnFnTheKeyboardHasNot) {
    Defaults::standard().set("holdKey", "fn");
    Defaults::standard().set("holdToCapture", "fn");
    struct Case {
        bool fnSeen;
        const char* start;
        const char* hold;
    } cases[] = {
        {true, "Fn", "Fn"},
        {false, "Shift Super Space", "Shift Super Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fnSeen ? "Fn seen" : "no Fn");
        setFnSeen([seen = c.fnSeen] { return seen; });
        panel->select(SettingsSection::shortcuts);
        panel->refresh();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(panel->keys(Slot::start)->shown(), c.start);
        EXPECT_EQ(panel->keys(Slot::hold)->shown(), c.hold);
        EXPECT_EQ(panel->keys(Slot::draw)->shown(), "Ctrl");
        EXPECT_EQ(panel->keys(Slot::undo)->shown(), "Ctrl Z");
        EXPECT_EQ(panel->keys(Slot::clear)->shown(), "Ctrl C");
        QStringList caps;
        // KeyCap has no meta-object of its own: find it among the widgets.
        for (auto* w : panel->keys(Slot::start)->findChildren<QWidget*>())
            if (auto* cap = dynamic_cast<KeyCap*>(w); cap && cap->isVisibleTo(panel->keys(Slot::start)))
                caps << cap->accessibleName();
        EXPECT_EQ(caps.join(" "), c.start) << "one word on each cap";
        shot(c.fnSeen ? "settings-shortcuts-fn.png" : "settings-shortcuts-no-fn.png");
    }
    setFnSeen(nullptr);
}

TEST_F(SettingsPanelTest, TheSoundCheckNeverRunsWithACaptureAndEndsEveryWayItShould) {
    panel->select(SettingsSection::voice);
    busy = true;
    click(panel->soundButton());
    EXPECT_FALSE(panel->soundCheckOn()) << "refused while a take runs";
    EXPECT_EQ(panel->soundButton()->text(), "Start check");
    busy = false;
    click(panel->soundButton());
    ASSERT_TRUE(panel->soundCheckOn());
    EXPECT_EQ(panel->soundButton()->text(), "Stop");
    EXPECT_TRUE(panel->soundStrings()->isVisible());
    shot("settings-voice.png");
    // A take starting: the 0.2 s watch ends the check.
    busy = true;
    for (int i = 0; i < 300 && panel->soundCheckOn(); ++i) QTest::qWait(10);
    EXPECT_FALSE(panel->soundCheckOn());
    EXPECT_FALSE(panel->soundStrings()->isVisible());
    busy = false;
    struct End {
        const char* how;
        std::function<void(SettingsPanelTest&)> end;
    };
    const std::vector<End> ends{
        {"Stop", [](SettingsPanelTest& t) { t.click(t.panel->soundButton()); }},
        {"the window yields the microphone", [](SettingsPanelTest& t) { t.panel->yieldMicrophone(); }},
        {"Drawing", [](SettingsPanelTest& t) { t.panel->select(SettingsSection::drawing); }},
        {"Shortcuts", [](SettingsPanelTest& t) { t.panel->select(SettingsSection::shortcuts); }},
    };
    for (auto& e : ends) {
        SCOPED_TRACE(e.how);
        panel->select(SettingsSection::voice);
        panel->beginSoundCheck();
        ASSERT_TRUE(panel->soundCheckOn());
        e.end(*this);
        EXPECT_FALSE(panel->soundCheckOn());
    }
}

TEST_F(SettingsPanelTest, LanguageMenuAsksOnceAndTheLabelFollowsTranscription) {
    panel->select(SettingsSection::voice);
    EXPECT_EQ(panel->languageButton()->text(), "Automatic");
    panel->languageTapped();
    EXPECT_TRUE(panel->fetchingLocales());
    panel->languageTapped();  // a second tap while asking starts no second question
    for (int i = 0; i < 200 && panel->fetchingLocales(); ++i) QTest::qWait(10);
    EXPECT_FALSE(panel->fetchingLocales());
    PaletteMenu::closeCurrent();
    panel->languagePicked(std::string("fr_FR"));
    EXPECT_EQ(Settings::transcriptLocale(), "fr_FR");
    EXPECT_NE(panel->languageButton()->text(), "Automatic");
    panel->languagePicked(std::nullopt);
    EXPECT_FALSE(Settings::transcriptLocale());
    panel->transcriptionActivity(true);
    EXPECT_EQ(panel->languageLabel()->text(), QString::fromUtf8("Transcribing\u2026"));
    panel->transcriptionActivity(std::nullopt);
    EXPECT_EQ(panel->languageLabel()->text(), "Language");
}

TEST_F(SettingsPanelTest, LaunchAtLoginWritesAnAutostartEntryWithTheProgramQuoted) {
    panel->loginSwitched(true);
    const auto file = home.path() / "autostart" / "lumra.desktop";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/opt/my apps/Lumra\"\n"), std::string::npos);
    EXPECT_EQ(logs.back(), "settings: launch at login on");
    panel->refresh();
    EXPECT_EQ(panel->loginSwitch()->state(), FirstMouseSwitch::State::on);
    panel->loginSwitched(false);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(logs.back(), "settings: launch at login off");
}

TEST_F(SettingsPanelTest, LaunchAtLoginNeverWritesThroughAPlantedLink) {
    const auto folder = home.path() / "autostart";
    std::filesystem::create_directories(folder);
    const auto victim = home.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, folder / "lumra.desktop.tmp");
    panel->loginSwitched(true);
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "lumra.desktop"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "lumra.desktop")));
    EXPECT_EQ(logs.back(), "settings: launch at login on");
}

// The save-folder row says when the folder cannot take captures, and why,
// before the first take finds out.
TEST_F(SettingsPanelTest, TheSaveFolderRowSaysWhenTheFolderCannotBeUsed) {
    const auto folder = home.path() / "Elsewhere" / "Captures here";
    Settings::setSaveDirPath(folder.string());
    panel->refresh();
    EXPECT_TRUE(panel->saveProblemLabel()->isHidden()) << "a missing folder under a usable one is fine";
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file";
    panel->refresh();
    EXPECT_FALSE(panel->saveProblemLabel()->isHidden());
    EXPECT_EQ(panel->saveProblemLabel()->text().toStdString(), "Cannot be used: not a folder");
    EXPECT_EQ(panel->saveProblemLabel()->toolTip().toStdString(),
              "Takes are recorded in ~/.local/share/Lumra/Captures until it can be used");
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    panel->refresh();
    EXPECT_TRUE(panel->saveProblemLabel()->isHidden());
}

TEST_F(SettingsPanelTest, RowsShowTheStoredValuesAndQuitOnlyOnAbout) {
    Settings::setFadeHold(3);
    panel->refresh();
    EXPECT_EQ(panel->fadeButton()->text(), "After 3 seconds");
    EXPECT_TRUE(panel->savePathButton()->text().startsWith("~")) << panel->savePathButton()->text().toStdString();
    for (auto s : SettingsSections::allCases) {
        panel->select(s);
        EXPECT_EQ(panel->quitButton()->isVisible(), s == SettingsSection::about);
        EXPECT_TRUE(panel->pane(s)->isVisible());
    }
    panel->select(SettingsSection::general);
    shot("settings-general.png");
    panel->select(SettingsSection::drawing);
    shot("settings-drawing.png");
    // Permissions: screen stills need none here; a missing one offers the desktop's settings.
    panel->select(SettingsSection::permissions);
    QApplication::processEvents();
    int allowed = 0, offers = 0;
    for (auto* l : panel->pane(SettingsSection::permissions)->findChildren<QWidget*>())
        if (auto* label = dynamic_cast<Label*>(l); label && label->text() == "Allowed") ++allowed;
    for (auto* b : panel->pane(SettingsSection::permissions)->findChildren<PaletteButton*>())
        if (b->text() == "Open Settings") ++offers;
    EXPECT_GE(allowed, 1);
    EXPECT_EQ(allowed + offers, 3);
    shot("settings-permissions.png");
}

// The model row names the local model in use by its own name: a copied
// folder's, not the model the build downloads.
TEST_F(SettingsPanelTest, TheModelRowNamesACopiedModelByItsOwnName) {
    LocalModel::Config config;
    config.root = home.path() / "Models";
    config.scheduleChecks = false;
    config.canRun = [] { return true; };
    auto local = LocalModel::make(config);
    SettingsPanel::Hooks hooks;
    hooks.model = [local]() -> LocalModel& { return *local; };
    hooks.makeMonitor = [this] { return AudioMonitor::make(audio); };
    panel = std::make_unique<SettingsPanel>(std::move(hooks));
    panel->view()->setParent(&window);
    panel->view()->setGeometry(0, 0, 640, 520);
    panel->view()->show();
    ShapeRunner::preview(true);
    panel->select(SettingsSection::voice);

    auto add = [&](const std::string& name) {
        const auto folder = home.path() / "mine" / name;
        const std::string make = "python3 '" + (testing::sourceDir() / "tools/shape-models/make_shape_model.py").string() +
                                 "' '" + folder.string() + "' --layers 1 >/dev/null";
        EXPECT_EQ(std::system(make.c_str()), 0);
        const auto added = FolderModel::add(local->folder(), folder);
        EXPECT_FALSE(added.problem) << added.problem.value_or("");
        return added.folderName;
    };
    // Nothing installed: the local choice is said as the shape page's model
    // button says it, naming wisp-1-mini only where the build can download it.
    const std::string offered = "http://127.0.0.1:1/manifest.json";
    const std::string placeholder = "https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json";
    struct Build {
        const std::string& manifest;
        LocalModel::State state;
        const char* shown;
        const char* shot;
    };
    Settings::setShapeModel("local");
    for (const Build& b : {Build{offered, LocalModel::State{}, "wisp-1-mini", "settings-model-offered.png"},
                           Build{placeholder, LocalModel::State{}, "Choose model", "settings-model-placeholder.png"},
                           Build{placeholder, LocalModel::State::makeDownloading(0.3), "wisp-1-mini",
                                 "settings-model-downloading.png"}}) {
        SCOPED_TRACE(b.manifest + " " + b.shown);
        Defaults::standard().set("ShapeManifestURL", b.manifest);
        local->preview(b.state);
        panel->refresh();
        EXPECT_EQ(panel->modelValue()->text().toStdString(), b.shown);
        ShapePage::Hooks shapeHooks;
        shapeHooks.model = [local]() -> LocalModel& { return *local; };
        shapeHooks.helperRuns = [] { return true; };
        ShapePage page(shapeHooks);
        EXPECT_EQ(panel->modelValue()->text(), page.modelButton()->text()) << "the shape page says the same";
        QApplication::processEvents();
        shot(b.shot);
    }
    local->preview(LocalModel::State{});

    ASSERT_TRUE(local->use(add("tiny-qwen")));

    struct Case {
        const char* stored;
        const char* shown;
        const std::string& manifest;
    };
    for (const Case& c : {Case{"none", "No model", offered}, Case{"cloud", "Cloud", offered},
                          Case{"local", "tiny-qwen", offered}, Case{"local", "tiny-qwen", placeholder}}) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.manifest);
        Defaults::standard().set("ShapeManifestURL", c.manifest);
        Settings::setShapeModel(c.stored);
        panel->refresh();
        EXPECT_EQ(panel->modelValue()->text().toStdString(), c.shown);
    }
    QApplication::processEvents();
    shot("settings-model-copied.png");
    // Another copy put in use: the row follows the model service by itself.
    ASSERT_TRUE(local->use(add("other-qwen")));
    for (int i = 0; i < 300 && panel->modelValue()->text() != "other-qwen"; ++i) QTest::qWait(10);
    EXPECT_EQ(panel->modelValue()->text().toStdString(), "other-qwen");
    ShapeRunner::preview(std::nullopt);
}

TEST_F(SettingsPanelTest, AboutNamesThisBuildAndItsButtonsRunTheirCallbacksAndSayWhatFailed) {
    panel->select(SettingsSection::about);
    panel->refresh();
    ASSERT_FALSE(Beta::shortVersion().empty());
    EXPECT_EQ(panel->versionLabel()->text().toStdString(), Beta::shortVersion() + " (" + Beta::build() + ")");
    EXPECT_EQ(panel->versionLabel()->text().count('?'), 0);
    int library = 0, updates = 0;
    panel->onOpenLibrary = [&] { ++library; };
    panel->onCheckUpdates = [&] { ++updates; };
    click(panel->updatesButton());
    click(panel->updatesButton());
    EXPECT_EQ(updates, 2);
    panel->select(SettingsSection::general);
    click(panel->libraryButton());
    EXPECT_EQ(library, 1);
    // A failed open is said under the cards, and goes with the section.
    panel->tell("Could not open the folder: no program on this desktop opens it");
    EXPECT_TRUE(panel->noteLabel()->isVisible());
    EXPECT_EQ(panel->noteLabel()->text(), "Could not open the folder: no program on this desktop opens it");
    shot("settings-general-note.png");
    panel->select(SettingsSection::general);
    EXPECT_TRUE(panel->noteLabel()->isVisible());  // the same section keeps it
    panel->select(SettingsSection::about);
    EXPECT_FALSE(panel->noteLabel()->isVisible());
}

// The labels and paragraphs shown under a view.
std::vector<std::string> cardTexts(QWidget* root) {
    std::vector<std::string> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isHidden()) continue;
        if (auto* block = dynamic_cast<TextBlock*>(w))
            out.push_back(block->text().toStdString());
        else if (auto* label = dynamic_cast<Label*>(w))
            out.push_back(label->text().toStdString());
    }
    return out;
}

bool says(QWidget* root, const std::string& text) {
    const auto all = cardTexts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

TEST_F(SettingsPanelTest, TheTalkAndDrawCardsFollowTheirKeysAndAreRebuiltOnlyWhenTheyChange) {
    panel->select(SettingsSection::voice);
    QApplication::processEvents();
    TalkingPill* pill = panel->talking();
    ASSERT_TRUE(pill);
    EXPECT_TRUE(panel->voiceCard()->isAncestorOf(pill));
    EXPECT_TRUE(says(panel->voiceCard(), "or click the orb"));
    EXPECT_TRUE(says(panel->drawingCard(), "and drag to draw"));
    EXPECT_TRUE(pill->strings()->isRunning()) << "the Voice section is shown";

    QPointer<QWidget> talk = panel->voiceCard()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    QPointer<QWidget> draw = panel->drawingCard()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool talkRebuilt, drawRebuilt;
    };
    const std::vector<Step> steps{
        {"a refresh that changes nothing", [] {}, false, false},
        {"pen colour", [] { Settings::setPenColorIndex(2); }, false, false},
        {"the same start shortcut again",
         [] { Settings::setShortcut(Settings::ShortcutName::dictate, Settings::shortcut(Settings::ShortcutName::dictate)); },
         false, false},
        {"start key off", [] { Settings::setHoldKey("off"); }, true, false},
        {"hold shortcut", [] { Settings::setShortcut(Settings::ShortcutName::hold, {2, 768}); }, true, false},
        {"draw key", [] { Settings::setDrawKey("shift"); }, false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        panel->refresh();
        QApplication::processEvents();
        QWidget* nowTalk = panel->voiceCard()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
        QWidget* nowDraw = panel->drawingCard()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
        EXPECT_EQ(nowTalk != talk.data(), s.talkRebuilt);
        EXPECT_EQ(nowDraw != draw.data(), s.drawRebuilt);
        EXPECT_EQ(panel->voiceCard()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
        EXPECT_EQ(panel->talking(), pill);
        EXPECT_TRUE(panel->voiceCard()->isAncestorOf(pill));
        talk = nowTalk;
        draw = nowDraw;
    }
    EXPECT_TRUE(says(panel->voiceCard(), "Click the orb"));
    EXPECT_TRUE(says(panel->drawingCard(), "Hold"));
    EXPECT_TRUE(pill->strings()->isRunning()) << "a rebuild keeps the pill going";
    shot("settings-voice-card.png");

    panel->select(SettingsSection::general);
    QApplication::processEvents();
    EXPECT_FALSE(pill->strings()->isRunning()) << "the Voice section is hidden";
    panel->select(SettingsSection::drawing);
    QApplication::processEvents();
    shot("settings-drawing-card.png");
}

TEST_F(SettingsPanelTest, TheShortcutsSayWhatWorksOnAWaylandSessionAndNothingMoreOnX11) {
    Defaults::standard().set("holdKey", "shortcut");
    Defaults::standard().set("holdToCapture", "shortcut");
    auto notes = [&] {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> out;
        for (auto* l : panel->view()->findChildren<QLabel*>())
            if (l->isVisibleTo(panel->view()) && (l->text().contains("lumra", Qt::CaseInsensitive) || l->text().contains("Esc, the pen keys")))
                out.push_back(l->text().toStdString());
        return out;
    };
    panel->select(SettingsSection::shortcuts);
    panel->refresh();
    EXPECT_TRUE(notes().empty()) << "X11 keeps its page";

    SessionKeys::setFacts([] { return SessionKeys::Facts{SessionKeys::Display::wayland, SessionKeys::Desktop::sway}; });
    panel->refresh();
    QApplication::processEvents();
    shot("settings-shortcuts-wayland.png");
    const auto shown = notes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("bindsym $mod+space exec lumra dictate"), std::string::npos) << shown[0];
    // No dead Shift+Super+Space chip: the command to bind.
    EXPECT_EQ(panel->keys(Slot::start)->shown(), "lumra dictate");
    EXPECT_EQ(panel->keys(Slot::hold)->shown(), "lumra hold-start");

    SessionKeys::setFacts([] {
        return SessionKeys::Facts{SessionKeys::Display::wayland, SessionKeys::Desktop::kde, "Shift+Super+Space", ""};
    });
    panel->refresh();
    ASSERT_FALSE(notes().empty());
    EXPECT_NE(notes()[0].find("Shift+Super+Space starts and stops"), std::string::npos) << notes()[0];
    EXPECT_EQ(panel->keys(Slot::start)->shown(), "Shift+Super+Space") << "what the desktop bound";
    EXPECT_EQ(panel->keys(Slot::hold)->shown(), "lumra hold-start");
    SessionKeys::setFacts(nullptr);
    panel->refresh();
    EXPECT_EQ(panel->keys(Slot::start)->shown(), "Shift Super Space") << "X11 keeps its own keys";
}

// On Wayland the desktop binds the keys, and the chips show what it bound or
// the command to bind: a click opens the desktop's shortcut settings and
// records nothing, which could bind nothing there.
TEST_F(SettingsPanelTest, OnWaylandAClickOnAChipTheDesktopHoldsOpensItsShortcutsAndRecordsNothing) {
    Defaults::standard().set("holdKey", "shortcut");
    Defaults::standard().set("holdToCapture", "shortcut");
    setSessionPenKey([] { return std::optional<std::string>("Pen key"); });
    struct Case {
        const char* what;
        SessionKeys::Facts facts;
    } cases[] = {
        {"KDE, the shortcuts portal bound the start key",
         {SessionKeys::Display::wayland, SessionKeys::Desktop::kde, "Shift+Super+Space", ""}},
        {"sway, the command to bind", {SessionKeys::Display::wayland, SessionKeys::Desktop::sway}},
        {"GNOME, which holds nothing", {SessionKeys::Display::wayland, SessionKeys::Desktop::gnome}},
    };
    panel->select(SettingsSection::shortcuts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionKeys::setFacts([facts = c.facts] { return facts; });
        panel->refresh();
        for (Slot slot : {Slot::start, Slot::hold, Slot::draw, Slot::undo, Slot::clear}) {
            SCOPED_TRACE(int(slot));
            opened.clear();
            const int unbound = unbinds;
            const QString before = panel->keys(slot)->shown();
            click(panel->keys(slot));
            EXPECT_FALSE(panel->recording().has_value());
            EXPECT_FALSE(panel->keys(slot)->isListening());
            EXPECT_EQ(panel->keys(slot)->shown(), before) << "the chip keeps what the desktop holds";
            EXPECT_EQ(unbinds, unbound) << "the app's keys stay bound";
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].first, PermissionRules::keyboard);
            EXPECT_EQ(opened[0].second, panel->keys(slot)) << "the pane's words show at the chip";
            EXPECT_FALSE(panel->keys(slot)->toolTip().isEmpty()) << "the chip says where its key is bound";
        }
    }
    // A start key the person switched off is the settings' own: a key
    // recorded turns the desktop's shortcut back on.
    Defaults::standard().set("holdKey", "off");
    panel->refresh();
    opened.clear();
    click(panel->keys(Slot::start));
    EXPECT_EQ(panel->recording(), Slot::start);
    EXPECT_TRUE(opened.empty());
    panel->endRecording();

    setSessionPenKey(nullptr);
    SessionKeys::setFacts(nullptr);
    Defaults::standard().set("holdKey", "shortcut");
    panel->refresh();
    for (Slot slot : {Slot::start, Slot::hold, Slot::draw, Slot::undo, Slot::clear})
        EXPECT_TRUE(panel->keys(slot)->toolTip().isEmpty()) << "X11's chips record: " << int(slot);
    click(panel->keys(Slot::start));
    EXPECT_EQ(panel->recording(), Slot::start) << "X11 records as it always did";
    EXPECT_TRUE(opened.empty());
    panel->endRecording();
}

}  // namespace
}  // namespace lumra
