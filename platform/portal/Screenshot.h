#pragma once
// A still of the screen through the Screenshot portal, where the compositor
// gives clients no screen copy (KDE Plasma, GNOME). Screenshots are asked
// for without a dialog, so an answer without a picture is the desktop's own
// (KWin without OpenGL answers "cancelled"), never the person's: it is said
// and the next mark asks again. The portal saves the picture as a file:
// `read` takes it in, from the places portals save to only, and removes it.
// Callbacks run on the thread that made the object (its GLib main context).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::portal {

class Screenshot {
public:
    // On the user's session bus, or the bus at `address` when given.
    explicit Screenshot(std::string address = {});
    ~Screenshot();
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    enum class Outcome {
        taken,   // `file` names the picture; `read` takes it
        absent,  // no portal or no Screenshot interface: no stills
        failed,  // this one gave none (why says what the desktop answered); the next may
    };
    using Done = std::function<void(Outcome outcome, const std::string& file, const std::string& why)>;
    void take(Done done);
    // The desktop has no Screenshot portal.
    bool unavailable() const;

    // What the portal showed so far: unknown before its first answer (or
    // `check`), then whether its last answer gave a picture.
    enum class State { unknown, giving, failing, absent };
    State state() const;
    // Asks the bus whether the portal has the Screenshot interface (no still is taken).
    void check(std::function<void(State)> done = {});

    // The picture's bytes, read from a regular file of this user's named as
    // a picture (.png, .jpg), not a link, with no other name, in a folder
    // portals save stills to (the pictures folder or its Screenshots, home
    // where there is no pictures folder, the temporary or runtime folder);
    // the file is removed once read. Anything else is left alone: nullopt
    // with why. Any thread.
    static std::optional<std::string> read(const std::string& file, std::string* why);
    // The folders `read` takes pictures from.
    static std::vector<std::string> shotFolders();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra::portal
