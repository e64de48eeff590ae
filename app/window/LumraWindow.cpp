#include "app/window/LumraWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/window/ButtonView.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/KeyFocus.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/MenuLook.h"
#include "app/window/OfferStrip.h"
#include "app/window/PaletteMenu.h"
#include "app/window/ShellWindow.h"
#include "app/window/StandInPages.h"
#include "app/window/TextStyle.h"
#include "app/window/UiTimer.h"
#include "app/window/WindowParts.h"
#include "app/window/rules/FramePlacement.h"

namespace lumra {

using Top = WindowPage::Top;

namespace {

// A plain view that tells its owner after every resize.
class Pane : public QWidget {
public:
    explicit Pane(QWidget* parent) : QWidget(parent) {}
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (onResize) onResize();
    }
};

class Filled : public QWidget {
public:
    Filled(const QColor& color, QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, color);
        setPalette(p);
    }
};

template <typename T, typename Make>
std::unique_ptr<T> made(const Make& make, std::unique_ptr<T> (*standIn)()) {
    if (make)
        if (auto page = make()) return page;
    return standIn();
}

double primaryBottom() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return 0;
    const QRect g = primary->geometry();
    return g.y() + g.height();
}

FramePlacement::Rect rectOf(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

// The window's key monitor: an application event filter for key-downs while the
// window is shown.
class LumraWindow::KeyMonitor : public QObject {
public:
    explicit KeyMonitor(LumraWindow* owner) : owner_(owner) { qApp->installEventFilter(this); }
    ~KeyMonitor() override {
        if (qApp) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        return owner_->monitorKey(static_cast<QKeyEvent&>(*event), receiver);
    }

private:
    LumraWindow* owner_;
};

LumraWindow::LumraWindow(WindowPageMakers makers, Pages pages)
    : window_(std::make_unique<ShellWindow>()), makers_(std::move(makers)) {
    window_->setWindowTitle("Lumra");
    window_->onCloseButton = [this] { hide(); };
    window_->onMinimized = [this] {
        unfloat();
        handBackFocus();
    };
    window_->onFrameChanged = [this] { frameChanged(); };
    window_->onFullScreen = [this](bool entering, bool done) { fullScreen(entering, done); };
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window_.get(),
                     [this](Qt::ApplicationState state) { appStateChanged(state == Qt::ApplicationActive); });

    frameSettle_ = new UiTimer(window_.get(), [this] { storeFrame(); });
    frameSettle_->setSingleShot(true);
    frameSettle_->setInterval(300);

    if (pages == Pages::now) buildPages();
}

bool LumraWindow::buildNext() {
    if (built_) return false;
    if (!settings_) {
        settings_ = made(makers_.settings, &StandInPages::settings);
        settings_->onQuit = [this] {
            if (onQuit) onQuit();
        };
        settings_->onOpenLibrary = [this] {
            if (onOpenLibrary) onOpenLibrary();
        };
        settings_->onCheckUpdates = [this] {
            if (onCheckUpdates) onCheckUpdates();
        };
        settings_->onSendFeedback = [this] {
            if (onSendFeedback) onSendFeedback();
        };
        settings_->onOpenShape = [this] { select(WindowPage::top(Top::shape)); };
    } else if (!agents_) {
        agents_ = made(makers_.agents, &StandInPages::agents);
    } else if (!captures_) {
        captures_ = made(makers_.captures, &StandInPages::captures);
        captures_->onOpen = [this](const std::filesystem::path& folder) { select(WindowPage::capture(folder)); };
    } else if (!dictionary_) {
        dictionary_ = made(makers_.dictionary, &StandInPages::dictionary);
    } else if (!shape_) {
        shape_ = made(makers_.shape, &StandInPages::shape);
    } else if (!howItWorks_) {
        howItWorks_ = made(makers_.howItWorks, &StandInPages::howItWorks);
        howItWorks_->onOpenSettings = [this] { select(WindowPage::settings(SettingsSection::shortcuts)); };
    } else {
        // Before the build: its first select finds everything made.
        built_ = true;
        build();
    }
    return true;
}

void LumraWindow::buildPages() {
    while (buildNext()) {
    }
}

LumraWindow::~LumraWindow() {
    escMonitor_.reset();
    *alive_ = false;
}

bool LumraWindow::isVisible() const { return window_->isVisible() && !window_->isMinimized(); }

void LumraWindow::build() {
    QWidget* content = window_->content();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* sidebar = new Filled(Look::sidebar(), content);
    sidebar->setFixedWidth(Look::sidebarWidth);
    auto* divider = new Filled(qcolor(Theme::hairline()), content);
    divider->setFixedWidth(1);
    auto* main = new Pane(content);
    main_ = main;
    row->addWidget(sidebar);
    row->addWidget(divider);
    row->addWidget(main, 1);

    auto* inset = new QVBoxLayout(sidebar);
    inset->setContentsMargins(10, 16, 10, 16);
    auto* barHolder = new QWidget(sidebar);
    inset->addWidget(barHolder);
    auto* bars = new QStackedLayout(barHolder);
    topBar_ = new QWidget;
    settingsBar_ = new QWidget;
    bars->addWidget(topBar_);
    bars->addWidget(settingsBar_);

    // The top bar: the four top pages, then How it works and Settings at the bottom.
    {
        auto* column = new QVBoxLayout(topBar_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        // A 20-point spacer and the stack's spacing: the rows start 50 below the
        // window's top, clear of the title-bar area.
        column->addSpacing(20 + 14);
        auto* rows = new Stack(Qt::Vertical, 2);
        for (Top t : WindowPage::allTops) {
            auto* r = new SidebarRow(QString::fromStdString(WindowPage::title(t)), WindowPage::icon(t),
                                     [this, t] { select(WindowPage::top(t)); });
            topRows_[t] = r;
            WindowParts::add(r, rows);
        }
        column->addWidget(rows);
        column->addStretch(1);
        auto* bottom = new Stack(Qt::Vertical, 2);
        howRow_ = new SidebarRow(WindowPage::howItWorksTitle, WindowPage::howItWorksIcon,
                                 [this] { select(WindowPage::howItWorks()); });
        settingsRow_ = new SidebarRow("Settings", "rl-gear", [this] { select(WindowPage::settings(nav_.lastSection)); });
        WindowParts::add(howRow_, bottom);
        WindowParts::add(settingsRow_, bottom);
        column->addWidget(bottom);
    }
    // The settings bar: back to the last top page, then the sections.
    {
        auto* column = new QVBoxLayout(settingsBar_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        column->addSpacing(20 + 14);
        settingsBack_ = new BackRow("Settings", false, [this] { select(nav_.lastTop); });
        column->addWidget(settingsBack_);
        auto* rows = new Stack(Qt::Vertical, 2);
        for (SettingsSection s : SettingsSections::allCases) {
            auto* r = new SidebarRow(QString::fromStdString(SettingsSections::title(s)), SettingsSections::icon(s),
                                     [this, s] { select(WindowPage::settings(s)); });
            sectionRows_[s] = r;
            WindowParts::add(r, rows);
        }
        column->addWidget(rows);
        column->addStretch(1);
    }

    // The header: the page's title, or on a capture the way back to Captures.
    header_ = new QWidget(main_);
    paneTitle_ = new Label({}, header_);
    paneTitle_->setLabelFont(TextStyles::font(TextStyle::heading));
    paneTitle_->setColor(Qt::white);
    paneBack_ = new BackRow("Captures", true, [this] { select(WindowPage::top(Top::captures)); });
    paneBack_->setParent(main_);

    place(captures_->view(), true);
    place(agents_->view(), false);
    place(dictionary_->view(), true);
    place(shape_->view(), false);
    place(howItWorks_->view(), true);
    place(settings_->view(), false);
    offerStrip_ = new OfferStrip(main_);
    offerStrip_->onChanged = [this] { layoutPane(); };
    static_cast<Pane*>(main_)->onResize = [this] { layoutPane(); };

    content->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(content, &QWidget::customContextMenuRequested, content, [this, content](const QPoint& at) {
        if (!contextMenu_) return;
        if (QMenu* menu = contextMenu_()) menu->popup(content->mapToGlobal(at));
    });

    select(nav_.page);
}

void LumraWindow::place(QWidget* view, bool scrolls) {
    view->setParent(main_);
    placed_.emplace_back(view, scrolls);
    layoutPane();
}

void LumraWindow::layoutPane() {
    if (!main_) return;
    const int inset = Look::paneInset, w = main_->width(), h = main_->height();
    header_->setGeometry(inset, 16, std::max(0, w - 2 * inset), 20);
    paneTitle_->setGeometry(0, 0, header_->width(), 20);
    const QSize back = paneBack_->sizeHint();
    paneBack_->setGeometry(inset - BackRow::chevronInset, 16 + (20 - back.height()) / 2, back.width(), back.height());
    const int top = 16 + 20 + 14;
    // A pending offer's strip takes the pane's foot; the page ends above it.
    const int foot = offerStrip_ && offerStrip_->holdsOffer() ? OfferStrip::stripHeight : 0;
    if (offerStrip_) offerStrip_->setGeometry(0, h - OfferStrip::stripHeight, w, OfferStrip::stripHeight);
    for (auto& [view, scrolls] : placed_) {
        if (!view) continue;
        const int right = scrolls ? w : w - inset;
        view->setGeometry(inset, top, std::max(0, right - inset), std::max(0, h - top - foot));
    }
}

void LumraWindow::select(const WindowPage& page) {
    buildPages();
    PaletteMenu::closeCurrent();
    if (ConfirmOverlay* overlay = ConfirmOverlay::showing(window_->content())) overlay->dismiss();

    // A page going away with the focus in it would hand the focus down the
    // chain to a sidebar row (and its ring): the window holds it meanwhile, and
    // the page keeps where its focus was for when it comes back.
    if (!(page == nav_.page))
        if (QWidget* focus = window_->focusWidget())
            for (auto& [view, scrolls] : placed_)
                if (view == focus || view->isAncestorOf(focus)) {
                    pageFocus_[view] = focus;
                    window_->setFocus(Qt::OtherFocusReason);
                }

    std::optional<std::filesystem::path> shown;
    if (capture_) shown = capture_->folder();
    const auto step = Navigation::select(nav_, page, isVisible(), shown);
    nav_ = step.state;
    const auto& fx = step.effects;
    if (fx.settingsLeave) settings_->leave();
    if (fx.settingsSelect) settings_->select(*fx.settingsSelect);
    if (fx.howItWorksRebuild) howItWorks_->rebuild();

    switch (fx.capture) {
    case Navigation::CaptureChange::none:
    case Navigation::CaptureChange::keep: break;
    case Navigation::CaptureChange::remove:
    case Navigation::CaptureChange::replace:
        if (capture_) {
            QWidget* old = capture_->view();
            std::erase_if(placed_, [old](const auto& p) { return p.first == old; });
            pageFocus_.erase(old);
            old->hide();
            old->setParent(nullptr);
            capture_.reset();
        }
        if (fx.capture == Navigation::CaptureChange::replace) {
            if (makers_.capture) capture_ = makers_.capture(page.folder);
            if (!capture_) capture_ = StandInPages::capture(page.folder);
            std::weak_ptr<bool> alive = alive_;
            capture_->onDeleted = [this, alive](const std::filesystem::path& folder) {
                if (alive.expired()) return;
                captures_->remove(folder);
                select(WindowPage::top(Top::captures));
            };
            place(capture_->view(), true);
        }
        break;
    }

    const auto looks = Navigation::looks(page);
    paneTitle_->setText(QString::fromStdString(page.title()));
    paneTitle_->setVisible(looks.titleShown);
    paneBack_->setVisible(looks.backShown);
    topBar_->setVisible(!looks.settingsBar);
    settingsBar_->setVisible(looks.settingsBar);
    if (auto* bars = qobject_cast<QStackedLayout*>(topBar_->parentWidget()->layout()))
        bars->setCurrentWidget(looks.settingsBar ? settingsBar_ : topBar_);
    for (auto& [t, r] : topRows_) r->setSelected(looks.selectedTop == t);
    howRow_->setSelected(looks.howSelected);
    settingsRow_->setSelected(false);
    for (auto& [s, r] : sectionRows_) r->setSelected(looks.selectedSection == s);

    captures_->view()->setVisible(page.isTop(Top::captures));
    agents_->view()->setVisible(page.isTop(Top::agents));
    dictionary_->view()->setVisible(page.isTop(Top::dictionary));
    shape_->view()->setVisible(page.isTop(Top::shape));
    howItWorks_->view()->setVisible(page.kind == WindowPage::Kind::howItWorks);
    settings_->view()->setVisible(page.isSettings());
    if (capture_) capture_->view()->setVisible(true);
    layoutPane();
    if (QWidget* focus = window_->focusWidget(); !focus || focus == window_.get())
        for (auto& [view, scrolls] : placed_) {
            auto it = pageFocus_.find(view);
            if (!view->isVisible() || it == pageFocus_.end()) continue;
            QWidget* back = it->second;
            if (back && back->isVisible() && back->isEnabled() && back->window() == window_.get())
                back->setFocus(Qt::OtherFocusReason);
            break;
        }

    if (fx.agentsRebuild) agents_->rebuild();
    if (fx.shapeOpened) shape_->opened();
    agents_->watch(fx.watchAgents);
    captures_->watch(fx.watchCaptures);
    dictionary_->watch(fx.watchDictionary);
    updateMenu();
}

void LumraWindow::watchPages(bool visible) {
    agents_->watch(visible && nav_.page.isTop(Top::agents));
    captures_->watch(visible && nav_.page.isTop(Top::captures));
    dictionary_->watch(visible && nav_.page.isTop(Top::dictionary));
}

// Showing and hiding.

void LumraWindow::open(const std::string& reason) {
    if (welcomeFirst && welcomeFirst(reason)) return;
    buildPages();
    const bool up = window_->isVisible();
    const WindowPage target = Navigation::openPage(nav_, up);
    if (!up || !(target == nav_.page)) select(target);
    present();
}

void LumraWindow::open(const WindowPage& page, const std::string& reason) {
    if (welcomeFirst && welcomeFirst(reason)) return;
    select(page);
    present();
}

void LumraWindow::openShortcuts() {
    select(WindowPage::settings(SettingsSection::shortcuts));
    present();
}

void LumraWindow::present() {
    buildPages();
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!appActive)
        if (auto active = DesktopWindows::activeWindow(); active && !DesktopWindows::isOwn(*active)) previousApp_ = active;
    settings_->refresh();
    shape_->refresh();
    hideWhenOut_ = false;
    const bool wasHidden = !window_->isVisible();
    if (wasHidden) {
        std::vector<FramePlacement::Screen> screens;
        const double bottom = primaryBottom();
        std::optional<std::size_t> mainIndex;
        const auto list = QGuiApplication::screens();
        for (int i = 0; i < list.size(); ++i) {
            screens.push_back({FramePlacement::toStored(rectOf(list[i]->geometry()), bottom),
                               FramePlacement::toStored(rectOf(list[i]->availableGeometry()), bottom)});
            if (list[i] == QGuiApplication::primaryScreen()) mainIndex = std::size_t(i);
        }
        const QPoint pointer = QCursor::pos();
        const FramePlacement::Point mouse{double(pointer.x()), bottom - double(pointer.y())};
        const auto placed = FramePlacement::place(Settings::settingsFrame(), screens, mouse, mainIndex,
                                                  Look::size.width(), Look::size.height());
        const auto desktop = FramePlacement::fromStored(placed, bottom);
        window_->setGeometry(int(std::lround(desktop.x)), int(std::lround(desktop.y)), int(std::lround(desktop.width)),
                             int(std::lround(desktop.height)));
        removeEsc();
        installEsc();
    }
    if (window_->isMinimized()) window_->showNormal();
    if (!appActive && !window_->isFullScreen()) floatAbove();
    if (window_->isFullScreen())
        window_->showFullScreen();
    else if (!window_->isVisible() || window_->isMinimized())
        window_->showNormal();
    window_->raise();
    window_->activateWindow();
    if (floating_) {
        DesktopWindows::setAbove(window_.get(), true);
        // The window manager may still be taking the window on; say it again then.
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(250, window_.get(), [this, alive] {
            if (!alive.expired() && floating_ && window_->isVisible()) DesktopWindows::setAbove(window_.get(), true);
        });
    }
    const bool nowActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    Log::write(std::string("window: open (active ") + (nowActive ? "true" : "false") + ")");
    if (wasHidden) window_->setFocus(Qt::OtherFocusReason);
    watchPages(true);
    updateMenu();
}

void LumraWindow::hide() {
    if (!window_->isVisible()) return;
    buildPages();
    if (!window_->isFullScreen() && !fullScreenMoving_) {
        if (ConfirmOverlay* overlay = ConfirmOverlay::showing(window_->content())) overlay->dismiss();
        agents_->watch(false);
        captures_->watch(false);
        dictionary_->watch(false);
        captures_->clearSearch();
        PaletteMenu::closeCurrent();
        settings_->leave();
        removeEsc();
        unfloat();
        window_->hide();
        handBackFocus();
        updateMenu();
        return;
    }
    hideWhenOut_ = true;
    if (window_->isFullScreen() && !fullScreenMoving_) window_->toggleFullScreen();
}

void LumraWindow::handBackFocus() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive && window_->isVisible()) return;
    // Another window of the app that can take focus keeps it in the app.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window_.get() || !top->isVisible() || top->isMinimized()) continue;
        const auto flags = top->windowFlags();
        if (flags & Qt::WindowDoesNotAcceptFocus) continue;
        const auto type = flags & Qt::WindowType_Mask;
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool || type == Qt::SplashScreen) continue;
        if (flags & Qt::WindowStaysOnTopHint) continue;  // above the normal windows' levels
        return;
    }
    if (previousApp_ && DesktopWindows::exists(*previousApp_)) {
        DesktopWindows::activate(*previousApp_);
        return;
    }
    // Nothing to go back to: the window manager picks the next window.
}

void LumraWindow::lumraBecameActive() {
    if (!window_->isVisible()) return;
    unfloat();
    if (!window_->isActiveWindow()) {
        window_->raise();
        window_->activateWindow();
    }
}

void LumraWindow::appStateChanged(bool active) {
    if (active) {
        lumraBecameActive();
        return;
    }
    // Another app became active: remember it for the hand-back.
    QTimer::singleShot(50, window_.get(), [this] {
        if (auto w = DesktopWindows::activeWindow(); w && !DesktopWindows::isOwn(*w)) previousApp_ = w;
    });
}

void LumraWindow::floatAbove() {
    floating_ = true;
    if (!floatWatch_) {
        // The desktop sends no event for a click in another app; while floating,
        // the pointer's buttons are looked at instead (only while floating).
        floatWatch_ = new QTimer(window_.get());
        floatWatch_->setInterval(60);
        QObject::connect(floatWatch_, &QTimer::timeout, window_.get(), [this] {
            if (DesktopWindows::clickOutside(window_.get())) unfloat();
        });
        floatWatch_->start();
    }
}

void LumraWindow::unfloat() {
    if (floatWatch_) {
        floatWatch_->stop();
        floatWatch_->deleteLater();
        floatWatch_ = nullptr;
    }
    if (floating_ && window_->isVisible()) DesktopWindows::setAbove(window_.get(), false);
    floating_ = false;
}

void LumraWindow::installEsc() { escMonitor_ = std::make_unique<KeyMonitor>(this); }
void LumraWindow::removeEsc() { escMonitor_.reset(); }

bool LumraWindow::monitorKey(QKeyEvent& event, QObject* receiver) {
    buildPages();
    auto* widget = qobject_cast<QWidget*>(receiver);
    const bool mine = widget && widget->window() == window_.get();
    const KeyStroke key = KeyFocus::stroke(event);
    ConfirmOverlay* overlay = ConfirmOverlay::showing(window_->content());
    switch (Navigation::route(key, nav_.page, mine, mine && settings_->ownsKey(key), overlay != nullptr)) {
    case Navigation::KeyRoute::pass: return false;
    case Navigation::KeyRoute::overlay: return overlay->take(event);
    case Navigation::KeyRoute::esc:
        if (!pageTakesEsc()) hide();
        return true;
    case Navigation::KeyRoute::typeToSearch: return captures_->typeToSearch(key);
    }
    return false;
}

bool LumraWindow::pageTakesEsc() {
    switch (Navigation::escTaker(nav_.page)) {
    case Navigation::EscTaker::stepBack: select(WindowPage::top(Top::captures)); return true;
    case Navigation::EscTaker::settings: return settings_->takeEsc();
    case Navigation::EscTaker::dictionary: return dictionary_->takeEsc();
    case Navigation::EscTaker::captures: return captures_->takeEsc();
    case Navigation::EscTaker::nobody: return false;
    }
    return false;
}

// A settings page not made yet has no sound check to end.
void LumraWindow::yieldMicrophone() {
    if (settings_) settings_->yieldMicrophone();
}

void LumraWindow::tell(const std::string& note) {
    Log::write("window: " + note);
    settings().tell(note);
}

void LumraWindow::setContextMenu(std::function<QMenu*()> menu) { contextMenu_ = std::move(menu); }

// The remembered frame.

void LumraWindow::frameChanged() {
    if (!window_->isVisible() || window_->isFullScreen() || fullScreenMoving_) return;
    // A drag or resize sends many changes; the frame is stored once it settles.
    frameSettle_->start();
}

void LumraWindow::storeFrame() {
    if (!window_->isVisible() || window_->isFullScreen() || window_->isMinimized() || fullScreenMoving_) return;
    Settings::setSettingsFrame(FramePlacement::toStored(rectOf(window_->geometry()), primaryBottom()));
}

void LumraWindow::fullScreen(bool entering, bool done) {
    if (entering && !done) {
        unfloat();
        fullScreenMoving_ = true;
        if (window_->isVisible() && !window_->isFullScreen()) beforeFullScreen_ = window_->geometry();
        return;
    }
    if (entering && done) {
        fullScreenMoving_ = false;
        if (hideWhenOut_) window_->toggleFullScreen();
        return;
    }
    if (!entering && !done) {
        fullScreenMoving_ = true;
        return;
    }
    fullScreenMoving_ = false;
    // The window manager gives the frame back a moment later (a move and a
    // resize that store it once they settle); the full-screen frame is never
    // the one to remember. Hiding at once, the frame from before is.
    if (hideWhenOut_) {
        hideWhenOut_ = false;
        if (beforeFullScreen_)
            Settings::setSettingsFrame(FramePlacement::toStored(rectOf(*beforeFullScreen_), primaryBottom()));
        // The state change can arrive inside showNormal(), which shows the
        // window once it returns: hide on the next turn of the loop instead.
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, window_.get(), [this, alive] {
            if (!alive.expired()) hide();
        });
    }
}

// The menus.

bool LumraWindow::menuEnabled(Navigation::MenuCommand command) const {
    // Pages not made yet: the window was never shown, where nothing searches.
    return Navigation::enabled(command, nav_.page, isVisible(), ConfirmOverlay::showing(window_->content()) != nullptr,
                               captures_ && captures_->canSearch());
}

void LumraWindow::updateMenu() {
    for (auto& [command, action] : menuActions_) action->setEnabled(menuEnabled(command));
}

void LumraWindow::settingsTapped() {
    if (ConfirmOverlay::showing(window_->content())) return;
    const bool visible = isVisible();
    if (!visible && welcomeFirst && welcomeFirst("settings")) return;
    select(WindowPage::settings(nav_.lastSection));
    if (!visible) present();
}

void LumraWindow::addWordTapped() {
    if (menuEnabled(Navigation::MenuCommand::addWord)) dictionary().startAdding();
}

void LumraWindow::findTapped() {
    if (isVisible() && nav_.page.isTop(Top::captures)) captures().focusSearch();
}

void LumraWindow::quitTapped() {
    if (onQuit) onQuit();
}

void LumraWindow::installMainMenu() {
    if (appMenu_) return;
    QWidget* w = window_.get();
    appMenu_ = new QMenu("Lumra", w);
    editMenu_ = new QMenu("Edit", w);
    MenuLook::apply(appMenu_);
    MenuLook::apply(editMenu_);
    auto add = [w](QMenu* menu, const QString& title, const QKeySequence& keys, std::function<void()> run) {
        QAction* action = menu->addAction(title);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, w, [run] { run(); });
        w->addAction(action);
        return action;
    };
    // What the focused view does with an edit command, as a first responder would.
    auto toFocus = [](const char* method) {
        return [method] {
            if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, method);
        };
    };
    menuActions_[Navigation::MenuCommand::settings] =
        add(appMenu_, "Settings…", QKeySequence("Ctrl+,"), [this] { settingsTapped(); });
    appMenu_->addSeparator();
    menuActions_[Navigation::MenuCommand::addWord] =
        add(appMenu_, "Add word", QKeySequence("Ctrl+N"), [this] { addWordTapped(); });
    add(appMenu_, "Close window", QKeySequence("Ctrl+W"), [this] { hide(); });
    add(appMenu_, "Minimize", QKeySequence("Ctrl+M"), [this] { window_->showMinimized(); });
    add(appMenu_, "Enter Full Screen", QKeySequence("Ctrl+Meta+F"), [this] { window_->toggleFullScreen(); });
    appMenu_->addSeparator();
    add(appMenu_, "Quit Lumra", QKeySequence("Ctrl+Q"), [this] { quitTapped(); });

    // The edit commands stay with the focused text field's own keys; the items
    // only name them and reach the field when chosen.
    auto edit = [&](const QString& title, const QKeySequence& keys, const char* method) {
        QAction* action = editMenu_->addAction(title);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);  // never steals the field's keys
        QObject::connect(action, &QAction::triggered, w, toFocus(method));
    };
    edit("Undo", QKeySequence("Ctrl+Z"), "undo");
    edit("Redo", QKeySequence("Ctrl+Shift+Z"), "redo");
    editMenu_->addSeparator();
    edit("Cut", QKeySequence("Ctrl+X"), "cut");
    edit("Copy", QKeySequence("Ctrl+C"), "copy");
    edit("Paste", QKeySequence("Ctrl+V"), "paste");
    edit("Select all", QKeySequence("Ctrl+A"), "selectAll");
    editMenu_->addSeparator();
    menuActions_[Navigation::MenuCommand::find] =
        add(editMenu_, "Find", QKeySequence("Ctrl+F"), [this] { findTapped(); });
    updateMenu();
}

}  // namespace lumra
