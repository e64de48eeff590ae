#pragma once
// The settings page of the main window: one column per section, of which one is
// shown. Every control stores its setting at once and does what the setting
// needs (hot keys bound again, the audio swept, the login entry written, the orb
// shown or parked); there is no Apply. The Shortcuts section records keys (the
// app's hot keys are unbound while it listens) and the Voice section runs the
// sound check, which never holds the microphone while a capture runs. Main thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orb/ShortcutRules.h"
#include "app/window/WindowWork.h"
#include "app/pages/rules/SettingsRules.h"
#include "app/window/WindowPageObjects.h"
#include "app/window/rules/KeyCapRules.h"
#include "platform/dispatch/Notifications.h"

class QTimer;

namespace lumra {

class AudioMonitor;
class Dot;
class FirstMouseSwitch;
class Label;
class LocalModel;
class PaletteButton;
class PaletteMeter;
class Stack;
class TalkingPill;
class VoiceStringsView;

// A slot's keys as caps; a click starts (or, while listening, cancels) a recording.
class ShortcutButton : public QWidget {
public:
    ShortcutButton();
    std::function<void()> onClick;
    void show(const std::vector<KeyCapKey>& keys, const QString& word);
    void listen(const std::vector<KeyCapKey>& fixed, const QString& prompt, bool note);
    bool isListening() const { return listening_; }
    // What the button shows now: the caps' names, the word or the listening text.
    QString shown() const { return shown_; }

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void replace(const std::vector<QWidget*>& views);
    void applyHover();
    Stack* content_;
    bool hovered_ = false;
    bool listening_ = false;
    QString shown_;
};

class WrappingLabel;

class SettingsPanel : public SettingsPanelPage {
public:
    using Slot = ShortcutRecording::Slot;

    // What the panel reaches outside itself; each unset hook does nothing.
    struct Hooks {
        std::function<bool()> engineBusy;               // a take is under way or finishing
        // For owners that do not follow FnKey::keySettingsNotification, which the
        // panel posts with true when a slot starts listening and false when the
        // keys are back (after the recorded key is let go).
        std::function<void()> bindHotKeys, unbindHotKeys;
        std::function<void()> restartKeyListener;        // the listener takes the new keys
        // Sets or clears (empty function) the listener's modifier recorder;
        // answers whether the listener sees input.
        std::function<bool(std::function<void(std::uint64_t, std::int64_t)>)> recordModifiers;
        std::function<void(bool show)> showOrb;
        std::function<bool()> orbParked;
        std::function<void()> sweepAudio, fadeSettingChanged;
        std::function<std::shared_ptr<AudioMonitor>()> makeMonitor;  // unset: the real microphone
        std::function<std::vector<std::string>()> supportedLocales;  // unset: the engine's
        std::function<void(const std::string&)> logLine;        // unset: the app log
        std::function<LocalModel&()> model;                          // unset: LocalModel::shared()
        std::string autostartFolder;                                 // unset: $XDG_CONFIG_HOME/autostart
        std::string program;                                         // unset: this program
        // Opens a desktop settings pane at `from` (unset: Permissions::openPane).
        std::function<void(const std::string& pane, QWidget* from)> openPane;
    };

    explicit SettingsPanel(Hooks hooks = {});
    ~SettingsPanel() override;

    QWidget* view() override;
    void select(SettingsSection section) override;
    void leave() override;
    void refresh() override;
    bool ownsKey(const KeyStroke& key) override;
    bool takeEsc() override { return false; }
    void yieldMicrophone() override { endSoundCheck(); }
    void tell(const std::string& note) override;

    // Seen by tests and the window.
    SettingsSection section() const { return section_; }
    QWidget* pane(SettingsSection s) const { return panes_.at(s); }
    ShortcutButton* keys(Slot slot) const { return shortcutButtons_.at(slot); }
    std::optional<Slot> recording() const { return recording_; }
    bool soundCheckOn() const { return sound_.on; }
    PaletteButton* soundButton() const { return soundButton_; }
    PaletteButton* languageButton() const { return languageButton_; }
    PaletteButton* micButton() const { return micButton_; }
    PaletteButton* fadeButton() const { return fadeButton_; }
    PaletteButton* quitButton() const { return quitButton_; }
    PaletteButton* libraryButton() const { return libraryButton_; }
    PaletteButton* updatesButton() const { return updatesButton_; }
    PaletteButton* feedbackButton() const { return feedbackButton_; }
    FirstMouseSwitch* orbSwitch() const { return orbSwitch_; }
    Label* versionLabel() const { return versionLabel_; }
    WrappingLabel* noteLabel() const { return note_; }
    PaletteButton* savePathButton() const { return savePathButton_; }
    FirstMouseSwitch* loginSwitch() const { return loginSwitch_; }
    Label* languageLabel() const { return languageLabel_; }
    // Under "Save to": why the folder cannot take captures; hidden when it can.
    Label* saveProblemLabel() const { return saveProblem_; }
    Label* modelValue() const { return modelValue_; }
    VoiceStringsView* soundStrings() const { return soundStrings_; }
    bool fetchingLocales() const { return fetching_; }
    // The how-it-works cards under the Voice and Drawing groups, and their pill.
    QWidget* voiceCard() const { return voiceCard_; }
    QWidget* drawingCard() const { return drawingCard_; }
    TalkingPill* talking() const { return talking_; }

    // A click on a slot's chip: a recording, or where the desktop holds the
    // slot's key, the desktop's own shortcut settings.
    void recordTapped(Slot slot);
    bool desktopHolds(Slot slot) const;
    void endRecording();
    // A key-down while recording (app key space: code and Carbon bits); true when taken.
    bool recordKey(std::uint32_t keyCode, std::uint32_t modifiers, double time);
    // A modifier change while recording (app flags).
    void modifiers(std::uint64_t flags, std::int64_t keyCode);
    void soundTapped();
    void beginSoundCheck();
    void endSoundCheck();
    void languageTapped();
    void languagePicked(const std::optional<std::string>& identifier);
    void transcriptionActivity(std::optional<bool> busy);
    void loginSwitched(bool on);
    static bool loginEnabled(const std::string& folder);

private:
    class KeyWatch;
    class ReleaseWatch;
    struct HeldKey {
        int key = 0;                // Qt key
        std::uint32_t scanCode = 0;  // X key code; 0 when the event has none
    };
    // Binds the hot keys a recording let go when they wait for a key's release.
    void bindPendingHotKeys();
    void keysBack();
    void build();
    QWidget* buildShortcuts();
    void showRecording(const std::optional<std::string>& note);
    void apply(const ShortcutRecording::Outcome& outcome);
    void setStartKey(Slot slot, HoldKey key);
    void setDrawKey(DrawKey key);
    ShortcutRecording::InUse inUse() const;
    void refreshKeys();
    void refreshCards();
    void refreshSoundRow();
    void showLanguageMenu();
    void rebuildPermissions();
    void log(const std::string& line);
    std::string autostartFile() const;
    std::shared_ptr<AudioMonitor> monitor();

    Hooks hooks_;
    std::unique_ptr<QWidget> view_;
    SettingsSection section_ = SettingsSection::general;
    std::map<SettingsSection, QWidget*> panes_;
    std::vector<PaletteButton*> colorButtons_, widthButtons_;
    std::vector<QWidget*> colorDots_, widthDots_;
    PaletteButton *fadeButton_ = nullptr, *savePathButton_ = nullptr, *libraryButton_ = nullptr,
                  *keepAudioButton_ = nullptr, *updatesButton_ = nullptr, *feedbackButton_ = nullptr, *quitButton_ = nullptr,
                  *openShapeButton_ = nullptr, *micButton_ = nullptr, *soundButton_ = nullptr,
                  *languageButton_ = nullptr;
    FirstMouseSwitch *loginSwitch_ = nullptr, *orbSwitch_ = nullptr, *usageSwitch_ = nullptr,
                     *voiceCommandsSwitch_ = nullptr;
    WrappingLabel* note_ = nullptr;
    Label *versionLabel_ = nullptr, *modelValue_ = nullptr, *languageLabel_ = nullptr, *saveProblem_ = nullptr;
    Stack* permissionsGroup_ = nullptr;
    Stack* sessionNotes_ = nullptr;  // what works on this session (Wayland)
    QWidget *voiceCard_ = nullptr, *drawingCard_ = nullptr;
    TalkingPill* talking_ = nullptr;
    // What the cards were last built for: rebuilding only on a change keeps
    // the pill's animation going through every refresh.
    std::optional<std::string> shownStart_, shownPen_;
    std::map<Slot, ShortcutButton*> shortcutButtons_;

    // Recording.
    std::optional<Slot> recording_;
    std::unique_ptr<KeyWatch> keyWatch_;
    std::optional<HeldKey> heldKey_;             // the key being recorded, while it is handled
    std::unique_ptr<ReleaseWatch> releaseWatch_;  // the hot keys wait for that key's release
    LoneModifier lone_;
    int generation_ = 0;
    std::optional<std::pair<double, std::uint32_t>> lastKeyTaken_;

    // Sound check.
    VoiceStringsView* soundStrings_ = nullptr;
    std::shared_ptr<AudioMonitor> soundMonitor_;
    std::unique_ptr<PaletteMeter> soundMeter_;
    SoundCheck sound_;
    QTimer* takeWatch_ = nullptr;
    QTimer* soundTimer_ = nullptr;

    // Language.
    std::vector<std::string> supportedLocales_;
    bool fetching_ = false;

    std::vector<Notifications::Observation> observations_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    WindowWork work_;  // the languages asked for on the pool; first to go
};

}  // namespace lumra
