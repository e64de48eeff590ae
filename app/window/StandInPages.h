#pragma once
// Pages that are not built yet: each shows an empty state saying so, and does
// nothing when driven.

#include <memory>

#include "app/window/WindowPageObjects.h"

namespace lumra {

struct StandInPages {
    static std::unique_ptr<SettingsPanelPage> settings();
    static std::unique_ptr<AgentsListPage> agents();
    static std::unique_ptr<CapturesListPage> captures();
    static std::unique_ptr<DictionaryWordsPage> dictionary();
    static std::unique_ptr<ShapingPage> shape();
    static std::unique_ptr<HowItWorksGuide> howItWorks();
    static std::unique_ptr<CaptureFolderPage> capture(const std::filesystem::path& folder);
};

}  // namespace lumra
