#include "app/startup/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/startup/Library.h"
#include "app/startup/Log.h"
#include "platform/store/Defaults.h"

using nlohmann::json;

namespace lumra {

namespace {

Defaults& d() { return Defaults::standard(); }

std::optional<std::string> storedText(const char* key) {
    auto v = d().object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void setOptional(const char* key, const std::optional<std::string>& value) {
    if (value)
        d().set(key, *value);
    else
        d().remove(key);
}

template <typename T>
T clampTo(long long v, T lo, T hi) {
    return T(std::clamp<long long>(v, lo, hi));
}

std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// A whole piece as a finite number: no blanks around it, nothing after it.
std::optional<double> number(const std::string& piece) {
    if (piece.empty() || std::isspace((unsigned char)piece.front())) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(piece.c_str(), &end);
    if (end != piece.c_str() + piece.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::vector<double> numbers(const std::optional<std::string>& text) {
    std::vector<double> out;
    if (!text) return out;
    for (auto& p : pieces(*text))
        if (auto v = number(p)) out.push_back(*v);
    return out;
}

std::mutex missingMicLock;
std::optional<std::string> lastMissingMicUID;
Settings::DeviceLookup deviceLookup;

constexpr std::string_view holdKeys[] = {"fn", "option", "command", "shortcut", "off"};
constexpr std::string_view drawKeys[] = {"control", "option", "command", "shift"};
constexpr std::string_view shapeModels[] = {"none", "cloud", "local"};

template <std::size_t N>
bool among(std::string_view v, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

}  // namespace

// Pen colours -----------------------------------------------------------------

std::string_view Settings::rawValue(PenColor color) {
    switch (color) {
    case PenColor::red: return "red";
    case PenColor::green: return "green";
    case PenColor::yellow: return "yellow";
    case PenColor::white: return "white";
    case PenColor::blue: break;
    }
    return "blue";
}

std::optional<Settings::PenColor> Settings::penColorFromRaw(std::string_view raw) {
    for (auto c : penColorCases)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

Theme::Color Settings::color(PenColor color) {
    switch (color) {
    case PenColor::red: return Theme::red();
    case PenColor::green: return Theme::green();
    case PenColor::yellow: return Theme::Color::srgb(1.0, 0.839, 0.039);
    case PenColor::white: return Theme::Color::white(1, 1);
    case PenColor::blue: break;
    }
    return Theme::blue();
}

const std::array<Theme::Color, 5>& Settings::penColors() {
    static const std::array<Theme::Color, 5> colors = [] {
        std::array<Theme::Color, 5> out;
        for (std::size_t i = 0; i < penColorCases.size(); ++i) out[i] = color(penColorCases[i]);
        return out;
    }();
    return colors;
}

// Key combos ------------------------------------------------------------------

std::string Settings::Combo::stored() const { return fmt::format("{},{}", keyCode, modifiers); }

std::optional<Settings::Combo> Settings::Combo::fromStored(std::string_view text) {
    std::vector<std::uint32_t> found;
    for (auto& p : pieces(text)) {
        if (p.size() > 10 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        unsigned long long v = std::strtoull(p.c_str(), nullptr, 10);
        if (v > 0xffffffffull) continue;
        found.push_back(std::uint32_t(v));
    }
    if (found.size() != 2) return std::nullopt;
    return Combo{found[0], found[1]};
}

std::string_view Settings::storageKey(ShortcutName name) {
    switch (name) {
    case ShortcutName::hold: return "shortcut.hold";
    case ShortcutName::undo: return "shortcut.undo";
    case ShortcutName::clear: return "shortcut.clear";
    case ShortcutName::dictate: break;
    }
    return "shortcut.dictate";
}

Settings::Combo Settings::defaultCombo(ShortcutName name) {
    switch (name) {
    case ShortcutName::undo: return {6, 0};
    case ShortcutName::clear: return {8, 0};
    case ShortcutName::dictate:
    case ShortcutName::hold: break;
    }
    return {49, 768};
}

// Launch ----------------------------------------------------------------------

void Settings::registerDefaults() {
    if (!d().hasStored("fadeHold") && d().boolValue("persistDrawings")) d().set("fadeHold", 0.0);
    if (!d().hasStored("penColor") && d().hasStored("penColorIndex")) {
        auto row = clampTo<std::size_t>(d().integer("penColorIndex"), 0, 4);
        d().set("penColor", std::string(rawValue(penColorOldRow[row])));
    }
    for (auto key : {"canvasRect", "canvasVisible", "shortcut.canvas"})
        if (d().hasStored(key)) d().remove(key);
    d().registerDefaults({{"penWidthIndex", 1},
                          {"fadeHold", 3.0},
                          {"drawKey", std::string(drawKeys[0])},
                          {"shareUsage", true},
                          {"voiceCommands", true}});
    json shortcuts = json::object();
    for (auto s : shortcutCases) shortcuts[std::string(storageKey(s))] = defaultCombo(s).stored();
    d().registerDefaults(shortcuts);
}

// Accessors -------------------------------------------------------------------

Settings::PenColor Settings::penColorName() {
    auto text = storedText("penColor");
    return (text ? penColorFromRaw(*text) : std::nullopt).value_or(PenColor::blue);
}
void Settings::setPenColorName(PenColor color) { d().set("penColor", std::string(rawValue(color))); }

int Settings::penColorIndex() {
    auto c = penColorName();
    return int(std::find(penColorCases.begin(), penColorCases.end(), c) - penColorCases.begin());
}
void Settings::setPenColorIndex(long long index) { setPenColorName(penColorCases[clampTo<std::size_t>(index, 0, 4)]); }
Theme::Color Settings::penColor() { return penColors()[std::size_t(penColorIndex())]; }

int Settings::penWidthIndex() { return clampTo<int>(d().integer("penWidthIndex", 1), 0, 2); }
void Settings::setPenWidthIndex(long long index) { d().set("penWidthIndex", index); }
double Settings::penWidth() { return penWidths[std::size_t(penWidthIndex())]; }

double Settings::fadeHold() { return d().doubleValue("fadeHold", 3.0); }
void Settings::setFadeHold(double seconds) {
    if (std::isfinite(seconds)) d().set("fadeHold", seconds);
}

std::string Settings::drawKey() {
    auto text = storedText("drawKey");
    return text && among(*text, drawKeys) ? *text : std::string(drawKeys[0]);
}
void Settings::setDrawKey(std::string_view raw) { d().set("drawKey", std::string(raw)); }

bool Settings::shareUsage() { return d().boolValue("shareUsage", true); }
void Settings::setShareUsage(bool on) { d().set("shareUsage", on); }
bool Settings::voiceCommands() { return d().boolValue("voiceCommands", true); }
void Settings::setVoiceCommands(bool on) { d().set("voiceCommands", on); }

long long Settings::recordingsTotal() { return d().integer("recordingsTotal", 0); }
void Settings::setRecordingsTotal(long long total) { d().set("recordingsTotal", total); }
long long Settings::addRecording() {
    json after = d().update("recordingsTotal", [](const std::optional<json>& now) {
        long long n = now && now->is_number_integer() ? now->get<long long>() : 0;
        return json(n + 1);
    });
    return after.get<long long>();
}

std::optional<std::string> Settings::transcriptLocale() { return storedText("transcriptLocale"); }
void Settings::setTranscriptLocale(const std::optional<std::string>& locale) { setOptional("transcriptLocale", locale); }

std::string Settings::decimal(double value) {
    std::string s = fmt::format("{}", value);
    if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::optional<Settings::Rect> Settings::settingsFrame() {
    auto n = numbers(storedText("settingsFrame"));
    if (n.size() != 4) return std::nullopt;
    return Rect{n[0], n[1], n[2], n[3]};
}
void Settings::setSettingsFrame(const std::optional<Rect>& frame) {
    if (!frame) {
        d().remove("settingsFrame");
        return;
    }
    // Stored as the rectangle's minimum corner and its size, as rectangles are compared.
    double x = std::min(frame->x, frame->x + frame->width), y = std::min(frame->y, frame->y + frame->height);
    d().set("settingsFrame", decimal(x) + "," + decimal(y) + "," + decimal(std::fabs(frame->width)) + "," +
                                 decimal(std::fabs(frame->height)));
}

std::optional<Settings::Point> Settings::sphereOrigin() {
    auto n = numbers(storedText("sphereOrigin"));
    if (n.size() != 2) return std::nullopt;
    return Point{n[0], n[1]};
}
void Settings::setSphereOrigin(const std::optional<Point>& origin) {
    if (!origin) {
        d().remove("sphereOrigin");
        return;
    }
    d().set("sphereOrigin", decimal(origin->x) + "," + decimal(origin->y));
}

std::optional<std::string> Settings::micDeviceUID() {
    auto uid = storedText("micDeviceUID");
    if (!uid || uid->empty()) return std::nullopt;
    if (uid->rfind("CADefaultDeviceAggregate", 0) == 0) return std::nullopt;
    DeviceLookup lookup;
    {
        std::lock_guard guard(missingMicLock);
        lookup = deviceLookup;
    }
    bool attached = !lookup || lookup(*uid);
    std::lock_guard guard(missingMicLock);
    if (attached) {
        lastMissingMicUID.reset();
        return uid;
    }
    if (lastMissingMicUID != uid) {
        lastMissingMicUID = uid;
        Log::write("settings: chosen mic " + *uid + " is not attached — using the system default");
    }
    return std::nullopt;
}
void Settings::setMicDeviceUID(const std::optional<std::string>& uid) {
    {
        std::lock_guard guard(missingMicLock);
        lastMissingMicUID.reset();
    }
    setOptional("micDeviceUID", uid);
}
void Settings::setDeviceLookup(DeviceLookup lookup) {
    std::lock_guard guard(missingMicLock);
    deviceLookup = std::move(lookup);
    lastMissingMicUID.reset();
}

std::optional<std::string> Settings::holdKeyFromStored(std::string_view text) {
    if (text == "rightOption") return std::string("option");
    if (text == "rightCommand") return std::string("command");
    if (among(text, holdKeys)) return std::string(text);
    return std::nullopt;
}
bool Settings::canHold(std::string_view key) { return key == "fn" || key == "shortcut" || key == "off"; }
std::string Settings::holdDefault(std::string_view key) {
    if (key == "fn" || key == "off") return std::string(key);
    return "shortcut";
}

std::string Settings::holdKey() {
    auto text = storedText("holdKey");
    return (text ? holdKeyFromStored(*text) : std::nullopt).value_or("fn");
}
void Settings::setHoldKey(std::string_view raw) { d().set("holdKey", std::string(raw)); }

std::string Settings::holdToCapture() {
    if (auto text = storedText("holdToCapture"))
        if (auto key = holdKeyFromStored(*text); key && canHold(*key)) return *key;
    return holdDefault(holdKey());
}
void Settings::setHoldToCapture(std::string_view raw) { d().set("holdToCapture", std::string(raw)); }
bool Settings::holdToCaptureChosen() { return d().hasStored("holdToCapture"); }

long long Settings::heldAloneHintsShown() { return d().integer("heldAloneHintsShown", 0); }
void Settings::setHeldAloneHintsShown(long long count) { d().set("heldAloneHintsShown", count); }

Settings::Combo Settings::shortcut(ShortcutName name) {
    auto text = storedText(std::string(storageKey(name)).c_str());
    return (text ? Combo::fromStored(*text) : std::nullopt).value_or(defaultCombo(name));
}
void Settings::setShortcut(ShortcutName name, const Combo& combo) {
    d().set(std::string(storageKey(name)), combo.stored());
}
Settings::PenKeySet Settings::penKeys() {
    return {drawKey(), shortcut(ShortcutName::undo), shortcut(ShortcutName::clear)};
}

std::string Settings::saveDirPath() { return Library::path(storedText("saveDirPath")).string(); }
void Settings::setSaveDirPath(std::string_view path) { d().set("saveDirPath", std::string(path)); }
std::filesystem::path Settings::saveDirURL() { return Library::path(storedText("saveDirPath")); }

std::string Settings::shapeModel() {
    auto text = storedText("shapeModel");
    return text && among(*text, shapeModels) ? *text : std::string("none");
}
void Settings::setShapeModel(std::string_view raw) { d().set("shapeModel", std::string(raw)); }

bool Settings::shapeCloudWhileDownloading() { return d().boolValue("shapeCloudWhileDownloading", false); }
void Settings::setShapeCloudWhileDownloading(bool on) { d().set("shapeCloudWhileDownloading", on); }

namespace {
bool trueUnlessFalse(const char* key) {
    auto v = Defaults::standard().object(key);
    return !(v && v->is_boolean()) || v->get<bool>();
}
}  // namespace

bool Settings::shapeCleanup() { return trueUnlessFalse("shapeCleanup"); }
void Settings::setShapeCleanup(bool on) { d().set("shapeCleanup", on); }
bool Settings::shapeAdapt() { return trueUnlessFalse("shapeAdapt"); }
void Settings::setShapeAdapt(bool on) { d().set("shapeAdapt", on); }
bool Settings::shapeConcise() { return d().boolValue("shapeConcise", false); }
void Settings::setShapeConcise(bool on) { d().set("shapeConcise", on); }

bool Settings::onboardingDone() { return d().boolValue("onboardingDone", false); }
void Settings::setOnboardingDone(bool done) { d().set("onboardingDone", done); }
bool Settings::onboardingJudged() { return d().boolValue("onboardingJudged", false); }
void Settings::setOnboardingJudged(bool judged) { d().set("onboardingJudged", judged); }
std::optional<std::string> Settings::onboardingStep() { return storedText("onboardingStep"); }
void Settings::setOnboardingStep(const std::optional<std::string>& step) { setOptional("onboardingStep", step); }

KeepAudio::Setting Settings::keepAudio() {
    auto text = storedText("keepAudio");
    if (text == "forever") return KeepAudio::Setting::forever;
    if (text == "days30") return KeepAudio::Setting::days30;
    return KeepAudio::Setting::never;
}
void Settings::setKeepAudio(KeepAudio::Setting setting) {
    const char* raw = setting == KeepAudio::Setting::forever ? "forever"
                      : setting == KeepAudio::Setting::days30 ? "days30"
                                                              : "never";
    d().set("keepAudio", raw);
}

}  // namespace lumra
