// The clipboard held by an X client of our own, on a thread of its own: it
// owns CLIPBOARD with the items last written and answers every request for
// them (large ones in INCR pieces), so it needs neither the toolkit nor the
// keyboard focus. What another client owns is read over a connection of
// its own. The change counter moves with every owner change the server
// reports (XFixes), ours counted once at the write.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/desktop/X11Loop.h"
#include "platform/desktop/XSelection.h"
#include "platform/ports/Pasteboard.h"

namespace lumra::desktop {

namespace {

// Larger answers go in pieces of this size; a piece must fit one request.
constexpr std::size_t pieceBytes = 128 * 1024;
// Pieces still owed to readers that stopped asking are dropped past this many.
constexpr std::size_t openTransfers = 8;

std::string utf8ToLatin1(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c == 0xC2 || c == 0xC3) {
            if (i + 1 < in.size()) out += static_cast<char>(((c & 0x03) << 6) | (in[i + 1] & 0x3F));
        } else {
            out += '?';
        }
        i += static_cast<std::size_t>(len);
    }
    return out;
}

class XClipboardOwner : public Pasteboard {
public:
    XClipboardOwner() : loop_("", [this](Display* d, XEvent& e) { handle(d, e); }) {}

    bool start() {
        if (!loop_.ok()) return false;
        loop_.run([this](Display* d) {
            int error = 0;
            if (!XFixesQueryExtension(d, &fixesEvent_, &error)) return;
            clipboard_ = XInternAtom(d, "CLIPBOARD", False);
            targets_ = XInternAtom(d, "TARGETS", False);
            timestamp_ = XInternAtom(d, "TIMESTAMP", False);
            incr_ = XInternAtom(d, "INCR", False);
            utf8_ = XInternAtom(d, "UTF8_STRING", False);
            XSetWindowAttributes a{};
            a.event_mask = PropertyChangeMask;
            window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                    CopyFromParent, CWEventMask, &a);
            XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard_,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
            XSync(d, False);
            ready_ = window_ != 0 && X11Loop::takeError(d) == 0;
        });
        // The setup's answer: a wait on a task of its own, run after it.
        const bool answered = loop_.call([](Display*) {}, std::chrono::seconds(5));
        return answered && ready_.load();
    }

    long changeCount() override { return count_.load(); }
    std::optional<long> readCount() override { return reads_.load(); }

    ClipRead read() override {
        {
            std::lock_guard l(m_);
            if (owned_) return ClipRead{items_, 0, false, false};
        }
        ClipRead out;
        XSelection::read("", "CLIPBOARD", out, nullptr);
        return out;
    }

    std::optional<long> write(const std::vector<ClipItem>& items) override {
        bool took = false;
        const bool ran = loop_.call([&](Display* d) {
            {
                std::lock_guard l(m_);
                // The X clipboard holds one item: the first one's types.
                items_.clear();
                if (!items.empty()) items_.push_back(items.front());
                owned_ = true;
            }
            transfers_.clear();
            XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
            took = XGetSelectionOwner(d, clipboard_) == window_;
            if (!took) {
                std::lock_guard l(m_);
                owned_ = false;
                items_.clear();
            }
        });
        if (!ran || !took) return std::nullopt;
        return ++count_;
    }

    std::optional<std::string> text() override {
        {
            std::lock_guard l(m_);
            if (owned_) {
                if (items_.empty()) return std::nullopt;
                if (const auto* t = items_.front().find(textType)) return *t;
                if (const auto* t = items_.front().find("text/plain")) return *t;
                return std::nullopt;
            }
        }
        ClipRead unused;
        std::optional<std::string> out;
        XSelection::read("", "CLIPBOARD", unused, &out);
        return out;
    }

private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::string bytes;
        std::size_t sent = 0;
    };

    void handle(Display* d, XEvent& e) {
        if (e.type == fixesEvent_ + XFixesSelectionNotify) {
            const auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
            if (n.selection == clipboard_ && n.owner != window_) ++count_;
            return;
        }
        switch (e.type) {
            case SelectionClear:
                if (e.xselectionclear.selection == clipboard_) {
                    std::lock_guard l(m_);
                    owned_ = false;
                    items_.clear();
                }
                return;
            case SelectionRequest: answer(d, e.xselectionrequest); return;
            case PropertyNotify:
                if (e.xproperty.state == PropertyDelete) nextPiece(d, e.xproperty.window, e.xproperty.atom);
                return;
            default: return;
        }
    }

    // The bytes for a target, and the type to give them; none when not held.
    std::optional<std::pair<std::string, Atom>> bytesFor(Display* d, Atom target) {
        std::lock_guard l(m_);
        if (!owned_ || items_.empty()) return std::nullopt;
        const ClipItem& item = items_.front();
        char* name = XGetAtomName(d, target);
        if (!name) return std::nullopt;
        const std::string t = name;
        XFree(name);
        const std::string* text = item.find(textType);
        if (!text) text = item.find("text/plain");
        const auto& texts = XSelection::textTargets();
        if (text && std::find(texts.begin(), texts.end(), t) != texts.end()) {
            if (t == "STRING") return std::make_pair(utf8ToLatin1(*text), XA_STRING);
            if (t == "TEXT" || t == "COMPOUND_TEXT") return std::make_pair(*text, utf8_);
            return std::make_pair(*text, target);
        }
        if (const auto* bytes = item.find(t)) return std::make_pair(*bytes, target);
        return std::nullopt;
    }

    std::vector<Atom> offered(Display* d) {
        std::vector<Atom> out = {targets_, timestamp_};
        std::lock_guard l(m_);
        if (!owned_ || items_.empty()) return out;
        for (const auto& [type, bytes] : items_.front().types) {
            if (type == textType || type == "text/plain") {
                for (const auto& t : XSelection::textTargets())
                    if (t != "COMPOUND_TEXT" && t != "C_STRING") out.push_back(XInternAtom(d, t.c_str(), False));
            } else {
                out.push_back(XInternAtom(d, type.c_str(), False));
            }
        }
        std::sort(out.begin() + 2, out.end());
        out.erase(std::unique(out.begin() + 2, out.end()), out.end());
        return out;
    }

    void answer(Display* d, const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        // Obsolete clients name no property: the target's name stands in.
        const Atom property = r.property == None ? r.target : r.property;
        if (r.selection == clipboard_ && r.owner == window_) {
            if (r.target == targets_) {
                const auto atoms = offered(d);
                std::vector<long> items(atoms.begin(), atoms.end());
                XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
                reply.property = property;
            } else if (r.target == timestamp_) {
                long when = static_cast<long>(ownedAt_);
                XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&when), 1);
                reply.property = property;
            } else if (auto held = bytesFor(d, r.target)) {
                ++reads_;
                auto& [bytes, type] = *held;
                if (bytes.size() <= pieceBytes) {
                    XChangeProperty(d, r.requestor, property, type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
                } else {
                    // In pieces: each deletion of the property asks for the next.
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    long size = static_cast<long>(bytes.size());
                    XChangeProperty(d, r.requestor, property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    if (transfers_.size() >= openTransfers) transfers_.pop_front();
                    transfers_.push_back({r.requestor, property, type, std::move(bytes)});
                }
                reply.property = property;
            }
        }
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    void nextPiece(Display* d, Window requestor, Atom property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers_.end()) return;
        const std::size_t n = std::min(pieceBytes, it->bytes.size() - it->sent);
        XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->bytes.data() + it->sent), static_cast<int>(n));
        it->sent += n;
        // The empty piece after the last ends the transfer.
        if (n == 0) {
            XSelectInput(d, requestor, NoEventMask);
            transfers_.erase(it);
        }
        XFlush(d);
    }

    std::atomic<bool> ready_{false};
    int fixesEvent_ = 0;
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, utf8_ = None;
    unsigned long ownedAt_ = CurrentTime;
    std::deque<Transfer> transfers_;  // the loop's thread only
    std::mutex m_;
    std::vector<ClipItem> items_;
    bool owned_ = false;
    std::atomic<long> count_{0};
    std::atomic<long> reads_{0};
    // Last: its thread ends before the state it serves goes.
    X11Loop loop_;
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::xOwner() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    auto board = std::make_shared<XClipboardOwner>();
    if (!board->start()) return nullptr;
    return board;
}

}  // namespace lumra::desktop
