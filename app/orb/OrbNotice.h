#pragma once
// The orb's notice and its spoken announcements: which notice is on show,
// when a transient one ends, when an error one ends, and how queued
// announcements are joined. Times are seconds of the monotonic clock.

#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct OrbNotice {
    static constexpr double transientSeconds = 3.0;

    std::optional<std::string> text;
    bool stays = false;
    double at = 0;

    bool holds() const { return stays && text.has_value(); }
    void show(const std::string& t, bool error, double now) {
        text = t;
        stays = error;
        at = now;
    }
    void clear() {
        text.reset();
        stays = false;
    }
    // The 3-second end of a transient notice finds its own text still on show.
    bool expires(const std::string& scheduledFor) const { return text && *text == scheduledFor && !stays; }
    // Input after an error notice appeared ends it; older input does not.
    bool endsOn(double inputTime) const { return holds() && inputTime > at; }
};

// Announcements waiting for one flush, in arrival order and without duplicates.
struct SpeechQueue {
    std::vector<std::string> texts;
    bool urgent = false;

    // Queues a text; true when the caller must schedule the flush (the queue was empty).
    bool add(const std::string& text, bool isUrgent);
    struct Flush {
        std::string text;
        int priority = 50;  // 90 high, 50 medium
    };
    // One trailing "." dropped from each, joined with ". ".
    std::optional<Flush> flush();
};

}  // namespace lumra
