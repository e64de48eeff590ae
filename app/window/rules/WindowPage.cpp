#include "app/window/rules/WindowPage.h"

namespace lumra {

std::string SettingsSections::title(SettingsSection section) {
    switch (section) {
    case SettingsSection::general: return "General";
    case SettingsSection::voice: return "Voice";
    case SettingsSection::drawing: return "Drawing";
    case SettingsSection::shortcuts: return "Shortcuts";
    case SettingsSection::permissions: return "Permissions";
    case SettingsSection::about: return "About";
    }
    return {};
}

std::string SettingsSections::icon(SettingsSection section) {
    switch (section) {
    case SettingsSection::general: return "rl-toggle-right";
    case SettingsSection::voice: return "rl-mic";
    case SettingsSection::drawing: return "rl-pencil";
    case SettingsSection::shortcuts: return "rl-keyboard";
    case SettingsSection::permissions: return "rl-shield-check";
    case SettingsSection::about: return "rl-text-i-circle";
    }
    return {};
}

std::string WindowPage::title(Top top) {
    switch (top) {
    case Top::captures: return "Captures";
    case Top::agents: return "Agents";
    case Top::dictionary: return "Dictionary";
    case Top::shape: return "Shape";  // the shaping page's own title
    }
    return {};
}

std::string WindowPage::icon(Top top) {
    switch (top) {
    case Top::captures: return "rl-mic";
    case Top::agents: return "rl-robot";
    case Top::dictionary: return "rl-book-open";
    case Top::shape: return "rl-magic-wand";
    }
    return {};
}

std::string WindowPage::title() const {
    switch (kind) {
    case Kind::top: return title(topPage);
    case Kind::capture: return "Captures";
    case Kind::settings: return SettingsSections::title(section);
    case Kind::howItWorks: return howItWorksTitle;
    }
    return {};
}

std::optional<WindowPage::Top> WindowPage::top() const {
    if (kind == Kind::top) return topPage;
    if (kind == Kind::capture) return Top::captures;
    return std::nullopt;
}

bool WindowPage::operator==(const WindowPage& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::top: return topPage == other.topPage;
    case Kind::capture: return folder == other.folder;
    case Kind::settings: return section == other.section;
    case Kind::howItWorks: return true;
    }
    return false;
}

std::string describe(const WindowPage& page) {
    switch (page.kind) {
    case WindowPage::Kind::top: return "top(" + WindowPage::title(page.topPage) + ")";
    case WindowPage::Kind::capture: return "capture(" + page.folder.string() + ")";
    case WindowPage::Kind::settings: return "settings(" + SettingsSections::title(page.section) + ")";
    case WindowPage::Kind::howItWorks: return "howItWorks";
    }
    return {};
}

}  // namespace lumra
