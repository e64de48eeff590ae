#include "app/window/rules/KeyCapRules.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace lumra {

KeyCapKey KeyCapKey::letter(const std::string& text) {
    std::string upper = text;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return {upper, std::nullopt};
}

KeyCapMetrics KeyCapRules::metrics(KeyCapSize size) {
    switch (size) {
    case KeyCapSize::large: return {36, 37, 8, 7.5, 36, 6};
    case KeyCapSize::row: return {28, 29, 7, 6.5, 28, 3};
    case KeyCapSize::small: return {20, 21, 5, 4.5, 20, 3};
    case KeyCapSize::title: return {44, 45, 9, 8.5, 44, 6};
    }
    return {28, 29, 7, 6.5, 28, 3};
}

std::string KeyCapRules::standardKeyName(std::uint32_t code) {
    static const std::map<std::uint32_t, std::string> names = {
        {0, "A"},   {1, "S"},   {2, "D"},   {3, "F"},   {4, "H"},   {5, "G"},   {6, "Z"},   {7, "X"},
        {8, "C"},   {9, "V"},   {11, "B"},  {12, "Q"},  {13, "W"},  {14, "E"},  {15, "R"},  {16, "Y"},
        {17, "T"},  {18, "1"},  {19, "2"},  {20, "3"},  {21, "4"},  {22, "6"},  {23, "5"},  {24, "="},
        {25, "9"},  {26, "7"},  {27, "-"},  {28, "8"},  {29, "0"},  {30, "]"},  {31, "O"},  {32, "U"},
        {33, "["},  {34, "I"},  {35, "P"},  {37, "L"},  {38, "J"},  {39, "'"},  {40, "K"},  {41, ";"},
        {42, "\\"}, {43, ","},  {44, "/"},  {45, "N"},  {46, "M"},  {47, "."},  {50, "`"},
        {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"}, {101, "F9"}, {103, "F11"},
        {109, "F10"}, {111, "F12"}, {118, "F4"}, {120, "F2"}, {122, "F1"},
        {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
        {115, "Home"}, {119, "End"}, {116, "Page Up"}, {121, "Page Down"}, {117, "Delete"},
    };
    auto it = names.find(code);
    return it == names.end() ? "?" : it->second;
}

std::vector<KeyCapKey> KeyCapRules::keysOf(const Settings::Combo& combo, const KeyName& keyName) {
    std::vector<KeyCapKey> keys;
    if (combo.modifiers & 0x200) keys.push_back(KeyCapKey::shift());
    if (combo.modifiers & 0x1000) keys.push_back(KeyCapKey::control());
    if (combo.modifiers & 0x800) keys.push_back(KeyCapKey::option());
    if (combo.modifiers & 0x100) keys.push_back(KeyCapKey::command());
    switch (combo.keyCode) {
    case 36: keys.push_back({"Return", std::nullopt}); break;
    case 48: keys.push_back({"Tab", std::nullopt}); break;
    case 49: keys.push_back(KeyCapKey::space()); break;
    case 51: keys.push_back({"Backspace", std::nullopt}); break;
    case 53: keys.push_back(KeyCapKey::esc()); break;
    default: keys.push_back({keyName ? keyName(combo.keyCode) : standardKeyName(combo.keyCode), std::nullopt});
    }
    return keys;
}

std::vector<std::string> KeyCapRules::words(const KeyCapKey& key, bool symbolOnly) {
    if (symbolOnly) return {key.symbol.value_or("")};
    if (key.symbol) return {*key.symbol, key.name};
    return {key.name};
}

namespace {
// One user-perceived character: a single code point here (names are ASCII words,
// letters or one symbol).
bool oneCharacter(const std::string& s) {
    if (s.empty()) return false;
    std::size_t points = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++points;
    return points == 1;
}
}  // namespace

double KeyCapRules::width(const KeyCapKey& key, KeyCapSize size, bool alone, const Fonts& fonts) {
    const bool only = symbolOnly(key, alone);
    switch (size) {
    case KeyCapSize::row:
    case KeyCapSize::small: {
        const bool row = size == KeyCapSize::row;
        const Measure& measure = row ? fonts.rowText : fonts.text;
        const double gap = row ? 4 : 3, margin = row ? 16 : 12, least = row ? 28 : 20;
        const auto w = words(key, only);
        double sum = 0;
        for (std::size_t i = 0; i < w.size(); ++i) sum += measure(w[i]) + (i ? gap : 0);
        return std::max(least, std::ceil(sum) + margin);
    }
    case KeyCapSize::large: {
        // The space bar is wide; every other cap fits its word.
        static const std::map<std::string, double> large = {{"Space", 120}};
        if (only || oneCharacter(key.name)) return 36;
        if (key.name == "Space" && !key.symbol && !alone) return 72;
        if (auto it = large.find(key.name); it != large.end()) return it->second;
        return std::max(36.0, std::ceil(fonts.text(key.name)) + 22);
    }
    case KeyCapSize::title: {
        static const std::map<std::string, double> title = {{"Space", 132}};
        if (only || oneCharacter(key.name)) return 44;
        if (key.name == "Space" && !key.symbol && !alone) return 88;
        if (auto it = title.find(key.name); it != title.end()) return it->second;
        return std::max(44.0, std::ceil(fonts.titleWord(key.name)) + 24);
    }
    }
    return 28;
}

std::vector<KeyCapKey> KeyCapRules::holdKeys(const std::string& holdKey, const Settings::Combo& recorded,
                                             const KeyName& keyName) {
    if (holdKey == "fn") return {KeyCapKey::fn()};
    if (holdKey == "option") return {KeyCapKey::option()};
    if (holdKey == "command") return {KeyCapKey::command()};
    if (holdKey == "shortcut") return keysOf(recorded, keyName);
    return {};
}

KeyCapKey KeyCapRules::drawKey(const std::string& drawKey) {
    if (drawKey == "option") return KeyCapKey::option();
    if (drawKey == "command") return KeyCapKey::command();
    if (drawKey == "shift") return KeyCapKey::shift();
    return KeyCapKey::control();
}

std::vector<KeyCapKey> KeyCapRules::penKey(long long code, const KeyName& keyName) {
    if (code < 0 || code > 0xFFFFFFFFLL) return {{"?", std::nullopt}};
    return keysOf({std::uint32_t(code), 0}, keyName);
}

std::vector<KeyCapKey> KeyCapRules::penUndoKeys(const std::string& draw, long long undo, const KeyName& keyName) {
    std::vector<KeyCapKey> keys{drawKey(draw)};
    auto rest = penKey(undo, keyName);
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

}  // namespace lumra
