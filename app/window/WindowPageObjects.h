#pragma once
// The page objects the main window hosts, as the window drives them. The pages
// room implements them; a page not built yet is stood in for by one that shows
// an empty state. Each page's view is placed in the window's page area.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/window/rules/KeyStroke.h"
#include "app/window/rules/WindowPage.h"

namespace lumra {

class WindowPageObject {
public:
    virtual ~WindowPageObject() = default;
    virtual QWidget* view() = 0;
};

class SettingsPanelPage : public WindowPageObject {
public:
    std::function<void()> onQuit, onOpenLibrary, onCheckUpdates, onOpenShape, onSendFeedback;
    // Shows the section and ends what the others had open.
    virtual void select(SettingsSection section) = 0;
    // Ends a shortcut recording, a sound check and text entry without saving.
    virtual void leave() = 0;
    virtual void refresh() = 0;
    // True while a shortcut is being recorded, or for the key the recorder just took.
    virtual bool ownsKey(const KeyStroke& key) = 0;
    // Used Esc itself (closed an open text entry).
    virtual bool takeEsc() = 0;
    virtual void yieldMicrophone() = 0;
    // Says in the page what went wrong with something the user asked of it
    // (an open that nothing took); empty clears it.
    virtual void tell(const std::string& note) { (void)note; }
};

class CapturesListPage : public WindowPageObject {
public:
    std::function<void(const std::filesystem::path& folder)> onOpen;
    virtual void watch(bool on) = 0;
    virtual bool takeEsc() = 0;
    // A letter or digit without Control, Option or Command starts a search with it.
    virtual bool typeToSearch(const KeyStroke& key) = 0;
    virtual void clearSearch() = 0;
    virtual void focusSearch() = 0;
    virtual bool canSearch() const = 0;
    virtual void remove(const std::filesystem::path& folder) = 0;
};

class CaptureFolderPage : public WindowPageObject {
public:
    std::function<void(const std::filesystem::path& folder)> onDeleted;
    virtual std::filesystem::path folder() const = 0;
};

class AgentsListPage : public WindowPageObject {
public:
    virtual void rebuild() = 0;
    virtual void watch(bool on) = 0;
};

class DictionaryWordsPage : public WindowPageObject {
public:
    virtual void watch(bool on) = 0;
    virtual bool takeEsc() = 0;
    virtual void startAdding() = 0;
};

class ShapingPage : public WindowPageObject {
public:
    virtual void opened() = 0;
    virtual void refresh() {}
};

class HowItWorksGuide : public WindowPageObject {
public:
    std::function<void()> onOpenSettings;
    virtual void rebuild() = 0;
};

// How the window makes its pages; an unset maker gives the stand-in page.
struct WindowPageMakers {
    std::function<std::unique_ptr<SettingsPanelPage>()> settings;
    std::function<std::unique_ptr<AgentsListPage>()> agents;
    std::function<std::unique_ptr<CapturesListPage>()> captures;
    std::function<std::unique_ptr<DictionaryWordsPage>()> dictionary;
    std::function<std::unique_ptr<ShapingPage>()> shape;
    std::function<std::unique_ptr<HowItWorksGuide>()> howItWorks;
    std::function<std::unique_ptr<CaptureFolderPage>(const std::filesystem::path& folder)> capture;

    // The makers the app registers (the pages room fills them at launch).
    static WindowPageMakers& shared();
};

}  // namespace lumra
