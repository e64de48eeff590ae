#include "app/onboarding/Onboarding.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/startup/Theme.h"
#include "app/window/Look.h"
#include "app/window/WrappingLabel.h"
#include "app/orb/FnKey.h"
#include "app/pages/Permissions.h"
#include "platform/desktop/GlobalInput.h"
#include "platform/desktop/WindowFocus.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

// The welcome's top-level window: a fixed 780 × 540 dark window whose close
// button and Ctrl+W go through the welcome's own close (it is only hidden).
class WelcomeWindowFrame : public QWidget {
public:
    explicit WelcomeWindowFrame(Onboarding* owner) : owner_(owner) {
        setWindowTitle("Lumra");
        setAttribute(Qt::WA_DeleteOnClose, false);
        setAttribute(Qt::WA_QuitOnClose, false);
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        setFixedSize(Look::size);
        QPalette p = palette();
        p.setColor(QPalette::Window, qcolor(Theme::graphite()));
        p.setColor(QPalette::WindowText, Qt::white);
        p.setColor(QPalette::Text, Qt::white);
        p.setColor(QPalette::Base, qcolor(Theme::graphite()));
        setPalette(p);
        setAutoFillBackground(true);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The window manager's close goes through the welcome's close (the
        // window is only hidden); the app's own close while quitting is let
        // through, or quitting would stop at this window.
        if (!event->spontaneous()) {
            event->accept();
            return;
        }
        event->ignore();
        if (owner_) owner_->close("red button");
    }
    void keyPressEvent(QKeyEvent* event) override {
        const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (event->key() == Qt::Key_W && mods && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            if (owner_) owner_->close("cmd-w");
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && owner_) owner_->focusField();
        QWidget::changeEvent(event);
    }

private:
    QPointer<Onboarding> owner_;
};

namespace {

// Every fade goes through the view's one opacity effect (the steps fade the
// same views).
void setAlpha(QWidget* view, double alpha) {
    if (view) WelcomeFade::set(view, alpha);
}

double alphaOf(QWidget* view) { return view ? WelcomeFade::alpha(view) : 0; }

void takeOut(QWidget* view) {
    if (!view) return;
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

std::string kindOf(QWidget* view) {
    if (dynamic_cast<WrappingLabel*>(view)) return "words";
    if (dynamic_cast<WelcomeLink*>(view)) return "key link";
    if (qobject_cast<QVBoxLayout*>(view->layout())) return "words";
    if (qobject_cast<QHBoxLayout*>(view->layout())) return "title with keys";
    const char* name = view->metaObject()->className();
    return name ? name : "QWidget";
}

}  // namespace

Onboarding& Onboarding::shared() {
    static Onboarding* one = [] {
        WelcomeFlow::World world;
        world.micGranted = [] { return Permissions::micGranted(); };
        world.axTrusted = [] { return Permissions::accessibilityTrusted(); };
        world.hasCaptures = [] { return WelcomeFlow::hasCaptures(); };
        return new Onboarding(std::move(world));
    }();
    return *one;
}

Onboarding::Onboarding(WelcomeFlow::World world) : flow_(std::make_unique<WelcomeFlow>(std::move(world))) {
    if (qApp) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            if (active && !wasActive_) becameActive();
            if (!active && wasActive_) resignedActive();
            wasActive_ = active;
        });
        wasActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    }
    std::weak_ptr<bool> alive = alive_;
    // A key setting changed (the settings page posts it after every change).
    observations_.push_back(std::make_shared<Notifications::Observation>(
        Notifications::shared().observe(FnKey::keySettingsNotification, [this, alive](const Notification&) {
            Queue::main().async([this, alive] {
                if (alive.lock() && isVisible()) keysMayHaveChanged();
            });
        })));
    observations_.push_back(std::make_shared<Notifications::Observation>(
        Notifications::shared().observe(LocalModel::didChange, [this, alive](const Notification&) {
            if (alive.lock()) modelChanged();
        })));
}

Onboarding::~Onboarding() {
    *alive_ = false;
    // The speech check ends (or is cancelled) before its line's sink can go.
    work_.end();
    if (keysInstalled_ && qApp) qApp->removeEventFilter(this);
    if (window) delete window.data();
}

bool Onboarding::reduceMotion() { return FloatingOrb::reduceMotion(); }

// ---- launch ---------------------------------------------------------------------

void Onboarding::showAtLaunch() {
    if (auto show = flow_->atLaunch()) this->show(show->step, show->permissionsOnly);
}

void Onboarding::show(Step from, bool permissionsOnly) {
    this->permissionsOnly = permissionsOnly;
    flow_->opened(permissionsOnly);
    if (!window) makeWindow();
    if (!window->isVisible()) {
        if (!appActive()) {
            if (auto active = WindowFocus::activeWindow()) previousApp = active;
        }
        place();
        installKeys();
    }
    if (auto e = engine.lock()) {
        std::weak_ptr<bool> alive = alive_;
        e->dockOrb(DockHost(orbView.data()), [this, alive] {
            return alive.lock() && (step == Step::talk || step == Step::draw);
        });
        e->ownStop = [this, alive](bool marks) -> std::optional<Dictation::OwnStop> {
            if (!alive.lock()) return std::nullopt;
            return ownStop(marks);
        };
    }
    go(from, false);
    bringForward();
}

void Onboarding::place() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    window->move(visible.center().x() - Look::size.width() / 2, visible.center().y() - Look::size.height() / 2);
}

bool Onboarding::isVisible() const { return window && window->isVisible(); }
bool Onboarding::isKey() const { return window && window->isActiveWindow(); }
bool Onboarding::appActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

bool Onboarding::bringForwardIfOpen(const std::string& reason) {
    if (!isVisible()) return false;
    flow_->log("onboarding: brought forward (" + reason + ")");
    bringForward();
    return true;
}

void Onboarding::bringForward() {
    if (!window) return;
    if (!appActive() && !floating_) {
        // Above other apps' windows until this app becomes active, the person
        // clicks somewhere else, or the window closes.
        floating_ = true;
        WindowFocus::keepAbove(window, true);
        if (!floatWatch_) {
            auto watch = std::make_unique<GlobalInput>();
            std::weak_ptr<bool> alive = alive_;
            const bool listening = watch->start([this, alive](const GlobalInput::Event& e) {
                using T = GlobalInput::Event::Type;
                if (!alive.lock() || e.own) return;
                if (e.type != T::leftMouseDown && e.type != T::rightMouseDown && e.type != T::otherMouseDown) return;
                if (window && window->frameGeometry().contains(QPoint(int(e.x), int(e.y)))) return;
                unfloat();
            });
            if (listening) floatWatch_ = std::move(watch);
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void Onboarding::unfloat() {
    if (floatWatch_) {
        // Stopped later: this may run inside the watch's own delivery.
        std::shared_ptr<GlobalInput> watch(floatWatch_.release());
        Queue::main().async([watch] { watch->stop(); });
    }
    if (!floating_) return;
    floating_ = false;
    if (window) WindowFocus::keepAbove(window, false);
}

// ---- steps ------------------------------------------------------------------------

void Onboarding::go(Step target, bool animated) {
    if (target == Step::done && animated && !scattering && step == Step::model && isVisible() && !reduceMotion()) {
        scatterIntoDone();
        return;
    }
    const auto share = flow_->enter(target);
    step = target;
    defaultAction = nullptr;
    stepState = StepState{};
    if (progress) progress->setShare(share);
    build(target, animated);
    focusField();
    checkCentring();
}

void Onboarding::build(Step s, bool animated) {
    stepState.keys = keySignature();
    stepState.startKey = startSignature();
    switch (s) {
        case Step::intro: buildIntro(); break;
        case Step::permissions: buildPermissions(animated); break;
        case Step::talk: buildTalk(animated); break;
        case Step::screenRecording: buildScreenRecording(animated); break;
        case Step::draw: buildDraw(animated); break;
        case Step::model: buildModel(animated); break;
        case Step::done: buildDone(animated); break;
    }
}

void Onboarding::repeating(double interval, std::function<void()> action) {
    flow_->repeating(interval, std::move(action));
}

void Onboarding::after(double delay, std::function<void()> action) { flow_->after(delay, std::move(action)); }

void Onboarding::close(const std::string& reason) {
    if (!isVisible()) return;
    flow_->close(reason);
    if (keysInstalled_ && qApp) {
        qApp->removeEventFilter(this);
        keysInstalled_ = false;
    }
    composing_ = false;
    unfloat();
    auto e = engine.lock();
    if (e) e->ownStop = nullptr;
    if (intro) takeOut(intro);
    intro = nullptr;
    introLanding = false;
    scattering = false;
    if (e) e->dockOrb(DockHost(), nullptr);
    const bool wasActive = appActive();
    window->hide();
    if (!wasActive) return;
    // Another window of ours (the main window) keeps the focus; else the
    // window that was active before the welcome gets it back.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible() || w->isMinimized()) continue;
        const auto type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        if (w->windowFlags() & (Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)) continue;
        w->raise();
        w->activateWindow();
        return;
    }
    if (previousApp && WindowFocus::exists(*previousApp)) WindowFocus::activate(*previousApp);
}

void Onboarding::focusField() {
    if (!isKey() || step != Step::talk || !stepState.field) return;
    QPlainTextEdit* field = stepState.field;
    if (field->hasFocus()) return;
    field->setFocus(Qt::OtherFocusReason);
    QTextCursor end = field->textCursor();
    end.movePosition(QTextCursor::End);
    field->setTextCursor(end);
}

// ---- keys ---------------------------------------------------------------------------

void Onboarding::installKeys() {
    if (keysInstalled_ && qApp) qApp->removeEventFilter(this);
    if (qApp) qApp->installEventFilter(this);
    keysInstalled_ = true;
}

bool Onboarding::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) return keyEvent(watched, event);
    return QObject::eventFilter(watched, event);
}

bool Onboarding::keyEvent(QObject* target, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(target);
    if (!widget || !window || widget->window() != window) return false;
    if (event->type() == QEvent::InputMethod) {
        auto* im = static_cast<QInputMethodEvent*>(event);
        composing_ = !im->preeditString().isEmpty();
        return false;
    }
    // A key event passed on reaches the filter again for each parent; the
    // answer is the same, and what is taken is taken at its first widget,
    // before the focused field could use it.
    auto* key = static_cast<QKeyEvent*>(event);
    WelcomeFlow::KeyPress press;
    press.modifiers = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    press.repeat = key->isAutoRepeat();
    press.composing = composing_;
    if (key->key() == Qt::Key_Escape)
        press.key = WelcomeFlow::Key::esc;
    else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        press.key = WelcomeFlow::Key::enter;
    // The keypad's Enter comes with the keypad modifier, which is no modifier held.
    if (key->key() == Qt::Key_Enter) press.modifiers = key->modifiers() & ~Qt::KeypadModifier &
                                                      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (WelcomeFlow::onKey(press, bool(defaultAction))) {
        case WelcomeFlow::KeyAnswer::pass: return false;
        case WelcomeFlow::KeyAnswer::close: close("esc"); return true;
        case WelcomeFlow::KeyAnswer::runDefault: {
            auto action = defaultAction;
            action();
            return true;
        }
    }
    return false;
}

// ---- captures made in the window ------------------------------------------------------

std::optional<Dictation::OwnStop> Onboarding::ownStop(bool) {
    std::weak_ptr<bool> alive = alive_;
    switch (WelcomeFlow::claim(step, isVisible(), isKey(), appActive())) {
        case WelcomeFlow::Claim::none: return std::nullopt;
        case WelcomeFlow::Claim::talk: {
            Dictation::OwnStop own;
            own.pastes = true;
            own.land = [this, alive](const std::string& text, const std::vector<Dictation::Path>&) {
                if (alive.lock()) wordsLanded(text);
            };
            return own;
        }
        case WelcomeFlow::Claim::draw: {
            Dictation::OwnStop own;
            own.pastes = false;
            own.land = [this, alive](const std::string& text, const std::vector<Dictation::Path>& marks) {
                if (alive.lock()) drawn(text, marks);
            };
            return own;
        }
    }
    return std::nullopt;
}

void Onboarding::captureChanged(Dictation::State state) {
    if (isVisible() && state == Dictation::State::starting) stepState.keySeen = true;
}

void Onboarding::wordsLanded(const std::string& text) {
    if (step != Step::talk || !stepState.field || text.empty()) return;
    focusField();
    QPlainTextEdit* field = stepState.field;
    if (field->hasFocus()) {
        // In place of the selection, a blank first when a word ends right before it.
        QTextCursor cursor = field->textCursor();
        const std::string before = field->toPlainText().left(cursor.selectionStart()).toStdString();
        cursor.insertText(QString::fromStdString(WelcomeFlow::landing(before, text)));
        field->setTextCursor(cursor);
    } else {
        const std::string value = field->toPlainText().toStdString();
        field->setPlainText(QString::fromStdString(value + WelcomeFlow::landing(value, text)));
    }
    if (stepState.landed) return;
    stepState.landed = true;
    flow_->log("onboarding: words landed in the field");
    std::weak_ptr<bool> alive = alive_;
    auto next = [this, alive] {
        if (alive.lock()) go(Step::screenRecording);
    };
    defaultAction = next;
    auto* button = new WelcomeButton("Continue", WelcomeButton::Style::primary, next, 28);
    // The old block first: building the new one makes it the step's words.
    QWidget* old = stepState.words;
    replace(old, landedWords(), 0, nullptr, button);
}

void Onboarding::drawn(const std::string& text, const std::vector<std::filesystem::path>& marks) {
    if (step != Step::draw || marks.empty()) return;
    stepState.marked = true;
    flow_->log(WelcomeFlow::marksLine(marks.size()));
    QWidget* result = drawResult(marks, text);
    replace(stepState.picture, result, 28, cornerLeft, cornerRight);
    stepState.picture = result;
    setFoot("This is what an agent gets: your words, and the window under each mark.");
}

void Onboarding::keysMayHaveChanged() {
    const std::string keysNow = keySignature(), startNow = startSignature();
    const auto change = WelcomeFlow::keysChange(stepState.keys, stepState.startKey, keysNow, startNow);
    if (!change.changed) return;
    stepState.keys = keysNow;
    stepState.startKey = startNow;
    if (change.startChanged) {
        const std::string name = WelcomeFlow::startKeyName(
            Settings::holdKey(), KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).display());
        flow_->log("onboarding: key changed to " + name + ", back to the welcome");
        bringForward();
    }
    // The old block first: building the new one makes it the step's words.
    QWidget* old = stepState.words;
    switch (step) {
        case Step::done: go(Step::done, false); break;
        case Step::draw:
            replace(old, drawWords(), 0, cornerLeft, cornerRight);
            if (stepState.marked) setFoot("This is what an agent gets: your words, and the window under each mark.");
            break;
        case Step::talk:
            if (stepState.landed)
                replace(old, landedWords(), 0, cornerLeft, cornerRight);
            else
                replace(old, talkWords(), 0, nullptr, nullptr);
            break;
        default: break;
    }
}

// ---- app activation --------------------------------------------------------------------

void Onboarding::becameActive() {
    if (!isVisible()) return;
    unfloat();
    // The window that brought the app forward becomes key right after; only
    // a window still not key on the next turn is brought forward.
    std::weak_ptr<bool> alive = alive_;
    Queue::main().async([this, alive] {
        if (alive.lock() && isVisible() && !isKey()) forwardAfterActive();
    });
}

void Onboarding::forwardAfterActive() {
    flow_->log("onboarding: forward after became active");
    window->show();
    window->raise();
    window->activateWindow();
}

void Onboarding::resignedActive() { resignedSinceAsk = true; }

void Onboarding::modelChanged() {
    if (isVisible() && !scattering && step == Step::done) refreshDownload();
}

// ---- the window and its frame -------------------------------------------------------------

void Onboarding::makeWindow() {
    auto* frame = new WelcomeWindowFrame(this);
    window = frame;
    root = new QWidget(frame);
    root->setObjectName("welcomeRoot");
    root->setGeometry(QRect(QPoint(0, 0), Look::size));
    root->setAutoFillBackground(true);
    column = new QWidget(root);
    column->setObjectName("welcomeColumn");
    columnLayout_ = new QVBoxLayout(column);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    columnLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    orbSlot = new QWidget(column);
    orbSlot->setObjectName("welcomeOrbSlot");
    orbSlot->setFixedSize(40, 44);
    columnLayout_->addWidget(orbSlot, 0, Qt::AlignHCenter);
    orbView = new WelcomeOrbHost(root);
    orbView->setObjectName("welcomeOrb");
    orbView->resize(root->width(), WelcomeOrbHost::height);
    progress = new WelcomeProgress(root);
    progress->setShare(std::nullopt);
    trackOrb();
    layoutRoot();
}

void Onboarding::trackOrb() { orbHeld_.reset(); }

void Onboarding::holdOrbAt(int fromBottom) { orbHeld_ = fromBottom; }

QPoint Onboarding::orbPoint() const {
    if (!root || !orbView) return {};
    return QPoint(root->width() / 2, orbView->geometry().bottom() + 1 - 40);
}

// Places the frame's views by hand: the column centred (its middle 14 above
// root's), the orb host on its slot or held, the bar and the corners.
void Onboarding::layoutRoot() {
    if (!root) return;
    const int W = root->width(), H = root->height();
    columnLayout_->activate();
    QSize c = column->sizeHint().expandedTo(column->minimumSizeHint());
    // A column as wide as root is odd or even sits on the centre line exactly;
    // a row inside it is then at most half a point off.
    if ((W - c.width()) % 2) c.rwidth() += 1;
    column->setGeometry((W - c.width()) / 2, (H - c.height()) / 2 - 14, c.width(), c.height());
    int hostBottom;
    if (orbHeld_) {
        hostBottom = H - *orbHeld_;
    } else {
        const QPoint slotCentre = orbSlot->mapTo(root, QPoint(orbSlot->width() / 2, orbSlot->height() / 2));
        hostBottom = slotCentre.y() + 40;
    }
    orbView->setGeometry(0, hostBottom - WelcomeOrbHost::height, W, WelcomeOrbHost::height);
    const QSize p = progress->sizeHint().isValid() ? progress->sizeHint() : QSize(WelcomeProgress::barWidth, 2);
    progress->setGeometry((W - p.width()) / 2, H - 30 - p.height(), p.width(), p.height());
    if (cornerLeft) {
        cornerLeft->adjustSize();
        const QSize s = cornerLeft->sizeHint().expandedTo(cornerLeft->size());
        cornerLeft->setGeometry(24, H - 18 - s.height(), s.width(), s.height());
    }
    if (cornerRight) {
        cornerRight->adjustSize();
        const QSize s = cornerRight->sizeHint().expandedTo(cornerRight->size());
        cornerRight->setGeometry(W - 24 - s.width(), H - 18 - s.height(), s.width(), s.height());
    }
    if (intro) intro->raise();
}

void Onboarding::fadeIn(const std::vector<QWidget*>& views, int ms) {
    for (QWidget* v : views)
        if (v) WelcomeFade::to(v, 1, ms);
}

void Onboarding::render(const std::vector<Row>& rows, bool orb, QWidget* left, QWidget* right, bool animated) {
    if (!root) return;
    // 1. Where the orb is now (its bottom edge above root's bottom).
    std::optional<int> oldPlace;
    if (animated && orbView->geometry().height() > 0 && orbView->isVisible())
        oldPlace = root->height() - (orbView->geometry().bottom() + 1);
    // 2. Out with the old rows and corners.
    for (QWidget* v : shown) {
        columnLayout_->removeWidget(v);
        takeOut(v);
    }
    while (columnLayout_->count() > 1) delete columnLayout_->takeAt(1);
    // 3–5. The new rows under the slot.
    shown.clear();
    for (auto& r : rows) shown.push_back(r.view);
    orbSlot->setVisible(orb);
    columnLayout_->setSpacing(0);
    if (orb && !rows.empty()) columnLayout_->addSpacing(WelcomeLook::gap);
    for (auto& r : rows) {
        r.view->setParent(column);
        columnLayout_->addWidget(r.view, 0, Qt::AlignHCenter);
        if (r.after > 0) columnLayout_->addSpacing(r.after);
        r.view->show();
    }
    // 6.
    placeCorners(left, right);
    // 7.
    std::vector<QWidget*> fading = shown;
    fading.insert(fading.end(), corners.begin(), corners.end());
    // 8. The orb stays where it was, then glides to its slot (or stays held).
    std::optional<int> from = oldPlace;
    if (!from && orb) {
        trackOrb();
    } else {
        if (!from) from = root->height() / 2 - 40;
        holdOrbAt(*from);
        layoutRoot();
        if (orb) trackOrb();
    }
    const double orbAlpha = orb && !introLanding ? 1 : 0;
    if (!animated || reduceMotion()) {
        layoutRoot();
        setAlpha(orbView, orbAlpha);
        orbView->setVisible(true);
        for (QWidget* v : fading) setAlpha(v, 1);
        return;
    }
    // 9–10. Two groups at once: the orb glides and fades in 0.45 s, the rows fade in 0.3 s.
    for (QWidget* v : fading) setAlpha(v, 0);
    const QRect orbFrom = orbView->geometry();
    layoutRoot();
    const QRect orbTo = orbView->geometry();
    if (orbFrom != orbTo) {
        auto* glide = new QPropertyAnimation(orbView, "geometry", orbView);
        glide->setDuration(450);
        glide->setEasingCurve(QEasingCurve::InOutQuad);
        glide->setStartValue(orbFrom);
        glide->setEndValue(orbTo);
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The orb host takes its alpha at once: an opacity effect over the docked
    // orb while it fades paints a stray second orb at the host's left edge.
    setAlpha(orbView, orbAlpha);
    fadeIn(fading, 300);
}

void Onboarding::placeCorners(QWidget* left, QWidget* right) {
    for (QWidget* v : corners)
        if (v != left && v != right) takeOut(v);
    corners.clear();
    cornerLeft = left;
    cornerRight = right;
    for (QWidget* v : {left, right}) {
        if (!v) continue;
        corners.push_back(v);
        v->setParent(root);
        v->show();
    }
    layoutRoot();
}

void Onboarding::replace(QWidget* old, QWidget* with, int after, QWidget* left, QWidget* right) {
    if (!old || !with || !root) {
        if (with && with != old && !with->parent()) with->deleteLater();
        return;
    }
    auto it = std::find(shown.begin(), shown.end(), old);
    const int index = columnLayout_->indexOf(old);
    if (it == shown.end() || index < 0) {
        if (with != old && !with->parent()) with->deleteLater();
        return;
    }
    // The spacing item that followed the old row goes with it.
    if (index + 1 < columnLayout_->count() && columnLayout_->itemAt(index + 1)->spacerItem())
        delete columnLayout_->takeAt(index + 1);
    columnLayout_->removeWidget(old);
    takeOut(old);
    with->setParent(column);
    columnLayout_->insertWidget(index, with, 0, Qt::AlignHCenter);
    if (after > 0) columnLayout_->insertSpacing(index + 1, after);
    with->show();
    *it = with;
    placeCorners(left, right);
    std::vector<QWidget*> fading{with};
    fading.insert(fading.end(), corners.begin(), corners.end());
    layoutRoot();
    if (reduceMotion()) return;
    for (QWidget* v : fading) setAlpha(v, 0);
    fadeIn(fading, 300);
}

void Onboarding::reveal(QWidget* view) {
    if (!view) return;
    layoutRoot();
    if (reduceMotion()) return;
    setAlpha(view, 0);
    fadeIn({view}, 300);
}

void Onboarding::scatterIntoDone() {
    scattering = true;
    flow_->leaveStep();
    defaultAction = nullptr;
    layoutRoot();
    std::vector<QWidget*> leaving = shown;
    leaving.insert(leaving.end(), corners.begin(), corners.end());
    for (QWidget* v : leaving) {
        QPointer<QWidget> p = v;
        WelcomeFade::to(v, 0, 250, [p] {
            if (p) p->hide();
        });
    }
    if (intro) takeOut(intro);
    auto* orb = new GatheringOrb(root);
    orb->setGeometry(root->rect());
    const QPointF point = orbPoint();
    orb->spread(point, 1);
    double clock = 0;
    if (auto e = engine.lock()) clock = e->orbClock();
    orb->startClock(clock);
    orb->show();
    orb->raise();
    orb->body(point, 40, 0.3);
    intro = orb;
    setAlpha(orbView, 0);
    std::weak_ptr<bool> alive = alive_;
    QPointer<GatheringOrb> self = orb;
    orb->scatter(1.2, [this, alive, self] {
        if (!alive.lock()) return;
        if (self) takeOut(self);
        if (!scattering) return;
        if (intro == self) intro = nullptr;
        go(Step::done, true);
        scattering = false;
    });
}

void Onboarding::checkCentring() {
    std::weak_ptr<bool> alive = alive_;
    const Step scheduled = step;
    Queue::main().after(1.2, [this, alive, scheduled] {
        if (!alive.lock() || step != scheduled || !isVisible()) return;
        layoutRoot();
        std::vector<std::pair<std::string, QWidget*>> named;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            QWidget* v = shown[i];
            named.push_back({"row " + std::to_string(i) + " " + kindOf(v), v});
            if (auto* stack = qobject_cast<QVBoxLayout*>(v->layout()))
                for (int j = 0, n = 0; j < stack->count(); ++j)
                    if (QWidget* w = stack->itemAt(j)->widget())
                        named.push_back({"row " + std::to_string(i) + "." + std::to_string(n++) + " " + kindOf(w), w});
        }
        for (std::size_t k = 0; k < stepState.lines.size(); ++k)
            if (stepState.lines[k]) named.push_back({"line " + std::to_string(k), stepState.lines[k]});
        if (alphaOf(orbView) > 0) {
            for (QObject* child : orbView->children())
                if (auto* w = qobject_cast<QWidget*>(child)) {
                    named.push_back({"orb", w});
                    break;
                }
        }
        const double middle = root->width() / 2.0;
        for (auto& [name, v] : named) {
            if (!v->isVisibleTo(root) || !v->parentWidget()) continue;
            const QRect r(v->parentWidget()->mapTo(root, v->geometry().topLeft()), v->size());
            const double offset = (r.left() + r.width() / 2.0) - middle;
            // Whole-pixel layouts round each centring down by up to half a
            // pixel, twice for a row inside a centred block: one pixel off is
            // rounding, more is a fault worth a line.
            if (std::abs(offset) > 1.0) {
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "%.1f", offset);
                flow_->log("onboarding: centre " + std::string(WelcomeFlow::raw(step)) + " " + name + " Δ=" + buffer);
            }
        }
    });
}

WrappingLabel* Onboarding::title(const QString& text) {
    return WelcomeLook::label(text, WelcomeLook::title(), Qt::white, WelcomeLook::titleLine);
}

WrappingLabel* Onboarding::footLabel(const QString& text) {
    return WelcomeLook::label(text, WelcomeLook::foot(), WelcomeLook::footColor(), WelcomeLook::footLine);
}

}  // namespace lumra
