#pragma once
// What the main window shows: one of the four top pages, one capture, one
// settings section, or the how-it-works page.

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

// The settings panel's sections, in sidebar order.
enum class SettingsSection { general, voice, drawing, shortcuts, permissions, about };

struct SettingsSections {
    static constexpr std::array<SettingsSection, 6> allCases{SettingsSection::general, SettingsSection::voice,
                                                             SettingsSection::drawing, SettingsSection::shortcuts,
                                                             SettingsSection::permissions, SettingsSection::about};
    static std::string title(SettingsSection section);  // "General", …
    static std::string icon(SettingsSection section);   // "rl-toggle-right", …
};

struct WindowPage {
    enum class Top { captures, agents, dictionary, shape };
    static constexpr std::array<Top, 4> allTops{Top::captures, Top::agents, Top::dictionary, Top::shape};
    static std::string title(Top top);  // "Captures", "Agents", "Dictionary", "Shape"
    static std::string icon(Top top);   // "rl-mic", "rl-robot", "rl-book-open", "rl-magic-wand"
    static constexpr const char* howItWorksTitle = "How it works";
    static constexpr const char* howItWorksIcon = "rl-question-circle";

    enum class Kind { top, capture, settings, howItWorks };

    static WindowPage top(Top top) { return {Kind::top, top, {}, SettingsSection::general}; }
    static WindowPage capture(std::filesystem::path folder) {
        return {Kind::capture, Top::captures, std::move(folder), SettingsSection::general};
    }
    static WindowPage settings(SettingsSection section) { return {Kind::settings, Top::captures, {}, section}; }
    static WindowPage howItWorks() { return {Kind::howItWorks, Top::captures, {}, SettingsSection::general}; }

    Kind kind = Kind::top;
    Top topPage = Top::captures;        // for top pages
    std::filesystem::path folder;       // for capture pages
    SettingsSection section = SettingsSection::general;  // for settings pages

    // The pane's title: the top page's, "Captures" for a capture, the section's,
    // "How it works".
    std::string title() const;
    // The top page a page belongs under: its own, Captures for a capture, none else.
    std::optional<Top> top() const;
    bool isSettings() const { return kind == Kind::settings; }
    bool isCapture() const { return kind == Kind::capture; }
    bool isTop(Top t) const { return kind == Kind::top && topPage == t; }

    // Same case and equal payload; other fields do not count.
    bool operator==(const WindowPage& other) const;
};

std::string describe(const WindowPage& page);  // for logs and test messages

}  // namespace lumra
