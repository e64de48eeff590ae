#pragma once
// The input events this app posts itself through XTest (a paste keystroke, a
// click handed back). The server reports them from its XTEST devices like
// anyone else's synthetic input, so the poster notes each one here first and
// the global listener claims the note when the event comes back: a claimed
// event is the app's own and is ignored. Notes expire after two seconds.
// Any thread.

#include <cstdint>
#include <deque>
#include <mutex>

namespace lumra {

class PostedEvents {
public:
    enum class Kind { keyDown, keyUp, buttonDown, buttonUp };

    static PostedEvents& shared();

    // Before posting: the X key code or button number about to be posted.
    void expect(Kind kind, unsigned detail);
    // When an XTEST event comes back: true (and the note is used up) when
    // it matches a note.
    bool claim(Kind kind, unsigned detail);

    // Posts a left-button press or release at a root point through XTest on
    // a connection of its own, noted first. False when it could not post.
    bool postButton(bool press, int x, int y);

private:
    struct Note {
        Kind kind;
        unsigned detail;
        double at;
    };
    std::mutex lock_;
    std::deque<Note> notes_;
};

}  // namespace lumra
