// The clipboard and the primary selection over QClipboard. Writes run on the
// GUI thread: X11 only serves a selection from a live owner whose event loop
// turns, and Qt's clipboard is not thread-safe. Reads of what we own stay
// local; another client's selection is read on the calling thread over an X
// connection of our own, with one deadline for the whole read, because Qt's
// own reads wait about five seconds per type on the GUI thread for an owner
// that never answers. The change counter is our own: it moves on
// QClipboard::changed for our mode, once per write of ours. On X11 the
// requests other clients make of what we own are counted as Qt's event loop
// hands them over, so the paste knows when the app has read the words.

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/desktop/XSelection.h"
#include "platform/ports/Pasteboard.h"

namespace lumra::desktop {

namespace {

template <typename F>
void onGui(F&& f) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Types Qt makes up for itself or that only serve the selection protocol.
bool internalType(const QString& t) { return t.startsWith("application/x-qt-") || XSelection::internalType(t.toStdString()); }

// Counts the requests for a selection's bytes that reach Qt's X11 event loop.
// A request is seen here just before Qt answers it; the count moves on after
// the answer, when the loop turns again.
class SelectionReads : public QAbstractNativeEventFilter {
public:
    // None where the toolkit does not run on X11. The filter leaves the
    // application's list when it goes.
    static std::unique_ptr<SelectionReads> install(const char* selection) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        Display* d = x11 ? x11->display() : nullptr;
        if (!d) return nullptr;
        auto f = std::make_unique<SelectionReads>();
        f->selection_ = XInternAtom(d, selection, False);
        f->targets_ = XInternAtom(d, "TARGETS", False);
        // Every client's resources share its base: the bits outside the mask.
        if (auto* c = x11->connection()) f->clientBits_ = ~static_cast<unsigned long>(xcb_get_setup(c)->resource_id_mask);
        // Asking which types there are, or when we took the selection, reads nothing.
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
            f->listing_.push_back(XInternAtom(d, name, False));
        QCoreApplication::instance()->installNativeEventFilter(f.get());
        return f;
    }

    long count() const { return count_->load(); }

    // GUI thread, after each write of ours that took.
    void wrote() {
        std::lock_guard<std::mutex> l(listing_m_);
        ++writes_;
    }
    void keyGoes() {
        std::lock_guard<std::mutex> l(listing_m_);
        keyAt_ = writes_;
    }
    // Whether the client of `window`, if it asks for the list at each
    // change, has asked since the last write.
    bool hasListed(unsigned long window) {
        const unsigned long client = window & clientBits_;
        std::lock_guard<std::mutex> l(listing_m_);
        if (!watchers_.count(client)) return true;
        auto it = askedAt_.find(client);
        return it != askedAt_.end() && it->second == writes_;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        auto* r = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (r->selection != selection_) return false;
        if (r->target == targets_) {
            const unsigned long client = r->requestor & clientBits_;
            std::lock_guard<std::mutex> l(listing_m_);
            askedAt_[client] = writes_;
            if (keyAt_ != writes_) watchers_.insert(client);
        }
        for (unsigned long a : listing_)
            if (r->target == a) return false;
        QMetaObject::invokeMethod(qGuiApp, [count = count_] { ++*count; }, Qt::QueuedConnection);
        return false;
    }

private:
    unsigned long selection_ = 0;
    unsigned long targets_ = 0;
    unsigned long clientBits_ = ~0ul;
    std::vector<unsigned long> listing_;
    std::mutex listing_m_;
    long writes_ = 0;
    long keyAt_ = -1;
    std::map<unsigned long, long> askedAt_;  // client -> the write it last asked the list after
    std::set<unsigned long> watchers_;
    std::shared_ptr<std::atomic<long>> count_ = std::make_shared<std::atomic<long>>(0);
};

class QtPasteboard : public Pasteboard {
public:
    QtPasteboard(QClipboard::Mode mode, std::string selection) : mode_(mode), selection_(std::move(selection)) {
        onGui([this] {
            auto* cb = QGuiApplication::clipboard();
            QObject::connect(cb, &QClipboard::changed, cb, [this](QClipboard::Mode m) {
                if (m == mode_ && !writing_) ++count_;
            });
            reads_ = SelectionReads::install(selection_.c_str());
        });
    }

    std::optional<long> readCount() override {
        if (!reads_) return std::nullopt;
        return reads_->count();
    }

    long changeCount() override { return count_.load(); }

    bool focusHasListed() override {
        if (!reads_) return true;
        bool out = true;
        onGui([&] {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            if (!x11 || !x11->display()) return;
            Window focus = None;
            int revert = 0;
            XGetInputFocus(x11->display(), &focus, &revert);
            if (focus != None && focus != PointerRoot) out = reads_->hasListed(focus);
        });
        return out;
    }

    void pasteKeyGoes() override {
        if (reads_) reads_->keyGoes();
    }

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
            if (ok && reads_) reads_->wrote();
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

    void readOther(ClipRead& out, std::optional<std::string>* text) { XSelection::read("", selection_, out, text); }

    const QClipboard::Mode mode_;
    const std::string selection_;
    std::atomic<long> count_{0};
    bool writing_ = false;  // GUI thread only
    std::unique_ptr<SelectionReads> reads_;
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
