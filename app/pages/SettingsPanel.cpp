#include "app/pages/SettingsPanel.h"

#include "app/pages/rules/SessionKeys.h"

#include <QLabel>
#include <QPalette>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/audio/AudioMonitor.h"
#include "app/audio/PaletteMeter.h"
#include "app/audio/Transcriber.h"
#include "app/audio/TranscriptionQueue.h"
#include "app/orb/FnKey.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/pages/HowItWorksPage.h"
#include "app/pages/HowItWorksPictures.h"
#include "app/pages/Permissions.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/pages/rules/ShapeRules.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/startup/Beta.h"
#include "app/startup/KeepAudio.h"
#include "app/startup/Library.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/KeyCap.h"
#include "app/window/KeyFocus.h"
#include "app/window/Label.h"
#include "app/window/LinkLabel.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/PaletteMenu.h"
#include "app/window/Stack.h"
#include "app/window/TextStyle.h"
#include "app/window/WindowParts.h"
#include "app/window/WrappingLabel.h"
#include "platform/desktop/KeySpace.h"
#include "platform/desktop/KeyState.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/LoginItem.h"

namespace lumra {

namespace fs = std::filesystem;
using Outcome = ShortcutRecording::Outcome;
using OKind = Outcome::Kind;

// ---------------------------------------------------------------------------
// ShortcutButton

ShortcutButton::ShortcutButton() {
    content_ = new Stack(Qt::Horizontal, 3, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_, 0, Qt::AlignVCenter);
    setFixedHeight(Look::pillHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void ShortcutButton::replace(const std::vector<QWidget*>& views) {
    content_->clear();
    for (auto* v : views) {
        v->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->append(v, Qt::AlignVCenter);
        v->show();  // views added to a shown button stay hidden otherwise
    }
    updateGeometry();
    adjustSize();
    applyHover();
}

void ShortcutButton::show(const std::vector<KeyCapKey>& keys, const QString& word) {
    listening_ = false;
    if (!keys.empty()) {
        shown_.clear();
        for (auto& k : keys) shown_ += QString::fromStdString(k.symbol.value_or(k.name)) + " ";
        shown_ = shown_.trimmed();
        replace({KeyCap::row(keys, KeyCap::Size::row)});
    } else {
        shown_ = word;
        auto* label = new Label(word);
        label->setLabelFont(TextStyles::medium(TextStyle::body));
        replace({label});
    }
}

void ShortcutButton::listen(const std::vector<KeyCapKey>& fixed, const QString& prompt, bool note) {
    listening_ = true;
    shown_ = prompt;
    std::vector<QWidget*> views;
    for (auto& k : fixed) views.push_back(new KeyCap(k, KeyCap::Size::row, false));
    views.push_back(new ListeningCap(prompt, note));
    replace(views);
}

void ShortcutButton::mouseReleaseEvent(QMouseEvent* e) {
    if (rect().contains(e->position().toPoint()) && onClick) onClick();
}

void ShortcutButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    applyHover();
}

void ShortcutButton::leaveEvent(QEvent*) {
    hovered_ = false;
    applyHover();
}

void ShortcutButton::applyHover() {
    if (listening_) return;
    // The views carry no meta-object of their own: find them by their C++ type.
    for (auto* view : content_->findChildren<QWidget*>()) {
        if (auto* cap = dynamic_cast<KeyCap*>(view)) cap->setLit(hovered_);
        if (auto* label = dynamic_cast<Label*>(view))
            label->setColor(hovered_ ? QColor(Qt::white) : qcolor(Theme::dimmed()));
    }
}

// ---------------------------------------------------------------------------
// The recording's key watch: key-downs (and, when the key listener cannot
// report them, modifier changes) in the app while a slot is recorded.

class SettingsPanel::KeyWatch : public QObject {
public:
    KeyWatch(SettingsPanel* panel, int generation, bool flags)
        : panel_(panel), generation_(generation), flags_(flags) {
        qApp->installEventFilter(this);
    }
    ~KeyWatch() override {
        if (qApp) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        if (panel_->generation_ != generation_ || !panel_->recording_) return false;
        auto& key = static_cast<QKeyEvent&>(*event);
        const std::uint64_t role = roleOf(key.key());
        if (role) {
            if (flags_) {
                held_ = event->type() == QEvent::KeyPress ? (held_ | role) : (held_ & ~role);
                panel_->modifiers(held_, role == keyspace::fnFlag ? keyspace::fnKeyCode : 0);
            }
            return false;  // modifier changes pass on
        }
        if (event->type() != QEvent::KeyPress || key.isAutoRepeat()) return event->type() == QEvent::KeyPress;
        // The hot keys' key space: Super is Command, Control is Control.
        std::uint32_t mods = 0;
        const auto m = key.modifiers();
        if (m & Qt::MetaModifier) mods |= KeyCombo::cmdKey;
        if (m & Qt::ControlModifier) mods |= KeyCombo::controlKey;
        if (m & Qt::AltModifier) mods |= KeyCombo::optionKey;
        if (m & Qt::ShiftModifier) mods |= KeyCombo::shiftKey;
        std::uint32_t code = KeyFocus::stroke(key).keyCode;
        if (key.nativeScanCode())
            if (auto c = keyspace::fromX(key.nativeScanCode())) code = std::uint32_t(*c);
        // Should this key end the recording, the hot keys wait for its release.
        panel_->heldKey_ = HeldKey{key.key(), key.nativeScanCode()};
        const bool taken = panel_->recordKey(code, mods, double(key.timestamp()) / 1000.0);
        panel_->heldKey_.reset();
        return taken;
    }

private:
    static std::uint64_t roleOf(int key) {
        switch (key) {
        case Qt::Key_Shift: return keyspace::shiftFlag;
        case Qt::Key_Control: return keyspace::controlFlag;
        case Qt::Key_Alt: return keyspace::optionFlag;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: return keyspace::commandFlag;
        default: return 0;
        }
    }
    SettingsPanel* panel_;
    int generation_;
    bool flags_;
    std::uint64_t held_ = 0;
};

// Waits for the release of the key that ended a recording. The X server
// repeats a held key, and a hot key grabbed while its key is down takes those
// repeats and then the release, which would toggle a capture: so the hot keys
// are bound again only once the key is up.
class SettingsPanel::ReleaseWatch : public QObject {
public:
    ReleaseWatch(SettingsPanel* panel, HeldKey key) : panel_(panel), key_(key) { qApp->installEventFilter(this); }
    ~ReleaseWatch() override {
        if (qApp) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyRelease) return false;
        auto& key = static_cast<QKeyEvent&>(*event);
        const bool same = key_.scanCode && key.nativeScanCode() ? key.nativeScanCode() == key_.scanCode
                                                                : key.key() == key_.key;
        if (!same) return false;
        // The toolkit does not always tell a repeat's release from the real
        // one; where the server can be asked, the key must really be up.
        const auto down = key_.scanCode ? KeyState::isDown(key_.scanCode) : std::nullopt;
        if (down ? !*down : !key.isAutoRepeat()) panel_->bindPendingHotKeys();
        return false;
    }

private:
    SettingsPanel* panel_;
    HeldKey key_;
};

// ---------------------------------------------------------------------------

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

FirstMouseSwitch* makeSwitch(const QString& label, std::function<void(bool)> action) {
    auto* s = new FirstMouseSwitch;
    s->setAccessibleName(label);
    s->setFixedSize(34, 20);
    s->action = [action](FirstMouseSwitch& sw) { action(sw.state() == FirstMouseSwitch::State::on); };
    return s;
}

void setSwitch(FirstMouseSwitch* s, bool on) {
    s->setState(on ? FirstMouseSwitch::State::on : FirstMouseSwitch::State::off);
}

std::optional<ShortcutRules::Chord> chordInUse(const std::string& holdKey, Settings::ShortcutName name) {
    if (holdKey != "shortcut") return std::nullopt;
    const KeyCombo combo(Settings::shortcut(name));
    return ShortcutRules::Chord(combo.keyCode, combo.flags());
}

// The keyboard layout's name of a key, or the standard layout's where it has none.
std::string keyName(std::uint32_t code) {
    auto name = KeyCombo::keyText(code);
    return name == "?" ? KeyCapRules::standardKeyName(code) : name;
}

Settings::ShortcutName nameOf(ShortcutRecording::Slot slot) {
    using S = ShortcutRecording::Slot;
    switch (slot) {
    case S::start: return Settings::ShortcutName::dictate;
    case S::hold: return Settings::ShortcutName::hold;
    case S::undo: return Settings::ShortcutName::undo;
    default: return Settings::ShortcutName::clear;
    }
}

}  // namespace

SettingsPanel::SettingsPanel(Hooks hooks) : hooks_(std::move(hooks)), view_(std::make_unique<QWidget>()) {
    soundMeter_ = std::make_unique<PaletteMeter>(0.16f);
    std::weak_ptr<bool> alive = alive_;
    soundMeter_->onLevel = [this, alive](float level) {
        if (alive.lock() && soundStrings_) soundStrings_->setLevel(level);
    };
    build();
    observations_.push_back(Notifications::shared().observe(
        TranscriptionQueue::activityNotification, [this, alive](const Notification& n) {
            if (!alive.lock()) return;
            const bool* busy = std::any_cast<bool>(&n.payload);
            transcriptionActivity(busy ? std::optional<bool>(*busy) : std::nullopt);
        }));
    observations_.push_back(Notifications::shared().observe("app.lumra.Lumra.sphereParked", [this, alive](auto&) {
        if (alive.lock()) setSwitch(orbSwitch_, !(hooks_.orbParked && hooks_.orbParked()));
    }));
    observations_.push_back(Notifications::shared().observe(LocalModel::didChange, [this, alive](auto&) {
        if (alive.lock()) refresh();
    }));
    // Switching to another app ends a recording.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, view_.get(), [this](Qt::ApplicationState s) {
        // Away from the app the release may never reach it: the hot keys come back now.
        if (s != Qt::ApplicationActive) {
            endRecording();
            bindPendingHotKeys();
        }
    });
    select(SettingsSection::general);
    refresh();
}

SettingsPanel::~SettingsPanel() {
    *alive_ = false;
    endRecording();
    bindPendingHotKeys();
    endSoundCheck();
}

QWidget* SettingsPanel::view() { return view_.get(); }

void SettingsPanel::log(const std::string& line) {
    if (hooks_.logLine)
        hooks_.logLine(line);
    else
        Log::write(line);
}

void SettingsPanel::build() {
    auto* root = new QVBoxLayout(view_.get());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto pillOf = [](std::function<void()> action) {
        auto* b = new PaletteButton;
        WindowParts::pill(b, std::move(action));
        return b;
    };
    savePathButton_ = pillOf([this] {
        const QString dir = QFileDialog::getExistingDirectory(view_.get(), {}, q(Settings::saveDirURL().string()));
        if (dir.isEmpty()) return;
        Settings::setSaveDirPath(dir.toStdString());
        refresh();
    });
    libraryButton_ = pillOf([this] {
        if (onOpenLibrary) onOpenLibrary();
    });
    keepAudioButton_ = pillOf([this] {
        std::vector<PaletteMenu::Item> items;
        std::weak_ptr<bool> alive = alive_;
        for (auto s : {KeepAudio::Setting::forever, KeepAudio::Setting::days30, KeepAudio::Setting::never})
            items.push_back(PaletteMenu::Row{q(std::string(KeepAudio::title(s))), Settings::keepAudio() == s,
                                             [this, alive, s] {
                                                 Settings::setKeepAudio(s);
                                                 if (hooks_.sweepAudio) hooks_.sweepAudio();
                                                 if (alive.lock()) refresh();
                                             }});
        PaletteMenu::show(items, keepAudioButton_);
    });
    languageButton_ = pillOf([this] { languageTapped(); });
    micButton_ = pillOf([this] {
        std::vector<PaletteMenu::Item> items;
        std::weak_ptr<bool> alive = alive_;
        auto pick = [this, alive](std::optional<std::string> uid) {
            if (!alive.lock()) return;
            Settings::setMicDeviceUID(uid);
            refresh();
            // A running check moves to the new microphone at once.
            if (sound_.on) monitor()->start(uid);
        };
        const auto chosen = Settings::micDeviceUID();
        items.push_back(PaletteMenu::Row{"System Default", !chosen, [pick] { pick(std::nullopt); }});
        for (auto& d : AudioMonitor::inputDevices())
            items.push_back(PaletteMenu::Row{q(d.name), chosen == d.uid, [pick, uid = d.uid] { pick(uid); }});
        PaletteMenu::show(items, micButton_);
    });
    updatesButton_ = pillOf([this] {
        if (onCheckUpdates) onCheckUpdates();
    });
    feedbackButton_ = pillOf([this] {
        if (onSendFeedback) onSendFeedback();
    });
    fadeButton_ = pillOf([this] {
        std::vector<PaletteMenu::Item> items;
        std::weak_ptr<bool> alive = alive_;
        for (double v : Settings::fadeHolds)
            items.push_back(PaletteMenu::Row{q(SettingsRules::fadeTitle(v)), Settings::fadeHold() == v,
                                             [this, alive, v] {
                                                 Settings::setFadeHold(v);
                                                 if (hooks_.fadeSettingChanged) hooks_.fadeSettingChanged();
                                                 if (alive.lock()) refresh();
                                             }});
        PaletteMenu::show(items, fadeButton_);
    });
    openShapeButton_ = pillOf([this] {
        if (onOpenShape) onOpenShape();
    });
    WindowParts::setPill(openShapeButton_, "Open Shape");
    soundButton_ = pillOf([this] { soundTapped(); });
    quitButton_ = pillOf([this] {
        if (onQuit) onQuit();
    });
    WindowParts::setPill(libraryButton_, "Open Folder");
    WindowParts::setPill(updatesButton_, "Check now");
    WindowParts::setPill(feedbackButton_, "Send feedback…");
    WindowParts::setPill(quitButton_, "Quit Lumra");

    modelValue_ = WindowParts::label({}, qcolor(Theme::dimmed()), true);
    versionLabel_ = WindowParts::label({}, qcolor(Theme::dimmed()), true);
    languageLabel_ = WindowParts::label("Language");

    loginSwitch_ = makeSwitch("Launch at login", [this](bool on) { loginSwitched(on); });
    orbSwitch_ = makeSwitch("Show orb", [this](bool on) {
        if (hooks_.showOrb) hooks_.showOrb(on);
    });
    usageSwitch_ = makeSwitch("Share usage", [this](bool on) {
        Settings::setShareUsage(on);
        log(std::string("settings: share usage ") + (Settings::shareUsage() ? "on" : "off"));
    });
    voiceCommandsSwitch_ = makeSwitch("Voice commands", [this](bool on) {
        Settings::setVoiceCommands(on);
        log(std::string("settings: voice commands ") + (Settings::voiceCommands() ? "on" : "off"));
    });

    // The how-it-works cards' holders; refresh puts the cards in.
    voiceCard_ = new QWidget;
    drawingCard_ = new QWidget;
    for (QWidget* holder : {voiceCard_, drawingCard_}) {
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    talking_ = new TalkingPill(voiceCard_);
    talking_->hide();

    soundStrings_ = new VoiceStringsView;
    soundStrings_->setFixedSize(VoiceStringsView::size);
    soundStrings_->hide();

    auto section = [&](SettingsSection s, const std::vector<QWidget*>& views) {
        auto* pane = new QWidget;
        WindowParts::pageStack(views, pane);
        root->addWidget(pane);
        pane->hide();
        panes_[s] = pane;
    };

    // General.
    auto* usageNote = WindowParts::label("desktop version and a rough capture count", qcolor(Theme::dimmed()), true);
    saveProblem_ = WindowParts::label({}, qcolor(Theme::red()), true);
    saveProblem_->hide();
    // Where no orb can float (GNOME), there is none to show or hide.
    std::vector<QWidget*> generalRows{WindowParts::row("Launch at login", loginSwitch_)};
    if (SessionKeys::facts().overlays) generalRows.push_back(WindowParts::row("Show orb", orbSwitch_));
    generalRows.push_back(WindowParts::row({WindowParts::label("Share usage"), usageNote}, usageSwitch_));
    section(SettingsSection::general,
            {WindowParts::group({WindowParts::row({WindowParts::label("Save to"), saveProblem_}, savePathButton_),
                                 WindowParts::row("Captures", libraryButton_),
                                 WindowParts::row("Keep audio", keepAudioButton_)}),
             WindowParts::group(generalRows)});

    // Voice.
    auto* sound = new Stack(Qt::Horizontal, 10);
    sound->append(soundStrings_, Qt::AlignVCenter);
    sound->append(soundButton_, Qt::AlignVCenter);
    section(SettingsSection::voice,
            {WindowParts::group({WindowParts::row({WindowParts::label(ShapeWords::model), modelValue_}, openShapeButton_),
                                 WindowParts::row("Microphone", micButton_),
                                 WindowParts::row({WindowParts::label("Sound check")}, sound),
                                 WindowParts::row({languageLabel_}, languageButton_),
                                 WindowParts::row("Voice commands", voiceCommandsSwitch_)}),
             voiceCard_});

    // Drawing: a swatch per pen colour, a sample dot per width.
    auto* colors = new Stack(Qt::Horizontal, 6);
    const auto& palette = Settings::penColors();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        auto* b = new PaletteButton;
        b->setFixedSize(24, 24);
        // A 16-point swatch in the 24-point button, the marker dot on top.
        auto* swatch = new Dot(qcolor(palette[i]), b);
        swatch->setFixedSize(16, 16);
        swatch->move(4, 4);
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* dot = new Dot(qcolor(Theme::graphite()), b);
        dot->setFixedSize(7, 7);
        dot->move(8, 8);
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(b, &QAbstractButton::clicked, b, [this, i] {
            Settings::setPenColorIndex(static_cast<long long>(i));
            refresh();
        });
        colors->append(b);
        colorButtons_.push_back(b);
        colorDots_.push_back(dot);
    }
    auto* widths = new GroupCard;
    {
        auto* row = new QHBoxLayout(widths);
        row->setContentsMargins(3, 0, 3, 0);
        row->setSpacing(4);
        widths->setFixedHeight(Look::pillHeight);
        const int sizes[3] = {4, 7, 11};
        for (std::size_t i = 0; i < Settings::penWidths.size() && i < 3; ++i) {
            auto* b = new PaletteButton;
            b->setFixedSize(22, 22);
            b->setCornerRadius(11);
            auto* dot = new Dot(qcolor(Theme::dimmed()), b);
            dot->setFixedSize(sizes[i], sizes[i]);
            dot->move((22 - sizes[i]) / 2, (22 - sizes[i]) / 2);
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            QObject::connect(b, &QAbstractButton::clicked, b, [this, i] {
                Settings::setPenWidthIndex(static_cast<long long>(i));
                refresh();
            });
            row->addWidget(b);
            widthButtons_.push_back(b);
            widthDots_.push_back(dot);
        }
    }
    section(SettingsSection::drawing, {WindowParts::group({WindowParts::row("Pen colour", colors),
                                                           WindowParts::row("Pen width", widths),
                                                           WindowParts::row("Fade stroke", fadeButton_)}),
                                       drawingCard_});

    section(SettingsSection::shortcuts, {buildShortcuts()});

    permissionsGroup_ = new Stack(Qt::Vertical);
    section(SettingsSection::permissions, {WindowParts::group({}, permissionsGroup_)});

    auto* site = new LinkLabel("lumra.app", QString("https://lumra.app"));
    auto* mail = new LinkLabel("hello@lumra.app", QString("mailto:hello@lumra.app"));
    section(SettingsSection::about,
            {WindowParts::group({WindowParts::row("Version", versionLabel_),
                                 WindowParts::row("Updates", updatesButton_),
                                 WindowParts::row("Feedback", feedbackButton_)}),
             WindowParts::group({WindowParts::row("Website", site), WindowParts::row("Contact", mail)})});
    auto* quitRow = new QHBoxLayout;
    quitRow->setContentsMargins(0, 0, 0, 20);
    quitRow->addStretch(1);
    quitRow->addWidget(quitButton_);
    // What went wrong with the last thing asked of the panel, under its cards.
    note_ = new WrappingLabel({}, TextStyles::font(TextStyle::body), qcolor(Theme::dimmed()));
    note_->setObjectName("lumra.settings.note");
    note_->setContentsMargins(14, 12, 0, 0);
    note_->hide();
    root->addWidget(note_);
    root->addStretch(1);
    root->addLayout(quitRow);
}

QWidget* SettingsPanel::buildShortcuts() {
    auto* column = new Stack(Qt::Vertical, 14);
    std::vector<QWidget*> first, second;
    for (Slot s : {Slot::start, Slot::hold, Slot::draw, Slot::undo, Slot::clear}) {
        auto* b = new ShortcutButton;
        b->setAccessibleName(q(ShortcutRecording::title(s)));
        std::weak_ptr<bool> alive = alive_;
        b->onClick = [this, alive, s] {
            if (alive.lock()) recordTapped(s);
        };
        shortcutButtons_[s] = b;
        (s == Slot::start || s == Slot::hold ? first : second)
            .push_back(WindowParts::row(q(ShortcutRecording::title(s)), b));
    }
    column->append(WindowParts::group(first));
    column->append(WindowParts::group(second));
    sessionNotes_ = new Stack(Qt::Vertical, 6);
    sessionNotes_->setContentsMargins(14, 0, 14, 0);
    column->append(sessionNotes_);
    return column;
}

void SettingsPanel::select(SettingsSection s) {
    if (s == SettingsSection::shortcuts) {
        endSoundCheck();
    } else if (s == SettingsSection::voice) {
        endRecording();
    } else {
        endRecording();
        endSoundCheck();
    }
    if (s != section_) tell({});
    section_ = s;
    for (auto& [k, pane] : panes_) pane->setVisible(k == s);
    quitButton_->setVisible(s == SettingsSection::about);
    if (s == SettingsSection::voice) refresh();
    if (s == SettingsSection::permissions) rebuildPermissions();
}

void SettingsPanel::tell(const std::string& note) {
    note_->setText(q(note));
    note_->setVisible(!note.empty());
}

void SettingsPanel::leave() {
    tell({});
    endRecording();
    bindPendingHotKeys();
    endSoundCheck();
}

void SettingsPanel::refresh() {
    const int color = Settings::penColorIndex();
    for (std::size_t i = 0; i < colorDots_.size(); ++i) colorDots_[i]->setVisible(int(i) == color);
    const int width = Settings::penWidthIndex();
    for (std::size_t i = 0; i < widthButtons_.size(); ++i) {
        const bool chosen = int(i) == width;
        widthButtons_[i]->setHoverWell(chosen ? QColor(Qt::white) : Look::well());
        static_cast<Dot*>(widthDots_[i])->setColor(chosen ? qcolor(Theme::graphite()) : qcolor(Theme::dimmed()));
    }
    WindowParts::setPill(fadeButton_, q(SettingsRules::fadeTitle(Settings::fadeHold())), true);
    WindowParts::setPill(languageButton_,
                         q(SettingsRules::languageTitle(Settings::transcriptLocale(), QLocale().name().toStdString())),
                         true);
    const char* home = std::getenv("HOME");
    WindowParts::setPill(savePathButton_,
                         q(SettingsRules::abbreviatedPath(Settings::saveDirURL().string(), home ? home : "")), false,
                         std::string("rl-folder"));
    // Said before the first take of a folder that cannot take one.
    const auto problem = Library::problem(Settings::saveDirURL());
    saveProblem_->setText(problem ? q(SettingsRules::saveFolderProblem(*problem)) : QString());
    saveProblem_->setToolTip(problem ? q(SettingsRules::saveFolderFallback(SettingsRules::abbreviatedPath(
                                           Library::fallbackPath().string(), home ? home : "")))
                                     : QString());
    saveProblem_->setVisible(problem.has_value());
    WindowParts::setPill(keepAudioButton_, q(std::string(KeepAudio::title(Settings::keepAudio()))), true);
    setSwitch(loginSwitch_, loginEnabled(autostartFile()));
    setSwitch(usageSwitch_, Settings::shareUsage());
    setSwitch(voiceCommandsSwitch_, Settings::voiceCommands());
    setSwitch(orbSwitch_, !(hooks_.orbParked && hooks_.orbParked()));
    const auto shape = Shape::chosen();
    // The model in use by its own name (a copied folder's), or none to name, as the shape page says it.
    auto model = [this]() -> LocalModel& { return hooks_.model ? hooks_.model() : LocalModel::shared(); };
    const std::string local = shape == ShapeModel::local ? model().inUseName() : std::string();
    modelValue_->setText(shape == ShapeModel::none
                             ? ShapeWords::noModel
                             : q(ShapeRules::title(shape, local, LocalModel::downloadOffered(), model().isDownloading())));
    WindowParts::setPill(micButton_, q(AudioMonitor::currentDeviceName()), true);
    // The same version and build the status menu and meta.json name.
    auto known = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    versionLabel_->setText(q(SettingsRules::versionText(known(Beta::shortVersion()), known(Beta::build()))));
    refreshKeys();
    refreshSoundRow();
    if (section_ == SettingsSection::permissions) rebuildPermissions();
}

// ---------------------------------------------------------------------------
// Shortcut recording

ShortcutRecording::InUse SettingsPanel::inUse() const {
    return {FnKey::settingsPenKeys(), chordInUse(Settings::holdKey(), Settings::ShortcutName::dictate),
            chordInUse(Settings::holdToCapture(), Settings::ShortcutName::hold)};
}

void SettingsPanel::refreshKeys() {
    if (sessionNotes_) {
        std::vector<QWidget*> notes;
        for (const auto& line : SessionKeys::shortcutNotes(SessionKeys::facts())) {
            auto* label = new QLabel(q(line));
            label->setWordWrap(true);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, qcolor(Theme::dimmed()));
            label->setPalette(palette);
            notes.push_back(label);
        }
        WindowParts::fill(sessionNotes_, notes);
        sessionNotes_->setVisible(!notes.empty());
    }
    const auto pen = Settings::penKeys();
    const auto facts = SessionKeys::facts();
    for (auto& [slot, button] : shortcutButtons_) {
        if (recording_ == slot) continue;
        switch (slot) {
        case Slot::start:
        case Slot::hold: {
            const bool start = slot == Slot::start;
            const std::string key = start ? Settings::holdKey() : Settings::holdToCapture();
            // Where the desktop holds the keys, what it bound or the command to bind.
            const auto which = start ? SessionKeys::Chip::start : SessionKeys::Chip::hold;
            if (auto chip = SessionKeys::keyChip(which, key == "off", facts)) {
                button->show({KeyCapKey{*chip, std::nullopt}}, {});
                // A click records nothing here: the words say where the key is bound.
                button->setToolTip(q(SessionKeys::chipTip(which, facts)));
                break;
            }
            button->setToolTip({});
            // Fn where the keyboard never shows it reads as the shortcut standing in.
            button->show(KeyCapRules::holdKeys(pressableKey(key),
                                               Settings::shortcut(start ? Settings::ShortcutName::dictate
                                                                        : Settings::ShortcutName::hold),
                                               keyName),
                         "Off");
            break;
        }
        case Slot::draw:
            // Where the session holds the pen with a key of the desktop's, that key.
            if (auto key = sessionPenKey())
                button->show({KeyCapKey{*key, std::nullopt}}, {});
            else
                button->show({KeyCapRules::drawKey(pen.modifier)}, {});
            button->setToolTip(sessionPenKey() ? q(SessionKeys::penChipTip({}, facts)) : QString());
            break;
        case Slot::undo:
            if (sessionPenKey())
                button->show({KeyCapKey{"lumra pen-undo", std::nullopt}}, {});
            else
                button->show(KeyCapRules::penUndoKeys(pen.modifier, pen.undo.keyCode, keyName), {});
            button->setToolTip(sessionPenKey() ? q(SessionKeys::penChipTip("lumra pen-undo", facts)) : QString());
            break;
        case Slot::clear:
            if (sessionPenKey())
                button->show({KeyCapKey{"lumra pen-clear", std::nullopt}}, {});
            else
                button->show(KeyCapRules::penUndoKeys(pen.modifier, pen.clear.keyCode, keyName), {});
            button->setToolTip(sessionPenKey() ? q(SessionKeys::penChipTip("lumra pen-clear", facts)) : QString());
            break;
        }
    }
    refreshCards();
}

namespace {
// Puts a card alone into its holder; the card is made before the old one goes,
// so a pill it shares has moved out of the old one already.
void hold(QWidget* card, QWidget* holder) {
    for (QWidget* old : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (old == card) continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    holder->layout()->addWidget(card);
}
}  // namespace

void SettingsPanel::refreshCards() {
    const auto keys = HowItWorksRules::KeyInputs::current();
    // The session's keys and overlays count too: the cards name what works here.
    const std::string session = HowItWorksPage::sessionSignature();
    if (keys.voiceSignature() + " " + session != shownStart_) {
        shownStart_ = keys.voiceSignature() + " " + session;
        hold(HowItWorksPage::talkCard(keys, talking_), voiceCard_);
        // Without an orb the pill waits unseen: its picture shows the notification.
        talking_->setVisible(SessionKeys::facts().overlays);
    }
    if (keys.penSignature() + " " + session != shownPen_) {
        shownPen_ = keys.penSignature() + " " + session;
        hold(HowItWorksPage::drawCard(keys), drawingCard_);
    }
}

bool SettingsPanel::desktopHolds(Slot slot) const {
    // The same test as the chips' (refreshKeys): a chip that shows what the
    // desktop bound, or the command to bind there, names no key of ours.
    const auto facts = SessionKeys::facts();
    switch (slot) {
    case Slot::start: return SessionKeys::keyChip(SessionKeys::Chip::start, Settings::holdKey() == "off", facts).has_value();
    case Slot::hold:
        return SessionKeys::keyChip(SessionKeys::Chip::hold, Settings::holdToCapture() == "off", facts).has_value();
    case Slot::draw:
    case Slot::undo:
    case Slot::clear: return sessionPenKey().has_value();
    }
    return false;
}

void SettingsPanel::recordTapped(Slot slot) {
    const auto was = recording_;
    endRecording();
    bindPendingHotKeys();
    if (was == slot) return;  // a second click cancels
    if (desktopHolds(slot)) {
        // A key recorded here would bind nothing: the desktop binds it, in
        // its own shortcut settings (or, where it has none to open, the
        // words that say how).
        log("settings: " + ShortcutRecording::title(slot) + " is bound in the desktop, not recorded here");
        auto* button = shortcutButtons_.at(slot);
        if (hooks_.openPane) hooks_.openPane(PermissionRules::keyboard, button);
        else Permissions::openPane(PermissionRules::keyboard, button);
        return;
    }
    recording_ = slot;
    ++generation_;
    lone_ = LoneModifier();
    showRecording(std::nullopt);
    if (hooks_.unbindHotKeys) hooks_.unbindHotKeys();
    // The app's keys let go while a slot listens.
    Notifications::shared().post(FnKey::keySettingsNotification, true);
    if (auto* w = view_->window(); w && w->isVisible()) {
        w->raise();
        w->activateWindow();
    }
    const int generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    bool listenerSees = false;
    if (hooks_.recordModifiers)
        listenerSees = hooks_.recordModifiers([this, alive, generation](std::uint64_t flags, std::int64_t code) {
            if (alive.lock() && generation_ == generation) modifiers(flags, code);
        });
    keyWatch_ = std::make_unique<KeyWatch>(this, generation, !listenerSees);
}

void SettingsPanel::showRecording(const std::optional<std::string>& note) {
    if (!recording_) return;
    std::vector<KeyCapKey> fixed;
    if (*recording_ == Slot::undo || *recording_ == Slot::clear) fixed.push_back(KeyCapRules::drawKey(Settings::drawKey()));
    shortcutButtons_.at(*recording_)->listen(fixed, q(note.value_or(ShortcutRecording::prompt(*recording_))),
                                             note.has_value());
}

bool SettingsPanel::recordKey(std::uint32_t keyCode, std::uint32_t modifiers, double time) {
    if (!recording_) return false;
    const auto outcome = ShortcutRecording::keyDown(*recording_, keyCode, modifiers, inUse());
    if (outcome.kind == OKind::pass) return false;
    lastKeyTaken_ = {time, keyCode};
    lone_.keyDown();
    apply(outcome);
    return true;
}

void SettingsPanel::modifiers(std::uint64_t flags, std::int64_t keyCode) {
    if (!recording_) return;
    if (auto key = lone_.flags(flags, keyCode)) apply(ShortcutRecording::lone(*recording_, *key, inUse()));
}

void SettingsPanel::apply(const Outcome& outcome) {
    if (!recording_) return;
    const Slot slot = *recording_;
    switch (outcome.kind) {
    case OKind::pass:
    case OKind::ignore: return;
    case OKind::end: endRecording(); return;
    case OKind::note: showRecording(outcome.note); return;
    case OKind::setStart:
    case OKind::setHold:
        if (outcome.combo) Settings::setShortcut(nameOf(slot), outcome.combo->combo());
        setStartKey(slot, *outcome.holdKey);
        return;
    case OKind::setDraw: setDrawKey(*outcome.drawKey); return;
    case OKind::setPenKey: {
        Settings::setShortcut(nameOf(slot), outcome.combo->combo());
        const auto pen = drawKeyFromRaw(Settings::drawKey()).value_or(DrawKey::control);
        const auto text = ShortcutRecording::penKeyText(slot, pen, outcome.combo->keyCode);
        endRecording();
        if (hooks_.restartKeyListener) hooks_.restartKeyListener();
        log("settings: " + text);
        return;
    }
    }
}

void SettingsPanel::setStartKey(Slot slot, HoldKey key) {
    const std::string raw(rawValue(key));
    if (slot == Slot::start)
        Settings::setHoldKey(raw);
    else
        Settings::setHoldToCapture(raw);
    const auto text = ShortcutRecording::startText(slot, key, KeyCombo(Settings::shortcut(nameOf(slot))));
    endRecording();
    if (hooks_.restartKeyListener) hooks_.restartKeyListener();
    log("settings: " + text);
}

void SettingsPanel::setDrawKey(DrawKey key) {
    const auto outcome = ShortcutRecording::draw(key, inUse());
    if (outcome.kind == OKind::note) {
        showRecording(outcome.note);
        return;
    }
    Settings::setDrawKey(rawValue(key));
    endRecording();
    if (hooks_.restartKeyListener) hooks_.restartKeyListener();
    log("settings: " + ShortcutRecording::drawText(key));
}

void SettingsPanel::endRecording() {
    // Removed on the next turn: the watch may be the one calling in.
    if (keyWatch_) {
        auto* watch = keyWatch_.release();
        qApp->removeEventFilter(watch);
        QTimer::singleShot(0, watch, [watch] { delete watch; });
    }
    if (!recording_) return;
    recording_.reset();
    ++generation_;
    if (hooks_.recordModifiers) hooks_.recordModifiers({});
    if (heldKey_ && *alive_)
        releaseWatch_ = std::make_unique<ReleaseWatch>(this, *heldKey_);
    else
        keysBack();
    if (*alive_) refresh();
}

// The hot keys are bound again, and whoever shows or follows the keys (the
// app's keys, the welcome, the how-it-works page) hears that they may have changed.
void SettingsPanel::keysBack() {
    if (hooks_.bindHotKeys) hooks_.bindHotKeys();
    Notifications::shared().post(FnKey::keySettingsNotification, false);
}

void SettingsPanel::bindPendingHotKeys() {
    if (!releaseWatch_) return;
    // Removed on the next turn: the watch may be the one calling in.
    auto* watch = releaseWatch_.release();
    qApp->removeEventFilter(watch);
    QTimer::singleShot(0, watch, [watch] { delete watch; });
    keysBack();
}

bool SettingsPanel::ownsKey(const KeyStroke& key) {
    if (recording_) return true;
    return lastKeyTaken_ && lastKeyTaken_->second == key.keyCode && std::abs(lastKeyTaken_->first - key.time) < 0.001;
}

// ---------------------------------------------------------------------------
// Sound check

std::shared_ptr<AudioMonitor> SettingsPanel::monitor() {
    if (!soundMonitor_) {
        soundMonitor_ = hooks_.makeMonitor ? hooks_.makeMonitor() : AudioMonitor::make();
        std::weak_ptr<bool> alive = alive_;
        soundMonitor_->onLevel = [this, alive](float level) {
            // Levels after the check ended are dropped.
            if (alive.lock() && sound_.on) soundMeter_->push(float(SettingsRules::soundLevel(level)));
        };
    }
    return soundMonitor_;
}

void SettingsPanel::soundTapped() {
    if (sound_.on)
        endSoundCheck();
    else
        beginSoundCheck();
}

void SettingsPanel::beginSoundCheck() {
    if (!sound_.begin(hooks_.engineBusy && hooks_.engineBusy())) return;
    soundMeter_->start();
    monitor()->start(Settings::micDeviceUID());
    takeWatch_ = new QTimer(view_.get());
    takeWatch_->setInterval(int(SoundCheck::watchPeriod * 1000));
    QObject::connect(takeWatch_, &QTimer::timeout, view_.get(), [this] {
        if (sound_.watch(hooks_.engineBusy && hooks_.engineBusy())) endSoundCheck();
    });
    takeWatch_->start();
    delete soundTimer_;
    soundTimer_ = new QTimer(view_.get());
    soundTimer_->setSingleShot(true);
    QObject::connect(soundTimer_, &QTimer::timeout, view_.get(), [this] { endSoundCheck(); });
    soundTimer_->start(int(SoundCheck::runFor * 1000));
    refreshSoundRow();
}

void SettingsPanel::endSoundCheck() {
    for (QTimer** t : {&soundTimer_, &takeWatch_}) {
        if (*t) {
            (*t)->stop();
            (*t)->deleteLater();
            *t = nullptr;
        }
    }
    if (!sound_.end()) return;
    if (soundMonitor_) soundMonitor_->stop();
    soundMeter_->stop();
    soundMeter_->resetSignal();
    if (soundStrings_) soundStrings_->setLevel(0);
    if (*alive_) refreshSoundRow();
}

void SettingsPanel::refreshSoundRow() {
    if (!soundButton_) return;
    WindowParts::setPill(soundButton_, sound_.on ? "Stop" : "Start check", false, std::nullopt, sound_.on);
    soundStrings_->setVisible(sound_.on);
    soundStrings_->setRunning(sound_.on);
}

// ---------------------------------------------------------------------------
// Language

void SettingsPanel::languageTapped() {
    if (!supportedLocales_.empty()) {
        showLanguageMenu();
        return;
    }
    // One question at a time: taps while the engine is being asked wait for it.
    if (fetching_) return;
    auto ask = hooks_.supportedLocales;
    if (!ask) {
        auto engine = Transcribers::current();
        if (!engine) return;
        ask = [engine] { return engine->supportedLocales(); };
    }
    fetching_ = true;
    std::weak_ptr<bool> alive = alive_;
    Queue::global().async([this, alive, ask, piece = work_.piece()] {
        const auto running = piece ? piece->start() : WindowWork::Running();
        if (!running) return;  // the panel went: nobody waits for the list
        auto list = ask();
        Queue::main().async([this, alive, list = std::move(list)] {
            if (!alive.lock()) return;
            fetching_ = false;
            supportedLocales_ = list;  // empty: the next tap asks again
            if (!supportedLocales_.empty()) showLanguageMenu();
        });
    });
}

void SettingsPanel::showLanguageMenu() {
    const auto current = Settings::transcriptLocale();
    std::vector<PaletteMenu::Item> items;
    std::weak_ptr<bool> alive = alive_;
    items.push_back(PaletteMenu::Row{"Automatic", !current, [this, alive] {
                                         if (alive.lock()) languagePicked(std::nullopt);
                                     }});
    items.push_back(PaletteMenu::Separator{});
    for (auto& lang : SettingsRules::languages(supportedLocales_, QLocale().name().toStdString()))
        items.push_back(PaletteMenu::Row{q(lang.title), current == lang.identifier, [this, alive, id = lang.identifier] {
                                             if (alive.lock()) languagePicked(id);
                                         }});
    PaletteMenu::show(items, languageButton_);
}

void SettingsPanel::languagePicked(const std::optional<std::string>& identifier) {
    Settings::setTranscriptLocale(identifier);
    refresh();
}

void SettingsPanel::transcriptionActivity(std::optional<bool> busy) {
    languageLabel_->setText(q(SettingsRules::languageLabel(busy)));
}

// ---------------------------------------------------------------------------
// Launch at login: an autostart entry in the user's config folder.

std::string SettingsPanel::autostartFile() const { return LoginItem::file(hooks_.autostartFolder).string(); }

bool SettingsPanel::loginEnabled(const std::string& file) { return LoginItem::enabled(file); }

void SettingsPanel::loginSwitched(bool on) {
    const fs::path file = autostartFile();
    std::string error;
    bool ok = false;
    if (on) {
        std::string program = hooks_.program;
        if (program.empty()) program = QCoreApplication::applicationFilePath().toStdString();
        ok = LoginItem::enable(file, SettingsRules::autostartEntry(program), error);
    } else {
        ok = LoginItem::disable(file, error);
    }
    if (ok) {
        log(std::string("settings: launch at login ") + (on ? "on" : "off"));
    } else {
        log(std::string("settings: launch at login ") + (on ? "on" : "off") + " failed: " + error);
        setSwitch(loginSwitch_, loginEnabled(file.string()));
    }
}

// ---------------------------------------------------------------------------
// Permissions

void SettingsPanel::rebuildPermissions() {
    struct Row {
        const char* title;
        bool granted;
        const char* pane;
    };
    const Row rows[] = {{"Microphone", Permissions::micGranted(), PermissionRules::microphone},
                        {"Screen Recording", Permissions::screenGranted(), PermissionRules::screen},
                        {"Accessibility", Permissions::accessibilityTrusted(), PermissionRules::accessibility}};
    std::vector<QWidget*> views;
    for (auto& r : rows) {
        QWidget* control = new QWidget;
        if (!r.granted) {
            auto* b = new PaletteButton;
            WindowParts::pill(b);
            QObject::connect(b, &QAbstractButton::clicked, b, [b, pane = std::string(r.pane)] {
                Permissions::openPane(pane, b);
            });
            WindowParts::setPill(b, "Open Settings");
            control = b;
        }
        views.push_back(WindowParts::row({WindowParts::dotSlot(r.granted ? qcolor(Theme::green()) : qcolor(Theme::red())),
                                          WindowParts::label(r.title),
                                          WindowParts::label(r.granted ? "Allowed" : "Not allowed",
                                                             qcolor(Theme::dimmed()), true)},
                                         control));
    }
    WindowParts::fill(permissionsGroup_, views);
}

}  // namespace lumra
