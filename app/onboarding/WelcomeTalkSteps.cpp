// The welcome's first three steps: the orb gathering while speech is made
// ready, the microphone and Accessibility permissions, and a first capture whose
// words land in the window's own field. Also the steps' word blocks.

#include <QAccessible>
#include <algorithm>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/audio/Transcriber.h"
#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepHooks.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/orb/FnKey.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/pages/Permissions.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/window/Look.h"
#include "app/window/TextStyle.h"
#include "app/window/WrappingLabel.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

namespace {
using Rules = WelcomeStepRules;

Rules::Mic micStatus() {
    // The desktop never asks about the microphone: it is there when the sound
    // server has an input, and otherwise only its settings can help.
    return WelcomeStepHooks::mic() ? Rules::Mic::authorized : Rules::Mic::denied;
}
// A view inside the column changed its size: every block up to the column
// takes the new size now, not on a later layout pass.
void grown(QWidget* view, QWidget* column) {
    for (QWidget* w = view; w && w != column; w = w->parentWidget()) {
        if (w->layout()) w->layout()->activate();
        w->updateGeometry();
    }
}
}  // namespace

// --- word blocks ---

QWidget* Onboarding::words(QWidget* top, QWidget* foot) {
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(top, 0, Qt::AlignHCenter);
    if (foot) stack->addWidget(foot, 0, Qt::AlignHCenter);
    block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    stepState.words = block;
    stepState.foot = dynamic_cast<WrappingLabel*>(foot);
    return block;
}

QWidget* Onboarding::words(QWidget* top, const QString& foot) { return words(top, footLabel(foot)); }

void Onboarding::setFoot(const QString& text) {
    if (WrappingLabel* foot = stepState.foot) {
        WelcomeLook::setWords(foot, text, WelcomeLook::foot(), WelcomeLook::footColor(), WelcomeLook::footLine);
        // The new text may take another number of lines: the block's new height
        // reaches the column now, not on a later layout pass.
        grown(foot, column);
        layoutRoot();
    }
    // Said aloud whether or not a foot shows: an alert on the window carries the text.
    QObject* speaker = stepState.foot ? static_cast<QObject*>(stepState.foot.data()) : window.data();
    if (speaker && QAccessible::isActive()) {
        speaker->setProperty("accessibleAnnouncement", text);
        QAccessibleEvent alert(speaker, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

// --- intro ---

void Onboarding::buildIntro() {
    introLanding = true;
    render({}, true, nullptr, nullptr, false);
    prepareSpeech();
    layoutRoot();
    if (intro) {
        intro->hide();
        intro->deleteLater();
        intro = nullptr;
    }
    QPointer<Onboarding> self(this);
    if (reduceMotion()) {
        introLanding = false;
        // Shown at once rather than faded: an opacity effect over the docked orb
        // paints a stray copy of it while the fade runs.
        WelcomeFade::set(orbView, 1);
        after(1.8, [self] {
            if (self) self->go(Step::permissions, true);
        });
        return;
    }
    auto* orb = new GatheringOrb(root);
    orb->setGeometry(root->rect());
    orb->spread(QPointF(root->rect().center()) + QPointF(0.5, 0.5), 3);
    orb->show();
    orb->raise();
    intro = orb;
    orb->gather(2.0, [self] {
        // Only the intro moves on by itself.
        if (!self || self->step != Step::intro) return;
        self->after(0.6, [self] {
            if (!self) return;
            if (!self->intro) {
                self->go(Step::permissions, true);
                return;
            }
            self->go(Step::permissions, true);
            self->layoutRoot();
            QPointer<GatheringOrb> landing = self->intro;
            if (!landing) return;
            landing->settle(QPointF(self->orbPoint()), 1, 0.6, [self, landing] {
                if (!self) return;
                self->introLanding = false;
                // The docked orb takes over at once under the landed particles, which
                // fade out over it (an opacity effect over the docked orb would paint a
                // stray copy of it while a fade runs).
                WelcomeFade::set(self->orbView, 1);
                WelcomeFade::to(landing, 0, 200, [self, landing] {
                    if (!landing) return;
                    landing->hide();
                    if (self && self->intro == landing) self->intro = nullptr;
                    landing->deleteLater();
                });
            });
        });
    });
}

void Onboarding::prepareSpeech() {
    // Off the main thread: the line goes where the steps' lines go, chosen
    // here on the main thread (the app log, or a test's own).
    std::function<void(const std::string&)> write = WelcomeStepHooks::shared().log;
    if (!write) write = [](const std::string& line) { Log::write(line); };
    // The window waits for it as it goes, and a check it no longer wants writes nothing.
    auto piece = work_.piece();
    if (!piece) return;
    Queue::global(QoS::utility).async([write, piece] {
        const auto running = piece->start();
        if (!running) return;
        auto engine = Transcribers::current();
        if (!engine || running.cancelled()) return;
        const auto supported = engine->supportedLocales();
        const std::string locale = Transcribers::resolveLocale(Settings::transcriptLocale(), supported);
        if (running.cancelled()) return;
        // The speech models come with the system's packages: there is nothing to
        // fetch, only to find the locale's model installed. Loading it here would
        // race the first take's own load, and a quit during a load can hang the
        // process's exit, for no gain.
        if (std::find(supported.begin(), supported.end(), locale) != supported.end()) {
            write("onboarding: speech for " + locale + " installed already");
            return;
        }
        write("onboarding: speech for " + locale + " not fetched (no speech model for " + locale + " is installed)");
    });
}

// --- permissions ---

void Onboarding::buildPermissions(bool animated) {
    // The second row and the foot say what this session needs (on Wayland: the
    // desktop's shortcut and paste consent, or a binding of `lumra dictate`).
    const auto session = SessionKeys::facts();
    const auto keysRow = SessionKeys::keysRow(session);
    auto* mic = new WelcomeRow("Microphone", "Hears you only while you capture.");
    auto* ax = new WelcomeRow(QString::fromStdString(keysRow.title), QString::fromStdString(keysRow.detail));
    stepState.micRow = mic;
    stepState.axRow = ax;
    QPointer<Onboarding> self(this);
    auto* micButton = new WelcomeButton(
        "Allow", WelcomeButton::Style::primary,
        [self] {
            if (self) self->micTapped();
        },
        28, 14, WelcomeLook::name(), "Allow the microphone");
    auto* axButton = new WelcomeButton(
        "Open Settings", WelcomeButton::Style::primary,
        [self] {
            if (self) self->axTapped();
        },
        28, 14, WelcomeLook::name(),
        SessionKeys::bindsInDesktop(session) ? "Open the desktop's keyboard shortcuts" : "Open Accessibility in Settings");
    // Each row keeps its button, shown or not, for as long as the row lives.
    micButton->setParent(mic);
    micButton->hide();
    axButton->setParent(ax);
    axButton->hide();
    stepState.micButton = micButton;
    stepState.axButton = axButton;
    stepState.axWas = WelcomeStepHooks::trusted();
    QWidget* block =
        words(title("Lumra needs a few things"), QString::fromStdString(SessionKeys::permissionsFoot(session)));
    // Under the words, in the column's width: what to do where no pane opens.
    auto* note = new WrappingLabel({}, TextStyles::font(TextStyle::body), qcolor(Theme::dimmed()));
    note->setObjectName("lumra.welcome.paneNote");
    note->setFixedWidth(WelcomeLook::column);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    note->setContentsMargins(0, 6, 0, 0);
    note->hide();
    block->layout()->addWidget(note);
    static_cast<QVBoxLayout*>(block->layout())->setAlignment(note, Qt::AlignHCenter);
    stepState.paneNote = note;
    render({{WelcomeRow::list({mic, ax}), 28}, {block, 0}}, true, nullptr, nullptr, animated);
    refreshPermissions();
    repeating(1.0, [self] {
        if (self) self->refreshPermissions();
    });
}

void Onboarding::refreshPermissions() {
    auto& s = stepState;
    if (step != Step::permissions || !s.micRow || !s.axRow || !s.micButton || !s.axButton) return;
    const bool trusted = WelcomeStepHooks::trusted();
    const auto shown = Rules::permissions(micStatus(), trusted, s.axWas, s.moving, permissionsOnly);
    const QString micTitle = QString::fromStdString(shown.micTitle);
    if (s.micButton->text() != micTitle) s.micButton->set(micTitle);
    s.micButton->setAccessibleLabel(QString::fromStdString(shown.micLabel));
    s.micRow->granted(shown.micAllowed, s.micButton);
    s.axRow->granted(shown.axAllowed, s.axButton);
    // The note goes once its row is allowed.
    if (s.paneNote && s.paneNote->isVisible() &&
        ((s.paneNoteFor == PermissionRules::microphone && shown.micAllowed) ||
         (s.paneNoteFor == PermissionRules::accessibility && shown.axAllowed))) {
        s.paneNote->hide();
        s.paneNoteFor.clear();
    }
    QPointer<Onboarding> self(this);
    switch (shown.returnKey) {
    case Rules::Press::none: defaultAction = nullptr; break;
    case Rules::Press::microphone:
        defaultAction = [self] {
            if (self) self->micTapped();
        };
        break;
    case Rules::Press::accessibility:
        defaultAction = [self] {
            if (self) self->axTapped();
        };
        break;
    }
    if (shown.accessibilityCameOn) {
        s.axWas = true;
        WelcomeStepHooks::write("onboarding: forward after accessibility on");
        FnKey::shared().start();
        bringForward();
    }
    if (shown.moveAfter) {
        s.moving = true;
        const bool only = permissionsOnly;
        after(*shown.moveAfter, [self, only] {
            if (!self) return;
            if (only) {
                self->close("permissions done");
            } else {
                self->go(Step::talk, true);
            }
        });
    }
}

void Onboarding::micTapped() {
    // Only a microphone not yet answered for is asked about; this desktop never
    // asks (micStatus is never undetermined), so its sound settings are the way.
    if (Rules::asksForMicrophone(micStatus())) makeRoomForPrompt();
    if (auto note = WelcomeStepHooks::pane(PermissionRules::microphone, stepState.micButton))
        showPaneNote(PermissionRules::microphone, *note);
}

void Onboarding::showPaneNote(const std::string& pane, const std::string& words) {
    auto& s = stepState;
    if (!s.paneNote) return;
    s.paneNoteFor = pane;
    s.paneNote->setText(QString::fromStdString(words));
    s.paneNote->show();
    // The words' block grows by the note now, not on a later layout pass.
    grown(s.paneNote, column);
    layoutRoot();
}

void Onboarding::axTapped() {
    // Where the row is the key the person binds in the desktop, the button
    // opens the desktop's keyboard shortcuts; accessibility is switched on
    // on the way, since the paste needs it too.
    if (SessionKeys::bindsInDesktop(SessionKeys::facts())) {
        WelcomeStepHooks::switchOn();
        if (auto note = WelcomeStepHooks::pane(PermissionRules::keyboard, stepState.axButton))
            showPaneNote(PermissionRules::keyboard, *note);
        return;
    }
    // The desktop's form of asking for trust is switching toolkit accessibility
    // on; no question takes the focus, so the pane follows unless that worked.
    askThenPane(
        PermissionRules::accessibility, [] { return WelcomeStepHooks::trusted(); },
        [] { WelcomeStepHooks::switchOn(); },
        stepState.axButton);
}

void Onboarding::makeRoomForPrompt() {
    unfloat();
    if (window) {
        window->raise();
        window->activateWindow();
    }
}

void Onboarding::askThenPane(const std::string& pane, std::function<bool()> granted, std::function<void()> ask,
                             QWidget* from) {
    makeRoomForPrompt();
    resignedSinceAsk = false;
    if (ask) ask();
    QPointer<Onboarding> self(this);
    QPointer<QWidget> under(from);
    after(Rules::askWait, [self, pane, granted = std::move(granted), under] {
        if (!self) return;
        if (!Rules::paneInstead(self->appActive(), self->resignedSinceAsk, granted && granted())) return;
        WelcomeStepHooks::write("onboarding: the desktop asked nothing, its settings instead (" + pane + ")");
        if (auto note = WelcomeStepHooks::pane(pane, under)) self->showPaneNote(pane, *note);
    });
}

// --- talk ---

void Onboarding::buildTalk(bool animated) {
    auto* field = new WelcomeField;
    stepState.field = field;
    QWidget* box = WelcomeField::boxed(field);
    render({{box, 28}, {talkWords(), 0}}, true, nullptr, nullptr, animated);
    QPointer<Onboarding> self(this);
    after(8.0, [self] {
        if (!self) return;
        auto& s = self->stepState;
        if (self->step != Step::talk || s.keySeen || s.landed || !s.words) return;
        auto* link = new WelcomeLink("Key not working? ", "Click here to pick another key", [self] {
            if (self && self->onOpenShortcuts) self->onOpenShortcuts();
        });
        if (auto* stack = qobject_cast<QVBoxLayout*>(s.words->layout())) stack->addWidget(link, 0, Qt::AlignHCenter);
        link->show();
        grown(link, self->column);
        self->reveal(link);
    });
}

QWidget* Onboarding::talkWords() {
    const bool keys = !WelcomeKeys::startKeys().empty();
    QWidget* top = keys ? WelcomeKeys::title(Rules::talkTitle(true))
                        : static_cast<QWidget*>(title("Click the orb and say something"));
    return words(top, QString::fromStdString(Rules::stopFoot(WelcomeKeys::startKeyName())));
}

QWidget* Onboarding::landedWords() {
    const bool keys = !WelcomeKeys::startKeys().empty();
    QWidget* foot = WelcomeKeys::sentence(Rules::landedFoot(keys), WelcomeLook::name(), qcolor(Theme::dimmed()), 16,
                                          6, KeyCap::Size::small);
    // A key-cap sentence, not a label: setFoot has nothing to change.
    return words(title("It lands where your cursor is"), foot);
}

}  // namespace lumra
