#include "platform/desktop/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

namespace lumra::desktop {

namespace {

std::mutex registryMutex;
std::set<Display*>& ours() {
    static auto* s = new std::set<Display*>();
    return *s;
}
std::set<Display*>& errored() {
    static auto* s = new std::set<Display*>();
    return *s;
}
XErrorHandler previous = nullptr;

int onError(Display* d, XErrorEvent* e) {
    {
        std::lock_guard<std::mutex> l(registryMutex);
        if (ours().count(d)) {
            errored().insert(d);
            return 0;
        }
    }
    return previous ? previous(d, e) : 0;
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previous = XSetErrorHandler(onError); });
}

std::string latin1ToUtf8(const unsigned char* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80) out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<XConnection> XConnection::open(const std::string& name) {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    installHandler();
    std::string which = name;
    if (which.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return nullptr;
        which = env;
    }
    Display* d = XOpenDisplay(which.c_str());
    if (!d) return nullptr;
    // A server that goes away makes this connection unusable, not the
    // program end (Xlib's default is to exit).
    XSetIOErrorExitHandler(d, [](Display*, void*) {}, nullptr);
    {
        std::lock_guard<std::mutex> l(registryMutex);
        ours().insert(d);
    }
    return std::shared_ptr<XConnection>(new XConnection(d, which));
}

std::shared_ptr<XConnection> XConnection::shared() {
    static std::mutex m;
    // Never destroyed: closing a connection at exit, after its server may
    // have gone, would only raise an I/O error.
    static auto* conn = new std::shared_ptr<XConnection>();
    std::lock_guard<std::mutex> l(m);
    const char* env = std::getenv("DISPLAY");
    const std::string want = env ? env : "";
    if (!*conn || (*conn)->name() != want) *conn = want.empty() ? nullptr : open(want);
    return *conn;
}

XConnection::XConnection(Display* display, std::string name) : display_(display), name_(std::move(name)) {
    root_ = DefaultRootWindow(display_);
}

XConnection::~XConnection() {
    {
        std::lock_guard<std::mutex> l(registryMutex);
        ours().erase(display_);
        errored().erase(display_);
    }
    XCloseDisplay(display_);
}

int XConnection::fd() const { return ConnectionNumber(display_); }

bool XConnection::takeError() {
    std::lock_guard<std::mutex> l(registryMutex);
    return errored().erase(display_) > 0;
}

unsigned long XConnection::atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom a = XInternAtom(display_, name.c_str(), False);
    atoms_[name] = a;
    return a;
}

std::string XConnection::atomName(unsigned long a) {
    if (a == None) return {};
    for (const auto& [k, v] : atoms_)
        if (v == a) return k;
    char* n = XGetAtomName(display_, a);
    if (!n) return {};
    std::string s(n);
    XFree(n);
    atoms_[s] = a;
    return s;
}

std::vector<unsigned long> XConnection::longs(WindowId window, const std::string& property) {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::string> XConnection::text(WindowId window, const std::string& property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 8) {
        if (type == atom("UTF8_STRING")) out = std::string(reinterpret_cast<char*>(data), n);
        else if (type == XA_STRING) out = latin1ToUtf8(data, n);
        else if (type == atom("COMPOUND_TEXT")) {
            XTextProperty tp{data, type, format, n};
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(display_, &tp, &list, &count) >= Success && count > 0 && list) {
                out = std::string(list[0]);
            }
            if (list) XFreeStringList(list);
        }
    }
    if (data) XFree(data);
    return out;
}

std::pair<std::string, std::string> XConnection::wmClass(WindowId window) {
    XClassHint hint{nullptr, nullptr};
    std::pair<std::string, std::string> out;
    if (XGetClassHint(display_, window, &hint)) {
        if (hint.res_name) out.first = hint.res_name;
        if (hint.res_class) out.second = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

void XConnection::flush() { XFlush(display_); }

}  // namespace lumra::desktop
