#pragma once
// Prepares the accessibility tree of the frontmost app, and of each app that
// becomes active, while a take is open. Main thread only.

namespace lumra {

class WakeWatch {
public:
    virtual ~WakeWatch() = default;
    // Starts watching; a second start does nothing.
    virtual void start() = 0;
    // Stops watching; nothing when not watching.
    virtual void stop() = 0;
};

}  // namespace lumra
