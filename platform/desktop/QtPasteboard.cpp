// The clipboard and the primary selection over QClipboard. Writes run on the
// GUI thread: X11 only serves a selection from a live owner whose event loop
// turns, and Qt's clipboard is not thread-safe. Reads of what we own stay
// local; another client's selection is read on the calling thread over an X
// connection of our own, with one deadline for the whole read, because Qt's
// own reads wait about five seconds per type on the GUI thread for an owner
// that never answers. The change counter is our own: it moves on
// QClipboard::changed for our mode, once per write of ours.

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>

#include "platform/desktop/XConnection.h"
#include "platform/ports/Pasteboard.h"

// After Qt: Xlib defines Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumra::desktop {

namespace {

// The whole read of another client's selection, and the longest wait for
// one type's answer to begin (so one type that is never served leaves time
// for the others).
constexpr double readDeadline = 1.0;
constexpr double answerWait = 0.4;

template <typename F>
void onGui(F&& f) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Types Qt makes up for itself or that only serve the selection protocol.
bool internalType(const QString& t) {
    return t.startsWith("application/x-qt-") || t == "TARGETS" || t == "MULTIPLE" || t == "TIMESTAMP" ||
           t == "SAVE_TARGETS";
}

// The X targets that all carry the one text, best first; the text is saved
// once, as UTF-8, and the toolkit offers the others again on restore.
const std::vector<std::string>& textTargets() {
    static const std::vector<std::string> t = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8",
                                               "text/plain", "STRING", "TEXT", "COMPOUND_TEXT", "C_STRING"};
    return t;
}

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

class QtPasteboard : public Pasteboard {
public:
    QtPasteboard(QClipboard::Mode mode, std::string selection) : mode_(mode), selection_(std::move(selection)) {
        onGui([this] {
            auto* cb = QGuiApplication::clipboard();
            QObject::connect(cb, &QClipboard::changed, cb, [this](QClipboard::Mode m) {
                if (m == mode_ && !writing_) ++count_;
            });
        });
    }

    long changeCount() override { return count_.load(); }

    ClipRead read() override {
        if (ours()) return readOwn();
        ClipRead out;
        readOther(out, nullptr);
        return out;
    }

    std::optional<long> write(const std::vector<ClipItem>& items) override {
        std::optional<long> out;
        onGui([&] {
            auto* cb = QGuiApplication::clipboard();
            // The X clipboard holds one item: the first one's types.
            auto* md = new QMimeData;
            std::optional<std::string> text;
            if (!items.empty()) {
                for (const auto& [type, bytes] : items.front().types) {
                    if (type == textType || type == "text/plain") {
                        md->setText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
                        text = bytes;
                    } else {
                        md->setData(QString::fromStdString(type),
                                    QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
                    }
                }
            }
            writing_ = true;
            if (items.empty()) cb->clear(mode_);
            else cb->setMimeData(md, mode_);
            writing_ = false;
            if (items.empty()) delete md;
            ++count_;
            // Took: we own the selection and it serves what we wrote.
            if (items.empty()) {
                out = count_.load();
                return;
            }
            const QMimeData* now = cb->mimeData(mode_);
            bool ok = owns(cb) && now == md;
            if (ok && text) ok = now->text().toUtf8().toStdString() == *text;
            if (ok) out = count_.load();
        });
        return out;
    }

    std::optional<std::string> text() override {
        std::optional<std::string> out;
        if (ours()) {
            onGui([&] {
                const QMimeData* md = QGuiApplication::clipboard()->mimeData(mode_);
                if (md && md->hasText()) out = md->text().toUtf8().toStdString();
            });
            return out;
        }
        ClipRead unused;
        readOther(unused, &out);
        return out;
    }

private:
    bool owns(QClipboard* cb) const {
        return mode_ == QClipboard::Selection ? cb->ownsSelection() : cb->ownsClipboard();
    }

    // Asked of Qt's own bookkeeping: no X round trip.
    bool ours() {
        bool mine = false;
        onGui([&] { mine = owns(QGuiApplication::clipboard()); });
        return mine;
    }

    ClipRead readOwn() {
        ClipRead out;
        onGui([&] {
            const QMimeData* md = QGuiApplication::clipboard()->mimeData(mode_);
            if (!md) return;
            ClipItem item;
            int listed = 0;
            for (const QString& f : md->formats()) {
                if (internalType(f)) continue;
                ++listed;
                const QByteArray bytes = md->data(f);
                if (bytes.isNull()) {
                    ++out.unreadableTypes;
                    continue;
                }
                if (static_cast<std::size_t>(bytes.size()) > maxSavedBytes) {
                    ++out.oversizedTypes;
                    continue;
                }
                item.types.emplace_back(f.toStdString(), bytes.toStdString());
            }
            if (listed > 0 && item.types.empty()) out.unreadableItem = true;
            if (listed > 0 || !item.types.empty()) out.items.push_back(std::move(item));
        });
        return out;
    }

    // Another client's selection, within the read's deadline. With `text`,
    // only its text.
    void readOther(ClipRead& out, std::optional<std::string>* text) {
        // A connection per read: none outlives its server, and each read
        // talks to the server of DISPLAY now.
        auto conn = XConnection::open();
        if (!conn) return;
        std::lock_guard<std::mutex> l(conn->lock());
        XSelectionRead r(*conn, selection_);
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
                if (isText || n.find('/') == std::string::npos || internalType(QString::fromStdString(n))) continue;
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
                item.types.emplace_back(textType, std::move(utf8));
            } else {
                item.types.emplace_back(name, std::move(bytes));
            }
            bytes = std::string();
        }
        if (text) return;
        if (!wanted.empty() && item.types.empty()) out.unreadableItem = true;
        if (!wanted.empty() || !item.types.empty()) out.items.push_back(std::move(item));
    }

    const QClipboard::Mode mode_;
    const std::string selection_;
    std::atomic<long> count_{0};
    bool writing_ = false;  // GUI thread only
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::qt() {
    if (!QGuiApplication::instance()) return nullptr;
    static std::shared_ptr<Pasteboard> board = std::make_shared<QtPasteboard>(QClipboard::Clipboard, "CLIPBOARD");
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::qtPrimary() {
    if (!QGuiApplication::instance()) return nullptr;
    bool supported = false;
    onGui([&] { supported = QGuiApplication::clipboard()->supportsSelection(); });
    if (!supported) return nullptr;
    static std::shared_ptr<Pasteboard> board = std::make_shared<QtPasteboard>(QClipboard::Selection, "PRIMARY");
    return board;
}

}  // namespace lumra::desktop
