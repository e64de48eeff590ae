#include "app/window/StandInPages.h"

#include "app/window/EmptyState.h"
#include "app/window/PageView.h"

namespace lumra {

WindowPageMakers& WindowPageMakers::shared() {
    static WindowPageMakers makers;
    return makers;
}

namespace {

std::unique_ptr<PageView> emptyPage(const std::string& icon, const QString& title, const QString& text) {
    auto view = std::make_unique<PageView>();
    auto* empty = new EmptyState(icon, title, text, 320);
    empty->place(view.get());
    return view;
}

template <typename Base>
class StandIn : public Base {
public:
    StandIn(const std::string& icon, const QString& title, const QString& text)
        : view_(emptyPage(icon, title, text)) {}
    QWidget* view() override { return view_.get(); }

private:
    std::unique_ptr<PageView> view_;
};

class SettingsStandIn : public StandIn<SettingsPanelPage> {
public:
    using StandIn::StandIn;
    void select(SettingsSection) override {}
    void leave() override {}
    void refresh() override {}
    bool ownsKey(const KeyStroke&) override { return false; }
    bool takeEsc() override { return false; }
    void yieldMicrophone() override {}
};

class CapturesStandIn : public StandIn<CapturesListPage> {
public:
    using StandIn::StandIn;
    void watch(bool) override {}
    bool takeEsc() override { return false; }
    bool typeToSearch(const KeyStroke&) override { return false; }
    void clearSearch() override {}
    void focusSearch() override {}
    bool canSearch() const override { return false; }
    void remove(const std::filesystem::path&) override {}
};

class CaptureStandIn : public StandIn<CaptureFolderPage> {
public:
    CaptureStandIn(const std::filesystem::path& folder)
        : StandIn("rl-mic", "This capture",
                  QString::fromStdString(folder.filename().string()) + " cannot be shown here yet."),
          folder_(folder) {}
    std::filesystem::path folder() const override { return folder_; }

private:
    std::filesystem::path folder_;
};

class AgentsStandIn : public StandIn<AgentsListPage> {
public:
    using StandIn::StandIn;
    void rebuild() override {}
    void watch(bool) override {}
};

class DictionaryStandIn : public StandIn<DictionaryWordsPage> {
public:
    using StandIn::StandIn;
    void watch(bool) override {}
    bool takeEsc() override { return false; }
    void startAdding() override {}
};

class ShapeStandIn : public StandIn<ShapingPage> {
public:
    using StandIn::StandIn;
    void opened() override {}
};

class HowStandIn : public StandIn<HowItWorksGuide> {
public:
    using StandIn::StandIn;
    void rebuild() override {}
};

}  // namespace

std::unique_ptr<SettingsPanelPage> StandInPages::settings() {
    return std::make_unique<SettingsStandIn>("rl-gear", "Settings", "The settings are not available here yet.");
}
std::unique_ptr<AgentsListPage> StandInPages::agents() {
    return std::make_unique<AgentsStandIn>("rl-robot", "No agents", "Connected agents will be listed here.");
}
std::unique_ptr<CapturesListPage> StandInPages::captures() {
    return std::make_unique<CapturesStandIn>("rl-mic", "No captures",
                                             "Your captures will be listed here once you have made one.");
}
std::unique_ptr<DictionaryWordsPage> StandInPages::dictionary() {
    return std::make_unique<DictionaryStandIn>("rl-book-open", "No words",
                                               "Words you teach Lumra will be listed here.");
}
std::unique_ptr<ShapingPage> StandInPages::shape() {
    return std::make_unique<ShapeStandIn>("rl-magic-wand", "Shape", "Shaping is not available here yet.");
}
std::unique_ptr<HowItWorksGuide> StandInPages::howItWorks() {
    return std::make_unique<HowStandIn>("rl-question-circle", "How it works",
                                        "The guide to Lumra's keys will be shown here.");
}
std::unique_ptr<CaptureFolderPage> StandInPages::capture(const std::filesystem::path& folder) {
    return std::make_unique<CaptureStandIn>(folder);
}

}  // namespace lumra
