#pragma once
// The app's one diagnostic log: $XDG_STATE_HOME/Lumra/Lumra.log, one line per
// event ("yyyy-MM-dd HH:mm:ss message"), appended from any thread without
// blocking the caller. Messages start with a lower-case area and a colon.

#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/Clock.h"

namespace lumra {

class Queue;

struct Log {
    // Any thread; returns at once. Control characters in the message become blanks.
    static void write(std::string_view message);
    // Returns when every earlier line is in the file; false (at once) from the log queue.
    static bool flush();
    // Runs body on this thread and logs "sphere: main thread busy <ms>ms (<label>)"
    // when it took 100 ms or more.
    template <typename Body>
    static auto timed(std::string_view label, Body&& body) -> decltype(body()) {
        struct Measure {
            std::string_view label;
            double start = Clock::now();
            ~Measure() { Log::reportTimed(label, (Clock::now() - start) * 1000.0); }
        } measure{label};
        return std::forward<Body>(body)();
    }
    static void reportTimed(std::string_view label, double elapsedMs);
    // The serial queue the lines are written on ("app.lumra.Lumra.log").
    static const Queue& queue();
};

}  // namespace lumra
