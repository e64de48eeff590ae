#pragma once
// The app, window and text field a take lands in, as read at the stop. The
// capture engine stores it unchanged and reads only the process id and the app.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

struct FieldTarget {
    std::int32_t pid = 0;     // the focused app's process id
    std::string appName;      // its localized name; may be empty
    std::string bundle;       // its identifier (WM_CLASS on this desktop)
    std::string host;         // the web host, for browsers; may be empty
    std::uint32_t window = 0;  // the focused window
    std::string windowTitle;
    std::string role;         // the focused element's role

    // What the desktop layer read besides (the accessibility window and
    // element, the secure flags, the app watch); opaque to the engine and
    // shared by every copy. Absent for targets made elsewhere (tests).
    struct Live;
    std::shared_ptr<const Live> live;

    // A read of the focused field now: ready with a target, or a miss with a
    // short machine reason ("untrusted", "no-focused-element", …).
    struct Snapshot;
};

struct FieldTarget::Snapshot {
    std::optional<FieldTarget> field;
    std::string miss;
    bool ready() const { return field.has_value(); }
};

}  // namespace lumra
