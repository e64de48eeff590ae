#include "app/window/rules/WindowCommand.h"

namespace lumra {

WindowCommand WindowCommand::of(const std::string& command) {
    using Top = WindowPage::Top;
    auto at = [](WindowPage page) { return WindowCommand{Kind::openAt, page}; };
    if (command == "openLumra") return {Kind::open, {}};
    if (command == "openCaptures") return at(WindowPage::top(Top::captures));
    if (command == "openAgents") return at(WindowPage::top(Top::agents));
    if (command == "openDictionary") return at(WindowPage::top(Top::dictionary));
    if (command == "openShape") return at(WindowPage::top(Top::shape));
    if (command == "openSettings") return at(WindowPage::settings(SettingsSection::general));
    return {};
}

}  // namespace lumra
