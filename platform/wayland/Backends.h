#pragma once
// The Wayland backends behind the desktop ports, each over the private
// connection, and what the compositor offers of them. A backend is nullptr
// when its protocol is not offered.

#include <memory>
#include <optional>
#include <string>

#include "platform/ports/KeyPoster.h"
#include "platform/ports/Pasteboard.h"

namespace lumra::wayland {

class Connection;

// The paste keystroke through zwp_virtual_keyboard_v1, with a keymap of its own.
std::shared_ptr<desktop::KeyPoster> virtualKeyboard(const std::shared_ptr<Connection>& connection);

// The clipboard through zwlr_data_control_manager_v1: read, written and
// restored without the focus.
std::shared_ptr<desktop::Pasteboard> dataControl(const std::shared_ptr<Connection>& connection);

// The activated toplevel, as zwlr_foreign_toplevel_manager_v1 lists them.
struct Toplevel {
    std::string appId;
    std::string title;
};
class Toplevels {
public:
    virtual ~Toplevels() = default;
    virtual std::optional<Toplevel> active() = 0;
};
std::shared_ptr<Toplevels> foreignToplevels(const std::shared_ptr<Connection>& connection);

}  // namespace lumra::wayland
