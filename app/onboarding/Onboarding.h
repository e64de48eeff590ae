#pragma once
// The welcome window: one long-lived object that decides at launch whether
// the welcome opens, makes and places its window, moves the user from step to
// step, docks the orb, takes the captures made in it and hands the focus back
// when it closes. The flow's rules live in rules/WelcomeFlow; this object
// holds the views. Main thread only.
//
// Each step's content is built by the step's own files (WelcomeTalkSteps.cpp
// and friends): they define the build… members and their helpers declared in
// the "steps" section below, and read and write `stepState`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/Dictation.h"
#include "app/onboarding/rules/WelcomeFlow.h"
#include "app/shaping/LocalModel.h"
#include "app/window/WindowWork.h"

class QPlainTextEdit;
class QTextEdit;
class QVBoxLayout;

namespace lumra {

class GatheringOrb;
class GlobalInput;
class WelcomeButton;
class WelcomeRow;
class WelcomeOrbHost;
class WelcomeProgress;
class WrappingLabel;

class Onboarding : public QObject {
public:
    using Step = WelcomeFlow::Step;

    // What the current step built and learned; a fresh one for every step.
    struct StepState {
        std::string keys;      // keySignature when the step was built
        std::string startKey;  // startSignature when the step was built
        QPointer<WelcomeButton> micButton, axButton, screenButton;
        QPointer<WelcomeRow> micRow, axRow, screenRow;
        bool moving = false;  // the move on after the grants is scheduled
        bool axWas = false;   // Accessibility was trusted when the permissions step was built
        // What to do where no settings pane opened, under the rows, for that pane.
        QPointer<WrappingLabel> paneNote;
        std::string paneNoteFor;
        QPointer<QPlainTextEdit> field;  // the talk step's field, where the words land
        bool landed = false;        // words have landed in that field
        bool keySeen = false;       // a capture started while the window was visible
        QPointer<QWidget> words;    // the step's block of title and words
        QPointer<WrappingLabel> foot;
        bool marked = false;  // a capture with marks arrived on the draw step
        QPointer<QWidget> picture;
        // The model step (its manifest type is the steps' own business).
        std::optional<LocalModel::Manifest> manifest;
        bool fetching = false;
        bool copying = false;  // a folder the user chose is being copied in
        std::string localReason;  // the local row's line when nothing is copied
        std::string modelFoot;    // the step's foot when nothing went wrong
        QPointer<WelcomeRow> localRow;
        QPointer<WelcomeButton> download;
        // The done step.
        std::vector<QPointer<QWidget>> lines;
        int lineShown = 0;
        QPointer<QWidget> downloadRow, downloadFill, downloadDot, downloadBar;
        QPointer<QWidget> downloadText;
        QPointer<WrappingLabel> doneFoot;
    };

    // A row of the column and the spacing below it.
    struct Row {
        QWidget* view = nullptr;
        int after = 0;
    };

    static Onboarding& shared();
    explicit Onboarding(WelcomeFlow::World world = {});
    ~Onboarding() override;

    // ---- set by the composition root -----------------------------------------
    // Opens the main window at Settings > Shortcuts.
    std::function<void()> onOpenShortcuts;
    // The capture engine the orb and the takes belong to; may be unset in tests.
    std::weak_ptr<Dictation> engine;

    // ---- the flow --------------------------------------------------------------
    void showAtLaunch();
    bool bringForwardIfOpen(const std::string& reason);
    void bringForward();
    void go(Step step, bool animated = true);
    void close(const std::string& reason);
    void focusField();
    void captureChanged(Dictation::State state);
    void wordsLanded(const std::string& text);
    void drawn(const std::string& text, const std::vector<std::filesystem::path>& marks);
    void keysMayHaveChanged();
    void build(Step step, bool animated);
    void repeating(double interval, std::function<void()> action);
    void after(double delay, std::function<void()> action);
    static std::string keySignature() { return WelcomeFlow::keySignature(); }
    static std::string startSignature() { return WelcomeFlow::startSignature(); }
    // What Return does on the current step.
    std::function<void()> defaultAction;

    // The answer the engine gets when a take stops (its hook while shown).
    std::optional<Dictation::OwnStop> ownStop(bool marks);
    bool isVisible() const;
    bool isKey() const;
    // The app is active (one of its windows has the focus).
    bool appActive() const;

    // ---- layout (the fixed frame and the operations on it) ---------------------
    void render(const std::vector<Row>& rows, bool orb, QWidget* left, QWidget* right, bool animated);
    void replace(QWidget* old, QWidget* with, int after, QWidget* left, QWidget* right);
    void placeCorners(QWidget* left, QWidget* right);
    void reveal(QWidget* view);
    void scatterIntoDone();
    void checkCentring();
    static WrappingLabel* title(const QString& text);
    static WrappingLabel* footLabel(const QString& text);
    // Transitions follow the app's reduce-motion setting (the orb's).
    static bool reduceMotion();

    // ---- state (read by the steps; the steps write stepState) ------------------
    Step step = Step::intro;
    bool permissionsOnly = false;
    QPointer<QWidget> window;
    QPointer<QWidget> root;
    QPointer<QWidget> column;
    QPointer<QWidget> orbSlot;
    QPointer<WelcomeOrbHost> orbView;
    QPointer<GatheringOrb> intro;
    QPointer<WelcomeProgress> progress;
    std::vector<QWidget*> shown;
    std::vector<QWidget*> corners;
    QPointer<QWidget> cornerLeft, cornerRight;
    std::optional<std::uint64_t> previousApp;  // the window that was active before
    bool scattering = false;
    bool resignedSinceAsk = false;
    bool introLanding = false;
    StepState stepState;
    WelcomeFlow& flow() { return *flow_; }
    // The orb's point (its centre) in root's coordinates; where the intro lands.
    QPoint orbPoint() const;
    // Where the orb host's bottom edge is held, from root's bottom; none while it tracks its slot.
    std::optional<int> orbHeldAt() const { return orbHeld_; }

    // ---- steps (defined by the step files; welcome-steps may edit this section) --
    void buildIntro();
    void buildPermissions(bool animated);
    void buildTalk(bool animated);
    void buildScreenRecording(bool animated);
    void buildDraw(bool animated);
    void buildModel(bool animated);
    void buildDone(bool animated);
    // The talk step's words before and after the first words landed, and the
    // draw step's words; each is a fresh block stored in stepState.words.
    QWidget* talkWords();
    QWidget* landedWords();
    QWidget* drawWords();
    // The foot line of the step's words block.
    void setFoot(const QString& text);
    // What the draw step shows for a capture with marks.
    QWidget* drawResult(const std::vector<std::filesystem::path>& marks, const std::string& words);
    // The done step's download row, after a change of the local model.
    void refreshDownload();
    // A step's block of words: the top view over an optional foot.
    QWidget* words(QWidget* top, QWidget* foot);
    QWidget* words(QWidget* top, const QString& foot);
    void prepareSpeech();
    void micTapped();
    void axTapped();
    void refreshPermissions();
    void showPaneNote(const std::string& pane, const std::string& words);
    void askThenPane(const std::string& pane, std::function<bool()> granted, std::function<void()> ask,
                     QWidget* from);
    void makeRoomForPrompt();
    void refreshScreenRecording();
    void downloadTapped();
    void pickLocal(const std::optional<LocalModel::Manifest>& manifest);
    // Where no download is offered: asks for a model folder and copies it in,
    // as the shape page does, then goes on with it in use.
    void addFolderTapped();
    void addFolder(const std::filesystem::path& folder);
    void rotateLines();
    // ---- end of the steps section ----------------------------------------------

private:
    friend class WelcomeWindowFrame;
    void show(Step from, bool permissionsOnly);
    void makeWindow();
    void place();
    void unfloat();
    void installKeys();
    bool keyEvent(QObject* target, QEvent* event);
    void becameActive();
    void forwardAfterActive();
    void resignedActive();
    void modelChanged();
    void layoutRoot();
    void holdOrbAt(int fromBottom);
    void trackOrb();
    void fadeIn(const std::vector<QWidget*>& views, int ms);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<WelcomeFlow> flow_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QVBoxLayout* columnLayout_ = nullptr;
    std::optional<int> orbHeld_;
    bool keysInstalled_ = false;
    bool floating_ = false;
    bool composing_ = false;
    bool wasActive_ = false;
    std::vector<std::shared_ptr<void>> observations_;
    std::unique_ptr<GlobalInput> floatWatch_;  // a click elsewhere ends floating
    WindowWork work_;                          // the speech check on the pool
};

}  // namespace lumra
