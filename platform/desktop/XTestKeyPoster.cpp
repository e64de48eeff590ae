// The paste keystroke through XTest. The server applies posted events to its
// own keyboard state, so a Shift or Alt the user still holds would ride
// along: those keys are released first and pressed again afterwards.
// Shift+Insert is the key of terminals that paste only the primary selection.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "platform/ports/KeyPoster.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/desktop/XConnection.h"

namespace lumra::desktop {

namespace {

std::uint64_t flagOf(KeySym s) {
    switch (s) {
        case XK_Shift_L:
        case XK_Shift_R: return modifier::shift;
        case XK_Control_L:
        case XK_Control_R: return modifier::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift: return modifier::option;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R: return modifier::command;
        default: return 0;
    }
}

class XTestPoster : public KeyPoster {
public:
    explicit XTestPoster(std::shared_ptr<XConnection> conn) : conn_(std::move(conn)) {}

    std::uint64_t modifiersDown() override {
        std::lock_guard<std::mutex> l(conn_->lock());
        std::uint64_t flags = 0;
        for (unsigned code : heldModifiers()) flags |= flagOf(XkbKeycodeToKeysym(conn_->display(), code, 0, 0));
        return flags;
    }

    bool postPaste(bool terminal) override {
        return postPaste(terminal ? PasteKey::controlShiftV : PasteKey::controlV);
    }

    bool postPaste(PasteKey which) override {
        std::lock_guard<std::mutex> l(conn_->lock());
        Display* d = conn_->display();
        const bool insert = which == PasteKey::shiftInsert;
        const unsigned key = XKeysymToKeycode(d, insert ? XK_Insert : XK_v);
        const unsigned ctrl = XKeysymToKeycode(d, XK_Control_L);
        const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
        const bool withCtrl = !insert;
        const bool withShift = which != PasteKey::controlV;
        if (!key || (withCtrl && !ctrl) || (withShift && !shift)) return false;
        const std::vector<unsigned> held = heldModifiers();
        auto press = [&](unsigned code, bool down) {
            PostedEvents::shared().expect(down ? PostedEvents::Kind::keyDown : PostedEvents::Kind::keyUp, code);
            XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
        };
        for (unsigned code : held) press(code, false);
        if (withCtrl) press(ctrl, true);
        if (withShift) press(shift, true);
        press(key, true);
        press(key, false);
        if (withShift) press(shift, false);
        if (withCtrl) press(ctrl, false);
        for (unsigned code : held) press(code, true);
        XSync(d, False);
        return !conn_->takeError();
    }

private:
    // Keycodes of modifier keys the server has down now (caller holds the lock).
    std::vector<unsigned> heldModifiers() {
        Display* d = conn_->display();
        char keys[32];
        XQueryKeymap(d, keys);
        std::vector<unsigned> out;
        for (unsigned code = 8; code < 256; ++code) {
            if (!(keys[code / 8] & (1 << (code % 8)))) continue;
            if (flagOf(XkbKeycodeToKeysym(d, code, 0, 0))) out.push_back(code);
        }
        return out;
    }

    std::shared_ptr<XConnection> conn_;
};

}  // namespace

std::shared_ptr<KeyPoster> KeyPoster::xtest() {
    auto conn = XConnection::open();
    if (!conn) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(conn->display(), &event, &error, &major, &minor)) return nullptr;
    return std::make_shared<XTestPoster>(std::move(conn));
}

}  // namespace lumra::desktop
