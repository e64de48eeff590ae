#pragma once
// Stills of the compositor's outputs through zwlr_screencopy_manager_v1, over
// the private connection: one frame of a whole output copied into a shared
// memory buffer of ours, without the cursor. The compositor asks no one; a
// desktop that does not offer the protocol gets no ScreenCopy at all.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

namespace lumra::wayland {

class Connection;

class ScreenCopy {
public:
    // nullptr when the compositor offers no screen copy or no shared memory.
    static std::shared_ptr<ScreenCopy> open(const std::shared_ptr<Connection>& connection);
    virtual ~ScreenCopy() = default;

    // The outputs' areas in the compositor's logical space, in its order.
    virtual std::vector<QRect> outputs() = 0;
    // The next frame of the output whose area starts at (x, y), else of the
    // first output, in the output's own pixels. Not on the connection's
    // thread. None, with the reason, when the copy failed or took too long.
    virtual std::optional<QImage> capture(int x, int y, std::string& error,
                                          std::chrono::milliseconds wait = std::chrono::seconds(5)) = 0;
};

}  // namespace lumra::wayland
