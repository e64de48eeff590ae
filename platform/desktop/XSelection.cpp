// Another client's X selection, read on a window made for each read.

#include "platform/desktop/XSelection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/desktop/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumra::desktop::XSelection {

namespace {

// The whole read of another client's selection, and the longest wait for
// one type's answer to begin (so one type that is never served leaves time
// for the others).
constexpr double readDeadline = 1.0;
constexpr double answerWait = 0.4;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The text is saved once, as UTF-8, and the owner offers the others again on restore.
const std::vector<std::string>& textTargets() {
    static const std::vector<std::string> t = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8",
                                               "text/plain", "STRING", "TEXT", "COMPOUND_TEXT", "C_STRING"};
    return t;
}

bool internalType(const std::string& t) {
    return t == "TARGETS" || t == "MULTIPLE" || t == "TIMESTAMP" || t == "SAVE_TARGETS";
}

namespace {

std::string latin1ToUtf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One read of another client's selection, on a window made for it (so a
// late answer to an earlier read never meets this one).
class XSelectionRead {
public:
    XSelectionRead(XConnection& c, const std::string& selection) : c_(c), d_(c.display()) {
        sel_ = c_.atom(selection);
        prop_ = c_.atom("LUMRA_SELECTION");
        incr_ = c_.atom("INCR");
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        w_ = XCreateWindow(d_, static_cast<Window>(c_.root()), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                           CopyFromParent, CWEventMask, &a);
        XFlush(d_);
    }
    ~XSelectionRead() {
        XDestroyWindow(d_, w_);
        XFlush(d_);
    }

    bool owned() { return XGetSelectionOwner(d_, sel_) != None; }

    enum class Got { ok, refused, late, tooLarge };

    // Asks for one target; its bytes (32-bit items as longs) and type. Past
    // `limit` bytes the rest is not asked for.
    Got convert(Atom target, double until, std::string& bytes, int& format,
                std::size_t limit = Pasteboard::maxSavedBytes) {
        bytes.clear();
        XDeleteProperty(d_, w_, prop_);
        XConvertSelection(d_, sel_, target, prop_, w_, CurrentTime);
        XFlush(d_);
        XEvent e;
        const double answerBy = std::min(until, now() + answerWait);
        if (!wait(answerBy, e, [&](const XEvent& ev) {
                return ev.type == SelectionNotify && ev.xselection.requestor == w_ && ev.xselection.target == target;
            }))
            return Got::late;
        if (e.xselection.property == None) return Got::refused;
        Atom type = None;
        if (!take(bytes, format, type)) return Got::refused;
        if (type != incr_) {
            if (bytes.size() > limit) {
                bytes.clear();
                return Got::tooLarge;
            }
            return Got::ok;
        }
        // Large data comes in pieces, each a new value of the property; an
        // empty piece ends it.
        bytes.clear();
        for (;;) {
            if (!wait(until, e, [&](const XEvent& ev) {
                    return ev.type == PropertyNotify && ev.xproperty.window == w_ && ev.xproperty.atom == prop_ &&
                           ev.xproperty.state == PropertyNewValue;
                }))
                return Got::late;
            std::string piece;
            if (!take(piece, format, type)) return Got::refused;
            if (piece.empty()) return Got::ok;
            if (bytes.size() + piece.size() > limit) {
                std::string().swap(bytes);
                return Got::tooLarge;
            }
            bytes += piece;
        }
    }

private:
    // Reads and deletes the property (deleting is what asks an INCR owner
    // for the next piece).
    bool take(std::string& bytes, int& format, Atom& type) {
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(d_, w_, prop_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                                              &count, &rest, &data);
        if (status != Success) return false;
        std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        if (data) bytes.assign(reinterpret_cast<const char*>(data), count * unit);
        if (data) XFree(data);
        return true;
    }

    template <typename Match>
    bool wait(double until, XEvent& out, Match match) {
        for (;;) {
            while (XPending(d_) > 0) {
                XNextEvent(d_, &out);
                if (match(out)) return true;
            }
            const double left = until - now();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, std::max(1, static_cast<int>(left * 1000)));
        }
    }

    XConnection& c_;
    Display* d_;
    Window w_ = 0;
    Atom sel_ = None, prop_ = None, incr_ = None;
};

}  // namespace

void read(const std::string& display, const std::string& selection, ClipRead& out, std::optional<std::string>* text) {
    // A connection per read: none outlives its server, and each read
    // talks to the server of DISPLAY now.
    auto conn = XConnection::open(display);
    if (!conn) return;
    std::lock_guard<std::mutex> l(conn->lock());
    XSelectionRead r(*conn, selection);
    if (!r.owned()) return;
    const double until = now() + readDeadline;
    std::string bytes;
    int format = 0;

    auto got = r.convert(conn->atom("TARGETS"), until, bytes, format);
    std::vector<std::string> names;
    if (got == XSelectionRead::Got::ok && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(bytes.data());
        for (std::size_t i = 0; i < bytes.size() / sizeof(long); ++i)
            if (atoms[i] != None) names.push_back(conn->atomName(atoms[i]));
    }
    if (got == XSelectionRead::Got::late) out.timedOut = true;
    if (got != XSelectionRead::Got::ok) {
        // An owner that will not even say what it holds.
        if (!text) {
            out.unreadableItem = true;
            out.unreadableTypes = 1;
            out.items.push_back({});
        }
        return;
    }
    // The text once, from its best target; then every other MIME type.
    std::vector<std::string> wanted;
    std::string textFrom;
    for (const auto& t : textTargets())
        if (std::find(names.begin(), names.end(), t) != names.end()) {
            textFrom = t;
            break;
        }
    if (!textFrom.empty()) wanted.push_back(textFrom);
    if (!text)
        for (const auto& n : names) {
            const bool isText = std::find(textTargets().begin(), textTargets().end(), n) != textTargets().end();
            if (isText || n.find('/') == std::string::npos || internalType(n)) continue;
            if (std::find(wanted.begin(), wanted.end(), n) == wanted.end()) wanted.push_back(n);
        }
    ClipItem item;
    for (const auto& name : wanted) {
        if (now() >= until) {
            out.timedOut = true;
            ++out.unreadableTypes;
            continue;
        }
        got = r.convert(conn->atom(name), until, bytes, format);
        if (got == XSelectionRead::Got::tooLarge) {
            ++out.oversizedTypes;
            continue;
        }
        if (got != XSelectionRead::Got::ok) {
            if (got == XSelectionRead::Got::late) out.timedOut = true;
            ++out.unreadableTypes;
            continue;
        }
        // Each type's bytes are held once: moved, not copied, into the item.
        if (name == textFrom) {
            std::string utf8 = name == "STRING" ? latin1ToUtf8(bytes) : std::move(bytes);
            if (text) {
                *text = std::move(utf8);
                return;
            }
            item.types.emplace_back(Pasteboard::textType, std::move(utf8));
        } else {
            item.types.emplace_back(name, std::move(bytes));
        }
        bytes = std::string();
    }
    if (text) return;
    if (!wanted.empty() && item.types.empty()) out.unreadableItem = true;
    if (!wanted.empty() || !item.types.empty()) out.items.push_back(std::move(item));
}

}  // namespace lumra::desktop::XSelection
