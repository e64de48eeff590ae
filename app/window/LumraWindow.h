#pragma once
// The app's main window: a sidebar with the four top pages, How it works and the
// settings sections, and a page area with a one-line header. It is opened from
// the status menu, a voice command, the orb or a reopen of the app; comes up in
// its remembered frame or centred under the pointer; floats above other windows
// while the app is not active; Esc hides it, and on hiding the keyboard focus
// goes back to the window the user came from. One per app, main thread.

#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/window/DesktopWindows.h"
#include "app/window/WindowPageObjects.h"
#include "app/window/rules/Navigation.h"

class QAction;
class QKeyEvent;
class QMenu;
class QTimer;
class QWidget;

namespace lumra {

class BackRow;
class Label;
class OfferStrip;
class ShellWindow;
class SidebarRow;
class UiTimer;

class LumraWindow {
public:
    // When the pages, the sidebar and the page area are made: with the window,
    // or later, by buildNext() a page at a time or at the window's first use
    // (opening it, choosing a page, reaching a page or a view), which makes
    // what is left at once.
    enum class Pages { now, later };

    // Pages come from the makers (WindowPageMakers::shared() by default); an unset
    // maker gives the stand-in page. A maker never reaches back into the window.
    explicit LumraWindow(WindowPageMakers makers = WindowPageMakers::shared(), Pages pages = Pages::now);
    ~LumraWindow();
    LumraWindow(const LumraWindow&) = delete;
    LumraWindow& operator=(const LumraWindow&) = delete;

    std::function<void()> onQuit, onOpenLibrary, onCheckUpdates, onSendFeedback;
    // Lets the welcome window take an open request over: true when it did.
    std::function<bool(const std::string& reason)> welcomeFirst;

    // Shows the window on a sensible page: Captures, unless it is up on Captures
    // or a capture. `reason` names the opener for the log.
    void open(const std::string& reason = "open lumra");
    void open(const WindowPage& page, const std::string& reason);
    void openShortcuts();
    void hide();
    void yieldMicrophone();
    // Tells the user, in the settings page, what went wrong with something they
    // asked of it (an open that nothing took).
    void tell(const std::string& note);
    // Builds the app menu and the Edit menu and gives the window their shortcuts
    // (this desktop has no global menu bar; the menus' keys work in the window).
    void installMainMenu();
    // The content view's context menu (the status menu's copy), made when asked.
    void setContextMenu(std::function<QMenu*()> menu);

    // Makes the next page not made yet or, once every page is, the sidebar
    // and the page area; false when all was made before.
    bool buildNext();
    // Makes whatever is not made yet.
    void buildPages();
    bool pagesBuilt() const { return built_; }

    ShellWindow* window() const { return window_.get(); }
    const WindowPage& page() const { return nav_.page; }
    const Navigation::State& navigation() const { return nav_; }
    bool isVisible() const;
    bool isFloating() const { return floating_; }

    // The views and pages, for tests and the pages that need them (made first
    // when they were not).
    SidebarRow* topRow(WindowPage::Top top) const { return ready().topRows_.at(top); }
    SidebarRow* sectionRow(SettingsSection section) const { return ready().sectionRows_.at(section); }
    SidebarRow* howRow() const { return ready().howRow_; }
    SidebarRow* settingsRow() const { return ready().settingsRow_; }
    BackRow* paneBack() const { return ready().paneBack_; }
    BackRow* settingsBack() const { return ready().settingsBack_; }
    Label* paneTitle() const { return ready().paneTitle_; }
    QWidget* topBar() const { return ready().topBar_; }
    QWidget* settingsBar() const { return ready().settingsBar_; }
    // The take's offer where no orb shows its bar; hidden while none is pending.
    OfferStrip* offerStrip() const { return ready().offerStrip_; }
    CaptureFolderPage* capturePage() const { return capture_.get(); }
    CapturesListPage& captures() const { return *ready().captures_; }
    SettingsPanelPage& settings() const { return *ready().settings_; }
    DictionaryWordsPage& dictionary() const { return *ready().dictionary_; }
    AgentsListPage& agents() const { return *ready().agents_; }
    HowItWorksGuide& howItWorks() const { return *ready().howItWorks_; }
    ShapingPage& shape() const { return *ready().shape_; }
    QMenu* appMenu() const { return appMenu_; }
    QMenu* editMenu() const { return editMenu_; }

    // The key monitor, for one key-down of the app: true when it was consumed.
    bool monitorKey(QKeyEvent& event, QObject* receiver);
    // Navigates as the sidebar would.
    void select(const WindowPage& page);
    // The menu's own actions.
    void settingsTapped();
    void addWordTapped();
    void findTapped();
    void quitTapped();
    bool menuEnabled(Navigation::MenuCommand command) const;

private:
    class KeyMonitor;
    // This window with everything made (the making is no change a user of
    // the window sees).
    const LumraWindow& ready() const {
        const_cast<LumraWindow*>(this)->buildPages();
        return *this;
    }
    void build();
    void place(QWidget* view, bool scrolls);
    void layoutPane();
    void present();
    void removeEsc();
    void installEsc();
    void floatAbove();
    void unfloat();
    void handBackFocus();
    bool pageTakesEsc();
    void frameChanged();
    void storeFrame();
    void appStateChanged(bool active);
    void lumraBecameActive();
    void fullScreen(bool entering, bool done);
    void updateMenu();
    void watchPages(bool visible);

    std::unique_ptr<ShellWindow> window_;
    WindowPageMakers makers_;
    std::unique_ptr<SettingsPanelPage> settings_;
    std::unique_ptr<AgentsListPage> agents_;
    std::unique_ptr<CapturesListPage> captures_;
    std::unique_ptr<DictionaryWordsPage> dictionary_;
    std::unique_ptr<ShapingPage> shape_;
    std::unique_ptr<HowItWorksGuide> howItWorks_;
    std::unique_ptr<CaptureFolderPage> capture_;
    Navigation::State nav_;
    QWidget* main_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* topBar_ = nullptr;
    QWidget* settingsBar_ = nullptr;
    std::map<WindowPage::Top, SidebarRow*> topRows_;
    std::map<SettingsSection, SidebarRow*> sectionRows_;
    SidebarRow* howRow_ = nullptr;
    SidebarRow* settingsRow_ = nullptr;
    Label* paneTitle_ = nullptr;
    OfferStrip* offerStrip_ = nullptr;
    BackRow* paneBack_ = nullptr;
    BackRow* settingsBack_ = nullptr;
    std::vector<std::pair<QWidget*, bool>> placed_;  // page views and whether they scroll
    std::map<QWidget*, QPointer<QWidget>> pageFocus_;  // where each page's focus was when it went
    std::unique_ptr<KeyMonitor> escMonitor_;
    std::optional<DesktopWindows::WindowId> previousApp_;
    QTimer* floatWatch_ = nullptr;
    UiTimer* frameSettle_ = nullptr;
    bool built_ = false;  // the sidebar and the page area are made (every page is)
    bool floating_ = false;
    bool fullScreenMoving_ = false;
    std::optional<QRect> beforeFullScreen_;  // the frame to go back to
    bool hideWhenOut_ = false;
    QMenu* appMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    std::map<Navigation::MenuCommand, QAction*> menuActions_;
    std::function<QMenu*()> contextMenu_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
