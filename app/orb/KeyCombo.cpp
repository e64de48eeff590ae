#include "app/orb/KeyCombo.h"

#include <mutex>

#include "app/orb/KeyTypes.h"

namespace lumra {

namespace {

std::mutex namerLock;
KeyCombo::LayoutNamer& namer() {
    static KeyCombo::LayoutNamer n;
    return n;
}

// Upper case for the layout's text: ASCII letters, and the Latin-1 and
// Latin Extended-A letters a keyboard layout gives for its base keys.
std::string upperCased(const std::string& text) {
    std::u32string wide;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        char32_t cp = c;
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += 1 + extra;
        if (cp >= 'a' && cp <= 'z') cp -= 32;
        else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 32;
        else if (cp >= 0x100 && cp <= 0x17F && (cp & 1) && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x17F)
            cp -= 1;
        wide.push_back(cp);
    }
    std::string out;
    for (char32_t cp : wide) {
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::string KeyCombo::stored() const { return combo().stored(); }

std::optional<KeyCombo> KeyCombo::fromStored(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto combo = Settings::Combo::fromStored(*text);
    if (!combo) return std::nullopt;
    return KeyCombo(*combo);
}

std::uint32_t KeyCombo::modifiersOf(std::uint64_t flags) {
    std::uint32_t out = 0;
    if (flags & KeyFlags::command) out |= cmdKey;
    if (flags & KeyFlags::shift) out |= shiftKey;
    if (flags & KeyFlags::option) out |= optionKey;
    if (flags & KeyFlags::control) out |= controlKey;
    return out;
}

std::uint64_t KeyCombo::flags() const {
    std::uint64_t out = 0;
    if (modifiers & cmdKey) out |= KeyFlags::command;
    if (modifiers & shiftKey) out |= KeyFlags::shift;
    if (modifiers & optionKey) out |= KeyFlags::option;
    if (modifiers & controlKey) out |= KeyFlags::control;
    return out;
}

const std::map<std::uint32_t, std::string>& KeyCombo::functionKeys() {
    static const std::map<std::uint32_t, std::string> table{
        {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},   {97, "F6"},   {98, "F7"},
        {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
        {113, "F15"}, {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"}};
    return table;
}

const std::map<std::uint32_t, std::string>& KeyCombo::specialKeys() {
    static const std::map<std::uint32_t, std::string> table{
        {36, "↩"}, {76, "⌤"},  {48, "⇥"},  {49, "Space"}, {51, "⌫"},  {117, "⌦"}, {53, "Esc"}, {71, "⌧"},
        {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"},    {115, "↖"}, {119, "↘"}, {116, "⇞"}, {121, "⇟"}};
    return table;
}

bool KeyCombo::isFunctionKey() const { return functionKeys().count(keyCode) > 0; }

std::string KeyCombo::display() const {
    std::string out;
    if (modifiers & controlKey) out += "⌃";
    if (modifiers & optionKey) out += "⌥";
    if (modifiers & shiftKey) out += "⇧";
    if (modifiers & cmdKey) out += "⌘";
    return out + keyName(keyCode);
}

std::string KeyCombo::keyName(std::uint64_t keyCode) {
    if (keyCode <= 0xFFFFFFFFu) {
        auto code = std::uint32_t(keyCode);
        if (auto it = functionKeys().find(code); it != functionKeys().end()) return it->second;
        if (auto it = specialKeys().find(code); it != specialKeys().end()) return it->second;
    }
    return layoutName(keyCode);
}

const std::map<std::uint32_t, std::string>& KeyCombo::namedKeys() {
    // The keys of the special table by the names a Linux keyboard's own
    // settings give them (71 sits where Num Lock is).
    static const std::map<std::uint32_t, std::string> table{
        {36, "Return"}, {76, "Enter"},  {48, "Tab"},      {49, "Space"},   {51, "Backspace"},  {117, "Delete"},
        {53, "Esc"},    {71, "Num Lock"}, {123, "Left"},  {124, "Right"},  {125, "Down"},      {126, "Up"},
        {115, "Home"},  {119, "End"},   {116, "Page Up"}, {121, "Page Down"}};
    return table;
}

std::string KeyCombo::keyText(std::uint64_t keyCode) {
    if (keyCode <= 0xFFFFFFFFu) {
        auto code = std::uint32_t(keyCode);
        if (auto it = functionKeys().find(code); it != functionKeys().end()) return it->second;
        if (auto it = namedKeys().find(code); it != namedKeys().end()) return it->second;
    }
    return layoutName(keyCode);
}

std::vector<std::string> KeyCombo::words() const {
    std::vector<std::string> out;
    if (modifiers & shiftKey) out.push_back("Shift");
    if (modifiers & controlKey) out.push_back("Ctrl");
    if (modifiers & optionKey) out.push_back("Alt");
    if (modifiers & cmdKey) out.push_back("Super");
    out.push_back(keyText(keyCode));
    return out;
}

std::string KeyCombo::text() const {
    std::string out;
    for (const auto& word : words()) out += (out.empty() ? "" : "+") + word;
    return out;
}

std::string KeyCombo::layoutName(std::uint64_t keyCode) {
    if (keyCode > 65535) return "?";
    LayoutNamer current;
    {
        std::lock_guard guard(namerLock);
        current = namer();
    }
    if (!current) return "?";
    auto text = current(std::uint32_t(keyCode));
    if (!text || text->empty()) return "?";
    return upperCased(*text);
}

void KeyCombo::setLayoutNamer(LayoutNamer n) {
    std::lock_guard guard(namerLock);
    namer() = std::move(n);
}

std::string_view Shortcuts::title(Shortcut s) {
    switch (s) {
        case Shortcut::dictate: return "Tap to capture";
        case Shortcut::hold: return "Hold to capture";
        case Shortcut::undo: return "Undo mark";
        case Shortcut::clear: return "Clear marks";
    }
    return "";
}

Settings::ShortcutName Shortcuts::settingsName(Shortcut s) {
    switch (s) {
        case Shortcut::dictate: return Settings::ShortcutName::dictate;
        case Shortcut::hold: return Settings::ShortcutName::hold;
        case Shortcut::undo: return Settings::ShortcutName::undo;
        case Shortcut::clear: return Settings::ShortcutName::clear;
    }
    return Settings::ShortcutName::dictate;
}

std::string_view Shortcuts::storageKey(Shortcut s) { return Settings::storageKey(settingsName(s)); }

KeyCombo Shortcuts::defaultCombo(Shortcut s) { return KeyCombo(Settings::defaultCombo(settingsName(s))); }

}  // namespace lumra
