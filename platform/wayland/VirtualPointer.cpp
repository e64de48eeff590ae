#include "platform/wayland/VirtualPointer.h"

#include <wayland-client.h>

#include "platform/wayland/Connection.h"
#include <wayland-protocols/wlr-virtual-pointer-unstable-v1-client.h>

namespace lumra::wayland {

namespace {
constexpr std::uint32_t leftButton = 0x110;  // BTN_LEFT
}

struct VirtualPointer::Proxies {
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
};

std::unique_ptr<VirtualPointer> VirtualPointer::open(std::shared_ptr<Connection> c, int width, int height) {
    if (!c || !c->offers(zwlr_virtual_pointer_manager_v1_interface.name)) return nullptr;
    std::unique_ptr<VirtualPointer> out(new VirtualPointer());
    out->conn_ = std::move(c);
    out->p_ = std::make_unique<Proxies>();
    out->width_ = width;
    out->height_ = height;
    auto* p = out->p_.get();
    auto conn = out->conn_;
    conn->call([&] {
        p->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            conn->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        if (p->manager) p->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p->manager, conn->seat());
        conn->roundtrip();
    });
    if (!p->pointer) return nullptr;
    return out;
}

VirtualPointer::~VirtualPointer() {
    if (!p_) return;
    auto* p = p_.get();
    conn_->call([&] {
        if (p->pointer) zwlr_virtual_pointer_v1_destroy(p->pointer);
        if (p->manager) zwlr_virtual_pointer_manager_v1_destroy(p->manager);
        conn_->roundtrip();
    });
}

void VirtualPointer::moveTo(int x, int y) {
    conn_->call([&] {
        zwlr_virtual_pointer_v1_motion_absolute(p_->pointer, stamp(), std::uint32_t(x), std::uint32_t(y),
                                                std::uint32_t(width_), std::uint32_t(height_));
        zwlr_virtual_pointer_v1_frame(p_->pointer);
        conn_->roundtrip();
    });
}

void VirtualPointer::click() {
    for (std::uint32_t state : {1u, 0u})
        conn_->call([&] {
            zwlr_virtual_pointer_v1_button(p_->pointer, stamp(), leftButton, state);
            zwlr_virtual_pointer_v1_frame(p_->pointer);
            conn_->roundtrip();
        });
}

}  // namespace lumra::wayland
