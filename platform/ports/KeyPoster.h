#pragma once
// Posting the paste keystroke, and reading which modifiers are down, in the
// app's key space: modifier flags Command 0x100000 (Super), Shift 0x20000,
// Option 0x80000 (Alt), Control 0x40000, Fn 0x800000.

#include <cstdint>
#include <memory>
#include <string>

namespace lumra::desktop {

namespace modifier {
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t command = 0x100000;
constexpr std::uint64_t fn = 0x800000;
}  // namespace modifier

// The key an app pastes with: Control+V, Control+Shift+V (most terminals'
// clipboard paste), or Shift+Insert (the primary selection, where that is a
// terminal's only keyboard paste).
enum class PasteKey { controlV, controlShiftV, shiftInsert };

class KeyPoster {
public:
    virtual ~KeyPoster() = default;
    // The modifier flags of the keys down now.
    virtual std::uint64_t modifiersDown() = 0;
    // Posts Control+V (Control+Shift+V for a terminal). Modifiers the user
    // still holds are released first, so no other chord reaches the app, and
    // pressed again after. False when the keystroke could not be made.
    virtual bool postPaste(bool terminal) = 0;
    // Posts the given paste key the same way; a backend without Shift+Insert
    // says false for it.
    virtual bool postPaste(PasteKey key) {
        if (key == PasteKey::shiftInsert) return false;
        return postPaste(key == PasteKey::controlShiftV);
    }
    // Types the words (UTF-8) key by key, where no clipboard can be written
    // for the app in front; false when they could not all be typed (the
    // backend says why in failure()). A backend that types nothing says false.
    virtual bool typeText(const std::string& utf8) {
        (void)utf8;
        return false;
    }
    // Why the last postPaste or typeText said false, where the backend knows; empty otherwise.
    virtual std::string failure() const { return {}; }

    // The backend over XTest on the X server of DISPLAY; nullptr without one.
    static std::shared_ptr<KeyPoster> xtest();
};

}  // namespace lumra::desktop
