#pragma once
// The compositor's virtual pointer (zwlr_virtual_pointer_v1) over the
// private connection: absolute moves over an output and left clicks, as a
// person's mouse would make them. Tests drive other apps with it.

#include <cstdint>
#include <memory>

namespace lumra::wayland {

class Connection;

class VirtualPointer {
public:
    // nullptr when the compositor offers no virtual pointer.
    static std::unique_ptr<VirtualPointer> open(std::shared_ptr<Connection> connection, int width, int height);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // To (x, y) of the width × height space given at open; each move has
    // reached the compositor when it returns.
    void moveTo(int x, int y);
    void click();

private:
    VirtualPointer() = default;
    std::uint32_t stamp() { return time_ += 10; }

    std::shared_ptr<Connection> conn_;
    struct Proxies;
    std::unique_ptr<Proxies> p_;
    int width_ = 0, height_ = 0;
    std::uint32_t time_ = 1000;
};

}  // namespace lumra::wayland
