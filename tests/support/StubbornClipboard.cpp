#include "tests/support/StubbornClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>

namespace lumra::testing {

struct StubbornClipboard::X {
    Display* d = nullptr;
    Window w = 0;
};

StubbornClipboard::StubbornClipboard(std::vector<std::string> types, std::map<std::string, std::string> served,
                                     std::size_t piece)
    : x_(std::make_unique<X>()), types_(std::move(types)), served_(std::move(served)), piece_(piece) {
    x_->d = XOpenDisplay(nullptr);
    if (!x_->d) return;
    Display* d = x_->d;
    x_->w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, x_->w, CurrentTime);
    XSync(d, False);
    owns_ = XGetSelectionOwner(d, clipboard) == x_->w;
    thread_ = std::thread([this] { serve(); });
}

StubbornClipboard::~StubbornClipboard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (x_->d) XCloseDisplay(x_->d);
}

void StubbornClipboard::serve() {
    Display* d = x_->d;
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    // Transfers in pieces, by requestor and property: the type, the bytes, how far.
    struct Transfer {
        Atom type;
        std::string bytes;
        std::size_t sent = 0;
        bool done = false;
    };
    std::map<std::pair<Window, Atom>, Transfer> transfers;
    while (!stop_) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                auto it = transfers.find({e.xproperty.window, e.xproperty.atom});
                if (it == transfers.end()) continue;
                auto& t = it->second;
                const std::size_t n = std::min(piece_, t.bytes.size() - t.sent);
                XChangeProperty(d, e.xproperty.window, e.xproperty.atom, t.type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(t.bytes.data() + t.sent), static_cast<int>(n));
                t.sent += n;
                if (n == 0) transfers.erase(it);  // the empty piece ends it
                XFlush(d);
                continue;
            }
            if (e.type != SelectionRequest) continue;
            const auto& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = r.property;
            if (r.target == targets) {
                std::vector<Atom> atoms = {targets};
                for (const auto& t : types_) atoms.push_back(XInternAtom(d, t.c_str(), False));
                XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            } else {
                ++asked_;
                char* name = XGetAtomName(d, r.target);
                auto it = served_.find(name ? name : "");
                if (name) XFree(name);
                if (it == served_.end()) continue;  // never answered
                if (it->second.size() > piece_) {
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    long size = static_cast<long>(it->second.size());
                    XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                    transfers[{r.requestor, r.property}] = Transfer{r.target, it->second};
                } else {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(it->second.data()),
                                    static_cast<int>(it->second.size()));
                }
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

}  // namespace lumra::testing
