#pragma once
// A still of the screen through the Screenshot portal, where the compositor
// gives clients no screen copy (KDE Plasma, GNOME). Screenshots are asked
// for without a dialog; the desktop asks the person once and remembers.
// A refusal is kept for the rest of the run, so the person is not asked at
// every mark. The portal saves the picture as a file: its path is handed on
// and the caller removes it once read.
// Callbacks run on the thread that made the object (its GLib main context).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra::portal {

class Screenshot {
public:
    // On the user's session bus, or the bus at `address` when given.
    explicit Screenshot(std::string address = {});
    ~Screenshot();
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    enum class Outcome {
        taken,    // `file` holds the picture
        refused,  // the person said no (now or earlier in this run): no stills
        absent,   // no portal or no Screenshot interface: no stills
        failed,   // this one failed; the next may not
    };
    using Done = std::function<void(Outcome outcome, const std::string& file, const std::string& why)>;
    void take(Done done);
    // The person refused, or the desktop has no Screenshot portal.
    bool unavailable() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra::portal
