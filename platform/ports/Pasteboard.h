#pragma once
// The clipboard, as the paste procedure uses it: a change counter of our
// own, a whole read of every type it holds within one short deadline, and
// whole writes that say whether they took. The desktop backend
// (`Pasteboard::qt()`, and `qtPrimary()` for the primary selection) writes
// on the GUI thread, where X11 serves a selection from its owner; calls
// from other threads wait for the GUI thread, so the GUI thread must never
// wait on a thread that calls in here. Another client's selection is read
// on the calling thread over a connection of its own, so a client that
// never answers costs the reader its deadline and the GUI thread nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra::desktop {

// One clipboard item: its types (MIME names) with their bytes.
struct ClipItem {
    std::vector<std::pair<std::string, std::string>> types;
    const std::string* find(const std::string& type) const {
        for (const auto& [t, bytes] : types)
            if (t == type) return &bytes;
        return nullptr;
    }
    bool operator==(const ClipItem&) const = default;
};

struct ClipRead {
    std::vector<ClipItem> items;
    // Types listed but whose bytes could not be read (left out of `items`).
    int unreadableTypes = 0;
    // Types left out for holding more than `Pasteboard::maxSavedBytes`.
    int oversizedTypes = 0;
    // An item listed types and none of them could be read.
    bool unreadableItem = false;
    // The owner did not serve everything within the read's deadline (what
    // was missing counts as unreadable).
    bool timedOut = false;
};

class Pasteboard {
public:
    static constexpr const char* textType = "text/plain;charset=utf-8";
    static constexpr const char* pngType = "image/png";
    // The most a read keeps of one type: a clipboard is saved whole for the
    // paste's length, so a huge one is left out (and said) rather than held.
    static constexpr std::size_t maxSavedBytes = std::size_t(64) << 20;

    virtual ~Pasteboard() = default;
    // Moves on with every change of the clipboard, ours and others'.
    virtual long changeCount() = 0;
    virtual ClipRead read() = 0;
    // Replaces the clipboard with these items (none: empties it). The change
    // count after the write when it took (the clipboard is ours and holds
    // these bytes); none when it did not.
    virtual std::optional<long> write(const std::vector<ClipItem>& items) = 0;
    // The text on the clipboard now, when it has one.
    virtual std::optional<std::string> text() = 0;
    // Moves on each time another app has been given the bytes of what we
    // hold (asking only which types there are does not count): whether an
    // app has read the words yet. None where the backend cannot tell, and
    // where an app may paste what it read of the same offer before (a
    // Wayland client keeps an offer's bytes between pastes).
    virtual std::optional<long> readCount() { return std::nullopt; }
    // Some apps ask which types the clipboard holds each time it changes,
    // and a toolkit still waiting for that answer when the paste key comes
    // hands the paste the answer to it and pastes nothing (GTK 3 does).
    // Whether the app with the keyboard focus has asked since our last
    // write, where it is one that asks so (seen asking with no paste key
    // out); true where it is not, or where the backend cannot tell.
    virtual bool focusHasListed() { return true; }
    // Said just before a paste key goes out for what we last wrote: a list
    // asked for after it is the paste's own, no watch of changes.
    virtual void pasteKeyGoes() {}

    // The backend over Qt's clipboard; needs a QGuiApplication.
    static std::shared_ptr<Pasteboard> qt();
    // The same over the primary selection (what terminals paste with
    // Shift+Insert); none where the desktop has no primary selection.
    static std::shared_ptr<Pasteboard> qtPrimary();
    // The clipboard owned and served by an X client of our own on the X
    // server of DISPLAY, needing no toolkit and no keyboard focus: on a
    // Wayland desktop whose compositor takes no clipboard offer from an app
    // without the focus, its Xwayland hands what an X client owns to every
    // app. nullptr without an X server.
    static std::shared_ptr<Pasteboard> xOwner();
};

}  // namespace lumra::desktop
