#pragma once
// The app's settings: one typed accessor per key of the standard user
// defaults. Getters never fail: a missing, malformed or unknown stored value
// reads as the key's default. Setters write through at once; optional settings
// remove their key when set to none. Any thread.
//
// Choices whose types belong to other rooms (the start and hold keys, the draw
// modifier, the shaping engine) are read here in their normalised stored form
// (one of the listed texts) and turned into their own types by their owners.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/KeepAudio.h"
#include "app/startup/Theme.h"

namespace lumra {

struct Settings {
    // Pen colours, in menu order.
    enum class PenColor { blue, red, green, yellow, white };
    static constexpr std::array<PenColor, 5> penColorCases{PenColor::blue, PenColor::red, PenColor::green,
                                                           PenColor::yellow, PenColor::white};
    // The order of the earlier numeric colour setting (row 0 was red).
    static constexpr std::array<PenColor, 5> penColorOldRow{PenColor::red, PenColor::blue, PenColor::green,
                                                            PenColor::yellow, PenColor::white};
    static std::string_view rawValue(PenColor color);  // "blue", "red", "green", "yellow", "white"
    static std::optional<PenColor> penColorFromRaw(std::string_view raw);
    static Theme::Color color(PenColor color);
    static const std::array<Theme::Color, 5>& penColors();

    static constexpr std::array<double, 3> penWidths{3, 6, 10};  // points
    static constexpr std::array<double, 4> fadeHolds{1, 3, 6, 0};  // seconds; 0 = never fade

    // A key code and Carbon modifier mask ("49,768" is Space with Shift+Command).
    struct Combo {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        bool operator==(const Combo&) const = default;
        std::string stored() const;  // "keyCode,modifiers"
        // Exactly two decimal unsigned 32-bit numbers after dropping empty and
        // unparsable pieces between commas; else none.
        static std::optional<Combo> fromStored(std::string_view text);
    };
    enum class ShortcutName { dictate, hold, undo, clear };
    static constexpr std::array<ShortcutName, 4> shortcutCases{ShortcutName::dictate, ShortcutName::hold,
                                                               ShortcutName::undo, ShortcutName::clear};
    static std::string_view storageKey(ShortcutName name);  // "shortcut.dictate", …
    static Combo defaultCombo(ShortcutName name);           // 49/768, 49/768, 6/0, 8/0

    // The pen keys: the draw modifier (a drawKey text) and the undo and clear combos.
    struct PenKeySet {
        std::string modifier;
        Combo undo;
        Combo clear;
    };

    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };

    // Launch: migrations, obsolete keys, registered defaults. Before any reader.
    static void registerDefaults();

    // "penColor"
    static PenColor penColorName();
    static void setPenColorName(PenColor color);
    static int penColorIndex();
    static void setPenColorIndex(long long index);  // clamped to 0…4
    static Theme::Color penColor();

    // "penWidthIndex": read clamped to 0…2, stored unclamped.
    static int penWidthIndex();
    static void setPenWidthIndex(long long index);
    static double penWidth();

    // "fadeHold" (seconds; 0 = never)
    static double fadeHold();
    static void setFadeHold(double seconds);

    // "drawKey": "control", "option", "command" or "shift".
    static std::string drawKey();
    static void setDrawKey(std::string_view raw);

    static bool shareUsage();
    static void setShareUsage(bool on);
    static bool voiceCommands();
    static void setVoiceCommands(bool on);

    // "recordingsTotal": adding is one locked read-change-write of the store.
    static long long recordingsTotal();
    static void setRecordingsTotal(long long total);
    static long long addRecording();  // returns the new total

    static std::optional<std::string> transcriptLocale();
    static void setTranscriptLocale(const std::optional<std::string>& locale);

    static std::optional<Rect> settingsFrame();
    static void setSettingsFrame(const std::optional<Rect>& frame);
    static std::optional<Point> sphereOrigin();
    static void setSphereOrigin(const std::optional<Point>& origin);

    // "micDeviceUID": none for an aggregate default or a device not attached
    // (logged once per id). Attachment is asked of the lookup the app installs;
    // without one every id counts as attached.
    static std::optional<std::string> micDeviceUID();
    static void setMicDeviceUID(const std::optional<std::string>& uid);
    using DeviceLookup = std::function<bool(const std::string& uid)>;
    static void setDeviceLookup(DeviceLookup lookup);

    // "holdKey": "fn", "option", "command", "shortcut" or "off"; the older
    // "rightOption"/"rightCommand" read as option/command; anything else fn.
    static std::string holdKey();
    static void setHoldKey(std::string_view raw);
    // "holdToCapture": a stored key that can hold (fn, shortcut, off), else
    // the start key's hold default (fn → fn, off → off, others → shortcut).
    static std::string holdToCapture();
    static void setHoldToCapture(std::string_view raw);
    static bool holdToCaptureChosen();
    // The hold-key rules on stored texts, shared with the key room.
    static std::optional<std::string> holdKeyFromStored(std::string_view text);
    static bool canHold(std::string_view holdKey);
    static std::string holdDefault(std::string_view holdKey);

    static long long heldAloneHintsShown();
    static void setHeldAloneHintsShown(long long count);

    static Combo shortcut(ShortcutName name);
    static void setShortcut(ShortcutName name, const Combo& combo);
    static PenKeySet penKeys();

    // "saveDirPath": the library folder (never empty); set stores the text as given.
    static std::string saveDirPath();
    static void setSaveDirPath(std::string_view path);
    static std::filesystem::path saveDirURL();

    // "shapeModel": "none", "cloud" or "local"; anything else none.
    static std::string shapeModel();
    static void setShapeModel(std::string_view raw);
    static bool shapeCloudWhileDownloading();
    static void setShapeCloudWhileDownloading(bool on);
    static bool shapeCleanup();  // true unless a Boolean false is stored
    static void setShapeCleanup(bool on);
    static bool shapeAdapt();    // true unless a Boolean false is stored
    static void setShapeAdapt(bool on);
    static bool shapeConcise();
    static void setShapeConcise(bool on);

    static bool onboardingDone();
    static void setOnboardingDone(bool done);
    static bool onboardingJudged();
    static void setOnboardingJudged(bool judged);
    static std::optional<std::string> onboardingStep();
    static void setOnboardingStep(const std::optional<std::string>& step);

    // "keepAudio": missing or unknown reads as never.
    static KeepAudio::Setting keepAudio();
    static void setKeepAudio(KeepAudio::Setting setting);

    // The shortest decimal text that reads back as the same double; whole
    // numbers keep ".0" ("12.0", "0.1").
    static std::string decimal(double value);
};

}  // namespace lumra
