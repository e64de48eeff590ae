#include "tests/support/StubbornClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace lumra::testing {

struct StubbornClipboard::X {
    Display* d = nullptr;
    Window w = 0;
};

StubbornClipboard::StubbornClipboard(std::vector<std::string> types, std::map<std::string, std::string> served)
    : x_(std::make_unique<X>()), types_(std::move(types)), served_(std::move(served)) {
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
    while (!stop_) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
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
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(it->second.data()),
                                static_cast<int>(it->second.size()));
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

}  // namespace lumra::testing
