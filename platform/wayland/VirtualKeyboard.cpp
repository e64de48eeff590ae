// The paste keystroke through a virtual keyboard of our own. It carries its
// own keymap (evdev codes, a US layout, so Control+V is V whatever the
// user's layout) and its own modifier state: the compositor sends the
// focused client the state of the keyboard a key came from, so modifiers
// the user still holds on the real keyboard do not ride along, and
// `modifiersDown` has nothing to report (Wayland shows no client the keys
// of another).

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include <wayland-protocols/virtual-keyboard-unstable-v1-client.h>

namespace lumra::wayland {

namespace {

struct Keymap {
    std::string text;
    std::uint32_t control = 0, shift = 0;  // modifier masks
};

std::optional<Keymap> makeKeymap() {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!ctx) return std::nullopt;
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* map = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::optional<Keymap> out;
    if (map) {
        char* text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
        const auto ctrl = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_CTRL);
        const auto shift = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT);
        if (text && ctrl != XKB_MOD_INVALID && shift != XKB_MOD_INVALID)
            out = Keymap{text, 1u << ctrl, 1u << shift};
        free(text);
        xkb_keymap_unref(map);
    }
    xkb_context_unref(ctx);
    return out;
}

std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class VirtualKeyPoster : public desktop::KeyPoster {
public:
    VirtualKeyPoster(std::shared_ptr<Connection> c, zwp_virtual_keyboard_v1* kb, Keymap map)
        : conn_(std::move(c)), kb_(kb), map_(std::move(map)) {}
    ~VirtualKeyPoster() override {
        auto* kb = kb_;
        conn_->call([kb] { zwp_virtual_keyboard_v1_destroy(kb); });
    }

    std::uint64_t modifiersDown() override { return 0; }

    bool postPaste(bool terminal) override {
        bool ok = false;
        const bool ran = conn_->call([&] {
            if (conn_->broken()) return;
            std::uint32_t mods = 0;
            auto key = [&](std::uint32_t code, bool down) {
                zwp_virtual_keyboard_v1_key(kb_, nowMs(), code,
                                            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            };
            auto modifier = [&](std::uint32_t code, std::uint32_t mask, bool down) {
                key(code, down);
                mods = down ? (mods | mask) : (mods & ~mask);
                zwp_virtual_keyboard_v1_modifiers(kb_, mods, 0, 0, 0);
            };
            modifier(KEY_LEFTCTRL, map_.control, true);
            if (terminal) modifier(KEY_LEFTSHIFT, map_.shift, true);
            key(KEY_V, true);
            key(KEY_V, false);
            if (terminal) modifier(KEY_LEFTSHIFT, map_.shift, false);
            modifier(KEY_LEFTCTRL, map_.control, false);
            ok = conn_->roundtrip();
        });
        return ran && ok;
    }

private:
    std::shared_ptr<Connection> conn_;
    zwp_virtual_keyboard_v1* kb_;
    Keymap map_;
};

}  // namespace

std::shared_ptr<desktop::KeyPoster> virtualKeyboard(const std::shared_ptr<Connection>& c) {
    if (!c || !c->seat() || !c->offers(zwp_virtual_keyboard_manager_v1_interface.name)) return nullptr;
    auto map = makeKeymap();
    if (!map) return nullptr;
    zwp_virtual_keyboard_v1* kb = nullptr;
    bool ok = false;
    c->call([&] {
        auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            c->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
        if (!manager) return;
        kb = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, c->seat());
        const int fd = memfd_create("lumra-keymap", MFD_CLOEXEC);
        const std::size_t size = map->text.size() + 1;
        if (fd >= 0 && ::write(fd, map->text.c_str(), size) == static_cast<ssize_t>(size)) {
            zwp_virtual_keyboard_v1_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
            // A compositor that refuses the keyboard closes the connection.
            ok = c->roundtrip();
        }
        if (fd >= 0) ::close(fd);
        zwp_virtual_keyboard_manager_v1_destroy(manager);
    });
    if (!ok) return nullptr;
    return std::make_shared<VirtualKeyPoster>(c, kb, std::move(*map));
}

}  // namespace lumra::wayland
