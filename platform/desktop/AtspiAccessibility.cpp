// The accessibility layer over AT-SPI 2. libatspi is not thread-safe and
// blocks on D-Bus, so every call runs on one thread of our own with its own
// GLib main context; callers wait for their answer within the time limit
// they give (`Core::ask`) and get "cannot complete" after it, while a read
// still under way goes on alone into what it owns. Focus
// comes from the toolkits' focus events, which that thread listens to, and
// while none has named a focused element, from the active frame's tree.
//
// AT-SPI counts text in code points; the answers here count UTF-16 units.
// Roles and states are translated onto the attribute names the delivery rules
// use by the table in `roleName` and the attribute readers below.

#include <atspi/atspi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ports/Accessibility.h"

namespace lumra::desktop {

namespace {

// The main context of the layer's thread while that thread runs.
std::atomic<GMainContext*>& layerContext() {
    static std::atomic<GMainContext*> c{nullptr};
    return c;
}

// ---- text ------------------------------------------------------------------

std::u16string utf16(const char* s) {
    std::u16string out;
    if (!s) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p;
        int extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            c = 0xFFFD;
        }
        ++p;
        for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
            ++p;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// UTF-16 offset of a code-point offset into the text.
int unitsOf(const std::u16string& text, int points) {
    int units = 0, seen = 0;
    while (units < static_cast<int>(text.size()) && seen < points) {
        const char16_t c = text[units];
        units += (c >= 0xD800 && c <= 0xDBFF && units + 1 < static_cast<int>(text.size())) ? 2 : 1;
        ++seen;
    }
    return units;
}

template <typename F>
bool implements(AtspiAccessible* obj, F get) {
    auto* iface = get(obj);
    if (!iface) return false;
    g_object_unref(iface);
    return true;
}
bool isText(AtspiAccessible* o) { return implements(o, atspi_accessible_get_text_iface); }
bool isEditableText(AtspiAccessible* o) { return implements(o, atspi_accessible_get_editable_text_iface); }
bool isDocument(AtspiAccessible* o) { return implements(o, atspi_accessible_get_document_iface); }
bool isValue(AtspiAccessible* o) { return implements(o, atspi_accessible_get_value_iface); }

int codeOf(GError* e) {
    if (!e) return ax::failure;
    const std::string m = e->message ? e->message : "";
    int code = ax::failure;
    if (m.find("reply") != std::string::npos || m.find("Timeout") != std::string::npos ||
        m.find("timed out") != std::string::npos || m.find("NoReply") != std::string::npos)
        code = ax::cannotComplete;
    else if (m.find("UnknownMethod") != std::string::npos || m.find("No such interface") != std::string::npos ||
             m.find("doesn't exist") != std::string::npos || m.find("not implemented") != std::string::npos)
        code = ax::attributeUnsupported;
    else if (m.find("ServiceUnknown") != std::string::npos || m.find("defunct") != std::string::npos ||
             m.find("UnknownObject") != std::string::npos)
        code = ax::invalidElement;
    g_error_free(e);
    return code;
}

// ---- roles -----------------------------------------------------------------

bool isTextRole(AtspiRole r) {
    return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_PASSWORD_TEXT ||
           r == ATSPI_ROLE_TERMINAL || r == ATSPI_ROLE_SPIN_BUTTON;
}

bool isWebDocument(AtspiRole r) { return r == ATSPI_ROLE_DOCUMENT_WEB || r == ATSPI_ROLE_DOCUMENT_FRAME; }

// The one table from AT-SPI roles (and the states that refine them) onto the
// role names of the paste rules.
std::string roleName(AtspiRole r, bool editable, bool multiLine, bool hasText) {
    switch (r) {
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return multiLine ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_TERMINAL: return "AXTextArea";
        case ATSPI_ROLE_SPIN_BUTTON: return hasText && editable ? "AXTextField" : "AXIncrementor";
        case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return editable ? "AXTextArea" : "AXGroup";
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME: return "AXWebArea";
        case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
        case ATSPI_ROLE_PUSH_BUTTON_MENU: return "AXMenuButton";
        case ATSPI_ROLE_SLIDER: return "AXSlider";
        case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
        case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
        case ATSPI_ROLE_COLOR_CHOOSER: return "AXColorWell";
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
        case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT: return "AXWindow";
        case ATSPI_ROLE_APPLICATION: return "AXApplication";
        case ATSPI_ROLE_LINK: return "AXLink";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION: return "AXStaticText";
        case ATSPI_ROLE_HEADING: return editable ? "AXTextArea" : "AXHeading";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return "AXList";
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE:
        case ATSPI_ROLE_TREE: return "AXTable";
        case ATSPI_ROLE_IMAGE: return "AXImage";
        case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
        case ATSPI_ROLE_UNKNOWN:
        case ATSPI_ROLE_INVALID: return "AXUnknown";
        default: return editable && hasText ? "AXTextArea" : "AXGroup";
    }
}

// ---- the thread ------------------------------------------------------------

class Core : public std::enable_shared_from_this<Core> {
public:
    Core() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return started_; });
    }
    ~Core() {
        // The quit runs inside the loop: one made before the thread's loop
        // had begun to run would be forgotten by it, and the join would wait
        // for ever.
        if (loop_) {
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(quit, ctx_);
            g_source_unref(quit);
        }
        if (thread_.joinable()) thread_.join();
        auto& one = Only::shared();
        std::lock_guard<std::mutex> l(one.m);
        --one.alive;
        one.ended.notify_all();
    }
    bool ready() const { return ready_; }

    // libatspi is one per process, turned by one thread: a layer made while
    // elements of an earlier one still hold that thread goes on with it, and
    // one made while it is ending waits until it has ended. Two threads would
    // both dispatch the same connections.
    static std::shared_ptr<Core> one() {
        auto& one = Only::shared();
        std::unique_lock<std::mutex> l(one.m);
        if (auto c = one.living.lock()) return c;
        one.ended.wait(l, [&] { return one.alive == 0; });
        ++one.alive;
        auto c = std::make_shared<Core>();
        one.living = c;
        return c;
    }

    // Runs `job` on the thread and gives its answer; none when the caller's
    // time ran out first. A job that could not take the thread up within the
    // limit never runs. One that started answers into a state of its own:
    // libatspi writes into the job's memory until its bus call ends (a busy
    // app's call may overrun its limit), so the caller leaves at its limit
    // while the job goes on alone, and the late answer is dropped. A prompt
    // read is waited for until its limit counted from the ask; any other
    // until a walk of a tree under it would stop (`deadline()`). The reads
    // that ask an app several things share the time limit (`left()`).
    template <typename R>
    std::optional<R> ask(double timeout, std::function<R()> job) {
        if (std::this_thread::get_id() == thread_.get_id()) return job();
        struct State {
            std::mutex m;
            std::condition_variable cv;
            bool started = false, done = false, cancelled = false, gone = false;
            std::chrono::steady_clock::time_point startedAt;
            std::function<R()> job;
            std::optional<R> out;
        };
        auto s = std::make_shared<State>();
        s->job = std::move(job);
        const int ms = std::max(10, static_cast<int>(timeout * 1000));
        // A yielding read runs only when the thread has nothing else to do:
        // GLib runs every ready source of a higher priority first.
        const int priority = Accessibility::Yielding::on() ? G_PRIORITY_LOW : G_PRIORITY_DEFAULT;
        const bool prompt = Accessibility::Promptly::on();
        const auto asked = std::chrono::steady_clock::now();
        auto span = [](double seconds) {
            return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds));
        };
        post(
            [this, s, ms, timeout, prompt, asked, span] {
                std::function<R()> job;
                // Counted before the caller can see it started: a caller that
                // leaves, and the layer going after it, then waits for it.
                {
                    std::lock_guard<std::mutex> l(runningM_);
                    ++running_;
                }
                {
                    std::lock_guard<std::mutex> l(s->m);
                    if (s->cancelled) {
                        std::lock_guard<std::mutex> r(runningM_);
                        --running_;
                        runningCv_.notify_all();
                        return;
                    }
                    s->started = true;
                    s->startedAt = std::chrono::steady_clock::now();
                    job = std::move(s->job);
                    s->cv.notify_all();
                }
                const auto from = prompt ? asked : std::chrono::steady_clock::now();
                limit() = from + span(timeout);
                deadline() = from + span(timeout * 2);
                // A prompt read whose time ran out while it waited asks nothing
                // (its answer stays "cannot complete").
                if (!prompt) atspi_set_timeout(ms, ms);
                std::optional<R> out;
                if (!prompt || left()) out = job();
                // What comes between jobs (the focus events' reads) has the whole limit again.
                atspi_set_timeout(ms, ms);
                // What the job holds (elements, whose last reference may be
                // here) goes on this thread while the layer waits for it.
                job = nullptr;
                {
                    std::lock_guard<std::mutex> l(s->m);
                    if (!s->gone) s->out = std::move(out);
                    s->done = true;
                    s->cv.notify_all();
                }
                out.reset();
                std::lock_guard<std::mutex> l(runningM_);
                --running_;
                runningCv_.notify_all();
            },
            priority);
        std::function<R()> unrun;
        std::unique_lock<std::mutex> l(s->m);
        const auto startBy = asked + span(prompt ? timeout : timeout + 0.5);
        if (!s->cv.wait_until(l, startBy, [&] { return s->started; })) {
            s->cancelled = true;
            // What the job holds goes here, not on the thread: the layer may be gone by the time it is dropped.
            unrun = std::move(s->job);
            l.unlock();
            return std::nullopt;
        }
        const auto answerBy = prompt ? asked + span(timeout) + answerMargin : s->startedAt + span(timeout * 2) + answerMargin;
        if (!s->cv.wait_until(l, answerBy, [&] { return s->done; })) {
            s->gone = true;
            return std::nullopt;
        }
        return std::move(s->out);
    }
    // Waits until no job that started is under way: a job left by its
    // caller still reads with the layer it was asked on.
    void awaitJobs() {
        std::unique_lock<std::mutex> l(runningM_);
        runningCv_.wait(l, [&] { return running_ == 0; });
    }
    // An answer that comes this soon after the caller's limit is still taken.
    static constexpr std::chrono::milliseconds answerMargin{5};

    static std::chrono::steady_clock::time_point& deadline() {
        static std::chrono::steady_clock::time_point d;
        return d;
    }
    static bool late() { return std::chrono::steady_clock::now() > deadline(); }
    // A read that asks the app more than once is given its time limit in
    // all, not for each ask: each ask gets what is left of it, and none is
    // made once it has run out (the read then cannot complete).
    static std::chrono::steady_clock::time_point& limit() {
        static std::chrono::steady_clock::time_point l;
        return l;
    }
    static bool left() {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit() - std::chrono::steady_clock::now()).count();
        if (ms <= 0) return false;
        const int m = static_cast<int>(std::max<long long>(5, ms));
        atspi_set_timeout(m, m);
        return true;
    }

    // GLib's own locks are invisible to the thread checker: every task passes
    // through this one on both sides, so its hand-over to the loop's thread is
    // seen. Never destroyed: elements may be released at exit.
    static std::mutex& handoff() {
        static auto* m = new std::mutex;
        return *m;
    }

    void post(std::function<void()> f, int priority = G_PRIORITY_DEFAULT) {
        auto* heap = new std::function<void()>(std::move(f));
        { std::lock_guard<std::mutex> l(handoff()); }
        g_main_context_invoke_full(
            ctx_, priority,
            [](gpointer p) -> gboolean {
                { std::lock_guard<std::mutex> l(handoff()); }
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // ---- state on the thread ----
    AtspiAccessible* focused = nullptr;
    std::int32_t focusedPid = 0;
    // The focus before, in another process: a desktop shell's banner or
    // panel takes the focus events for a moment and gives them back without
    // a new event from the app, whose field is still focused.
    AtspiAccessible* before = nullptr;
    GDBusConnection* session = nullptr;

    // The focused element below `root` (not `root` itself): a bounded search
    // of its showing part. A new reference, or null.
    static AtspiAccessible* focusedBelow(AtspiAccessible* root) {
        std::deque<AtspiAccessible*> todo;
        todo.push_back(ATSPI_ACCESSIBLE(g_object_ref(root)));
        AtspiAccessible* found = nullptr;
        int visited = 0;
        while (!todo.empty() && !found && visited < 2000 && !late()) {
            AtspiAccessible* n = todo.front();
            todo.pop_front();
            ++visited;
            AtspiStateSet* s = atspi_accessible_get_state_set(n);
            const bool focusedHere = s && atspi_state_set_contains(s, ATSPI_STATE_FOCUSED);
            const bool showing = !s || atspi_state_set_contains(s, ATSPI_STATE_SHOWING) || n == root;
            if (s) g_object_unref(s);
            if (focusedHere && n != root) {
                found = n;
                break;
            }
            if (showing || visited == 1) {
                GError* e = nullptr;
                const int c = std::min(atspi_accessible_get_child_count(n, &e), 512);
                if (e) g_error_free(e), e = nullptr;
                for (int i = 0; i < c; ++i) {
                    AtspiAccessible* ch = atspi_accessible_get_child_at_index(n, i, &e);
                    if (e) g_error_free(e), e = nullptr;
                    if (ch) todo.push_back(ch);
                }
            }
            g_object_unref(n);
        }
        for (auto* n : todo) g_object_unref(n);
        return found;
    }

    // Focus events name an element only once the focus moves: with none
    // known, the focused element of the frame the desktop says is active
    // is asked for. True when one was found.
    bool seekFocus() {
        if (!ready_) return false;
        if (focused) {
            AtspiStateSet* s = atspi_accessible_get_state_set(focused);
            const bool still = s && atspi_state_set_contains(s, ATSPI_STATE_FOCUSED);
            if (s) g_object_unref(s);
            if (still) return true;
        }
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return false;
        AtspiAccessible* found = nullptr;
        GError* e = nullptr;
        const int apps = std::min(atspi_accessible_get_child_count(desktop, &e), 256);
        if (e) g_error_free(e), e = nullptr;
        for (int i = 0; i < apps && !found && !late(); ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
            if (e) g_error_free(e), e = nullptr;
            if (!app) continue;
            const int frames = std::min(atspi_accessible_get_child_count(app, &e), 64);
            if (e) g_error_free(e), e = nullptr;
            for (int j = 0; j < frames && !found && !late(); ++j) {
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, j, &e);
                if (e) g_error_free(e), e = nullptr;
                if (!frame) continue;
                AtspiStateSet* s = atspi_accessible_get_state_set(frame);
                const bool active = s && atspi_state_set_contains(s, ATSPI_STATE_ACTIVE);
                if (s) g_object_unref(s);
                if (active) found = focusedBelow(frame);
                g_object_unref(frame);
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        if (!found) return false;
        if (focused) g_object_unref(focused);
        focused = found;
        focusedPid = static_cast<std::int32_t>(atspi_accessible_get_process_id(found, &e));
        if (e) g_error_free(e);
        publish();
        return true;
    }

    // The element the focus events named last, by its bus name and path,
    // for any thread.
    static std::pair<std::string, std::string> identity(AtspiAccessible* obj) {
        std::pair<std::string, std::string> id;
        if (!obj) return id;
        auto* o = ATSPI_OBJECT(obj);
        if (o->app && o->app->bus_name) id.first = o->app->bus_name;
        if (o->path) id.second = o->path;
        return id;
    }
    void publish() {
        auto id = identity(focused);
        std::lock_guard<std::mutex> l(publishedM_);
        published_ = std::move(id);
    }
    bool named(const std::pair<std::string, std::string>& id) {
        std::lock_guard<std::mutex> l(publishedM_);
        return !id.first.empty() && !id.second.empty() && published_ == id;
    }

private:
    struct Only {
        std::mutex m;
        std::condition_variable ended;
        std::weak_ptr<Core> living;
        int alive = 0;  // made and not yet ended
        static Only& shared() {
            static Only* only = new Only;  // never destroyed: a layer may end during exit
            return *only;
        }
    };

    static void onFocus(AtspiEvent* event, void* self) {
        auto* core = static_cast<Core*>(self);
        if (!event || !event->source) return;
        const bool gained = std::strcmp(event->type, "focus:") == 0 || event->detail1 == 1;
        if (!gained) return;
        GError* e = nullptr;
        const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(event->source, &e));
        if (e) g_error_free(e);
        if (core->focused && pid != core->focusedPid) {
            if (core->before) g_object_unref(core->before);
            core->before = core->focused;
        } else if (core->focused) {
            g_object_unref(core->focused);
        }
        core->focused = ATSPI_ACCESSIBLE(g_object_ref(event->source));
        core->focusedPid = pid;
        core->publish();
    }

    void run() {
        pthread_setname_np(pthread_self(), "accessibility");  // so a look at the process's threads finds it
        ctx_ = g_main_context_new();
        g_main_context_push_thread_default(ctx_);
        loop_ = g_main_loop_new(ctx_, FALSE);
        layerContext() = ctx_;
        GError* err = nullptr;
        session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (err) g_error_free(err);
        // A session bus that goes away must not end the program (GIO's default).
        if (session) g_dbus_connection_set_exit_on_close(session, FALSE);
        // atspi_init gives 0 on success, 1 when it was already set up and 2
        // without an accessibility bus. libatspi is left without a connection
        // then, and any later call (setting its main context too) fails
        // libdbus's check on it, which aborts: nothing more is called.
        static std::atomic<bool> initialised{false};
        const int rc = atspi_init();
        if (rc == 0) initialised = atspi_get_a11y_bus() != nullptr;
        ready_ = (rc == 0 || rc == 1) && initialised && atspi_get_a11y_bus() != nullptr;
        if (ready_) {
            atspi_set_main_context(ctx_);
            listener_ = atspi_event_listener_new(&Core::onFocus, this, nullptr);
            atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
            atspi_event_listener_register(listener_, "focus:", nullptr);
            // Whatever has the focus already, before any event names it: once
            // the loop runs, so that starting does not wait on other apps.
            GSource* seek = g_idle_source_new();
            g_source_set_callback(
                seek,
                [](gpointer self) -> gboolean {
                    atspi_set_timeout(500, 500);
                    limit() = deadline() = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    static_cast<Core*>(self)->seekFocus();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(seek, ctx_);
            g_source_unref(seek);
        }
        {
            std::lock_guard<std::mutex> l(m_);
            started_ = true;
            cv_.notify_all();
        }
        g_main_loop_run(loop_);
        if (listener_) {
            atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
            atspi_event_listener_deregister(listener_, "focus:", nullptr);
            g_object_unref(listener_);
        }
        if (focused) g_object_unref(focused);
        if (before) g_object_unref(before);
        if (session) g_object_unref(session);
        layerContext() = nullptr;
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }

    std::thread thread_;
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    AtspiEventListener* listener_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
    std::mutex publishedM_;
    std::pair<std::string, std::string> published_;
    std::atomic<bool> ready_{false};
    std::mutex runningM_;
    std::condition_variable runningCv_;
    int running_ = 0;
};

// ---- elements --------------------------------------------------------------

class El : public AxElement {
public:
    enum class Kind { object, systemWide };
    El(std::shared_ptr<Core> core, AtspiAccessible* obj, std::int32_t pid)
        : core_(std::move(core)), obj_(obj), pid_(pid) {
        if (obj_) {
            auto* o = ATSPI_OBJECT(obj_);
            if (o->app && o->app->bus_name) bus_ = o->app->bus_name;
            if (o->path) path_ = o->path;
        }
    }
    explicit El(std::shared_ptr<Core> core) : core_(std::move(core)), kind_(Kind::systemWide) {}
    ~El() override {
        if (obj_) {
            AtspiAccessible* o = obj_;
            core_->post([o] { g_object_unref(o); });
        }
    }
    bool same(const AxElement& other) const override {
        auto* e = dynamic_cast<const El*>(&other);
        if (!e || e->kind_ != kind_) return false;
        if (kind_ == Kind::systemWide) return true;
        return bus_ == e->bus_ && path_ == e->path_;
    }
    std::int32_t pid() const override { return pid_; }
    AtspiAccessible* obj() const { return obj_; }
    std::pair<std::string, std::string> identity() const { return {bus_, path_}; }
    Kind kind() const { return kind_; }

private:
    std::shared_ptr<Core> core_;
    AtspiAccessible* obj_ = nullptr;
    std::int32_t pid_ = 0;
    Kind kind_ = Kind::object;
    std::string bus_, path_;
};

// Every read's job holds what it reads from by value (the element, the
// name), answers by value, and reaches the layer through `this`: the layer
// waits, as it goes, for the jobs its callers left (`Core::awaitJobs`).
class Atspi : public Accessibility {
public:
    Atspi() : core_(Core::one()) {}
    ~Atspi() override { core_->awaitJobs(); }

    bool ready() const { return core_->ready(); }

    // The session bus may be asked from any thread: the answer does not
    // wait behind the reads of a busy app.
    bool trusted() override { return core_->ready() && readEnabled(); }

    bool switchOn(std::string& how) override {
        const bool ok = core_->ask<bool>(1.0, [this] { return writeEnabled(true); }).value_or(false);
        how = ok ? "org.a11y.Status IsEnabled set on the session bus" : "the accessibility bus did not answer";
        return ok;
    }

    Element systemWide() override { return std::make_shared<El>(core_); }

    bool focusEventsName(const Element& element) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        return el && el->kind() == El::Kind::object && core_->named(el->identity());
    }

    Element application(std::int32_t pid, double timeout) override {
        if (pid <= 0) return nullptr;
        return core_
            ->ask<Element>(timeout,
                           [this, pid]() -> Element {
                               AtspiAccessible* app = appOf(pid);
                               if (!app) return nullptr;
                               return std::make_shared<El>(core_, app, pid);
                           })
            .value_or(nullptr);
    }

    AxAnswer attribute(const Element& element, const std::string& name, double timeout) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        if (!el) return AxAnswer::fail(ax::illegalArgument);
        return core_->ask<AxAnswer>(timeout, [this, el, name] { return read(*el, name); })
            .value_or(AxAnswer::fail(ax::cannotComplete));
    }

    std::vector<std::string> attributeNames(const Element& element, double timeout) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        if (!el || el->kind() != El::Kind::object) return {};
        return core_->ask<std::vector<std::string>>(timeout, [this, el] { return names(el->obj()); })
            .value_or(std::vector<std::string>{});
    }

    AxAnswer settable(const Element& element, const std::string& name, double timeout) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        if (!el || el->kind() != El::Kind::object) return AxAnswer::fail(ax::illegalArgument);
        return core_
            ->ask<AxAnswer>(timeout,
                            [this, el, name] {
                                AxAnswer out = AxAnswer::fail(ax::cannotComplete);
                                if (name != "AXValue" && name != "AXSelectedTextRange")
                                    return AxAnswer::of(AxValue::ofBool(false));
                                AtspiStateSet* s = state(el->obj(), out.error);
                                if (!s) return out;
                                const bool editable = atspi_state_set_contains(s, ATSPI_STATE_EDITABLE);
                                g_object_unref(s);
                                return AxAnswer::of(AxValue::ofBool(editable && isEditableText(el->obj())));
                            })
            .value_or(AxAnswer::fail(ax::cannotComplete));
    }

    AxAnswer stringForRange(const Element& element, AxRange range, double timeout) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        if (!el || el->kind() != El::Kind::object) return AxAnswer::fail(ax::parameterizedUnsupported);
        return core_
            ->ask<AxAnswer>(timeout,
                            [this, el, range] {
                                std::u16string text;
                                int error = ax::success;
                                if (!fullText(el->obj(), text, error))
                                    return AxAnswer::fail(error == ax::attributeUnsupported
                                                              ? ax::parameterizedUnsupported
                                                              : error);
                                if (range.location < 0 || range.length < 0 ||
                                    range.location + range.length > static_cast<int>(text.size()))
                                    return AxAnswer::fail(ax::illegalArgument);
                                return AxAnswer::of(AxValue::ofText(text.substr(range.location, range.length)));
                            })
            .value_or(AxAnswer::fail(ax::cannotComplete));
    }

    int setAttribute(const Element& element, const std::string& name, const AxValue& value, double timeout) override {
        auto el = std::dynamic_pointer_cast<const El>(element);
        if (!el) return ax::illegalArgument;
        if (name != "AXManualAccessibility") return ax::attributeUnsupported;
        return core_
            ->ask<int>(timeout,
                       [this, el, on = value.boolean] {
                           // The toolkits build their trees when accessibility is on; asking
                           // for the app's windows then makes it answer with a full tree.
                           if (on && !readEnabled()) writeEnabled(true);
                           if (el->kind() != El::Kind::object) return ax::success;
                           GError* e = nullptr;
                           atspi_accessible_get_child_count(el->obj(), &e);
                           return e ? codeOf(e) : ax::success;
                       })
            .value_or(ax::cannotComplete);
    }

private:
    // ---- on the thread ----

    bool readEnabled() {
        if (!core_->session) return false;
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            core_->session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 500,
            nullptr, &e);
        if (e) {
            g_error_free(e);
            return false;
        }
        GVariant* inner = nullptr;
        g_variant_get(r, "(v)", &inner);
        const bool on = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
        g_variant_unref(r);
        return on;
    }

    bool writeEnabled(bool on) {
        if (!core_->session) return false;
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            core_->session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &e);
        if (e) {
            g_error_free(e);
            return false;
        }
        if (r) g_variant_unref(r);
        return true;
    }

    AtspiAccessible* appOf(std::int32_t pid) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        AtspiAccessible* found = nullptr;
        GError* e = nullptr;
        const int n = atspi_accessible_get_child_count(desktop, &e);
        if (e) g_error_free(e), e = nullptr;
        for (int i = 0; i < n && !found && !Core::late(); ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
            if (e) g_error_free(e), e = nullptr;
            if (!app) continue;
            const auto p = static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &e));
            if (e) g_error_free(e), e = nullptr;
            if (p == pid) found = app;
            else g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    AtspiStateSet* state(AtspiAccessible* obj, int& error) {
        AtspiStateSet* s = atspi_accessible_get_state_set(obj);
        if (!s) error = ax::cannotComplete;
        return s;
    }

    bool has(AtspiAccessible* obj, AtspiStateType t) {
        AtspiStateSet* s = atspi_accessible_get_state_set(obj);
        if (!s) return false;
        const bool yes = atspi_state_set_contains(s, t);
        g_object_unref(s);
        return yes;
    }

    bool role(AtspiAccessible* obj, AtspiRole& r, int& error) {
        GError* e = nullptr;
        r = atspi_accessible_get_role(obj, &e);
        if (e) {
            error = codeOf(e);
            return false;
        }
        return true;
    }

    bool fullText(AtspiAccessible* obj, std::u16string& out, int& error) {
        if (!isText(obj)) {
            error = ax::attributeUnsupported;
            return false;
        }
        AtspiText* text = atspi_accessible_get_text_iface(obj);
        GError* e = nullptr;
        const int count = Core::left() ? atspi_text_get_character_count(text, &e) : -1;
        if (e || count < 0) {
            g_object_unref(text);
            error = e ? codeOf(e) : ax::cannotComplete;
            return false;
        }
        if (!Core::left()) {
            g_object_unref(text);
            error = ax::cannotComplete;
            return false;
        }
        gchar* s = atspi_text_get_text(text, 0, count, &e);
        g_object_unref(text);
        if (e) {
            if (s) g_free(s);
            error = codeOf(e);
            return false;
        }
        out = utf16(s);
        g_free(s);
        return true;
    }

    std::map<std::string, std::string> objectAttributes(AtspiAccessible* obj) {
        std::map<std::string, std::string> out;
        GError* e = nullptr;
        GHashTable* h = atspi_accessible_get_attributes(obj, &e);
        if (e) g_error_free(e);
        if (!h) return out;
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, h);
        while (g_hash_table_iter_next(&it, &k, &v)) out[static_cast<char*>(k)] = v ? static_cast<char*>(v) : "";
        g_hash_table_unref(h);
        return out;
    }

    Element wrap(AtspiAccessible* obj) {
        if (!obj) return nullptr;
        GError* e = nullptr;
        const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(obj, &e));
        if (e) g_error_free(e);
        return std::make_shared<El>(core_, obj, pid);
    }

    AtspiAccessible* parentOf(AtspiAccessible* obj, int& error) {
        GError* e = nullptr;
        AtspiAccessible* p = atspi_accessible_get_parent(obj, &e);
        if (e) {
            error = codeOf(e);
            return nullptr;
        }
        return p;
    }

    // The app's focused element: the one the focus events named when it is
    // in this app and still focused, else a bounded search of its tree.
    AtspiAccessible* focusedIn(AtspiAccessible* app, std::int32_t pid) {
        if (core_->focused && core_->focusedPid == pid && has(core_->focused, ATSPI_STATE_FOCUSED))
            return ATSPI_ACCESSIBLE(g_object_ref(core_->focused));
        return Core::focusedBelow(app);
    }

    AtspiAccessible* windowOf(AtspiAccessible* app, std::int32_t pid) {
        GError* e = nullptr;
        const int c = atspi_accessible_get_child_count(app, &e);
        if (e) g_error_free(e), e = nullptr;
        AtspiAccessible* firstShowing = nullptr;
        for (int i = 0; i < c; ++i) {
            AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &e);
            if (e) g_error_free(e), e = nullptr;
            if (!w) continue;
            if (has(w, ATSPI_STATE_ACTIVE)) {
                if (firstShowing) g_object_unref(firstShowing);
                return w;
            }
            if (!firstShowing && has(w, ATSPI_STATE_SHOWING)) firstShowing = w;
            else g_object_unref(w);
        }
        // No window says it is active: the one holding the focused element.
        if (AtspiAccessible* f = focusedIn(app, pid)) {
            AtspiAccessible* n = f;
            for (int depth = 0; depth < 100 && n; ++depth) {
                int err = 0;
                AtspiAccessible* p = parentOf(n, err);
                if (!p) break;
                if (p == app || ATSPI_OBJECT(p)->path == std::string(ATSPI_OBJECT(app)->path)) {
                    g_object_unref(p);
                    if (firstShowing) g_object_unref(firstShowing);
                    return n;
                }
                g_object_unref(n);
                n = p;
            }
            if (n) g_object_unref(n);
        }
        return firstShowing;
    }

    std::optional<std::u16string> documentUrl(AtspiAccessible* obj) {
        if (!isDocument(obj)) return std::nullopt;
        AtspiDocument* d = atspi_accessible_get_document_iface(obj);
        std::optional<std::u16string> out;
        for (const char* key : {"DocURL", "URI", "URL"}) {
            GError* e = nullptr;
            gchar* v = atspi_document_get_document_attribute_value(d, const_cast<gchar*>(key), &e);
            if (e) g_error_free(e);
            if (v && *v) out = utf16(v);
            if (v) g_free(v);
            if (out) break;
        }
        g_object_unref(d);
        return out;
    }

    std::vector<std::string> names(AtspiAccessible* obj) {
        std::vector<std::string> out = {"AXRole", "AXParent", "AXChildren", "AXFocused"};
        AtspiRole r = ATSPI_ROLE_INVALID;
        int err = 0;
        if (!role(obj, r, err)) return out;
        const bool editable = has(obj, ATSPI_STATE_EDITABLE);
        if (r == ATSPI_ROLE_PASSWORD_TEXT) out.push_back("AXSubrole");
        if (isText(obj)) {
            out.push_back("AXValue");
            out.push_back("AXNumberOfCharacters");
            out.push_back("AXSelectedText");
            if (editable || isTextRole(r)) out.push_back("AXSelectedTextRange");
        }
        if (editable && !isTextRole(r)) {
            out.push_back("AXEditableAncestor");
            out.push_back("AXHighestEditableAncestor");
        }
        auto attrs = objectAttributes(obj);
        if (attrs.count("tag") || attrs.count("id") || attrs.count("class")) {
            out.push_back("AXDOMIdentifier");
            out.push_back("AXDOMClassList");
        }
        if (isWebDocument(r)) out.push_back("AXURL");
        return out;
    }

    AxAnswer read(const El& el, const std::string& name) {
        if (el.kind() == El::Kind::systemWide) {
            if (name != "AXFocusedUIElement") return AxAnswer::fail(ax::attributeUnsupported);
            if (!core_->ready()) return AxAnswer::fail(ax::apiDisabled);
            // A shell's banner may hold the focus events for a moment while
            // the field before it keeps its focus.
            if (core_->focused && !has(core_->focused, ATSPI_STATE_FOCUSED) && core_->before &&
                has(core_->before, ATSPI_STATE_FOCUSED))
                return AxAnswer::of(AxValue::ofElement(wrap(ATSPI_ACCESSIBLE(g_object_ref(core_->before)))));
            if (core_->seekFocus())
                return AxAnswer::of(AxValue::ofElement(wrap(ATSPI_ACCESSIBLE(g_object_ref(core_->focused)))));
            return AxAnswer::fail(ax::noValue);
        }
        AtspiAccessible* obj = el.obj();
        int err = ax::success;
        AtspiRole r = ATSPI_ROLE_INVALID;
        if (name == "AXRole" || name == "AXSubrole") {
            if (!Core::left()) return AxAnswer::fail(ax::cannotComplete);
            if (!role(obj, r, err)) return AxAnswer::fail(err);
            if (name == "AXSubrole")
                return r == ATSPI_ROLE_PASSWORD_TEXT ? AxAnswer::of(AxValue::ofText(u"AXSecureTextField"))
                                                     : AxAnswer::fail(ax::noValue);
            if (!Core::left()) return AxAnswer::fail(ax::cannotComplete);
            AtspiStateSet* s = atspi_accessible_get_state_set(obj);
            const bool editable = s && atspi_state_set_contains(s, ATSPI_STATE_EDITABLE);
            const bool multi = s && atspi_state_set_contains(s, ATSPI_STATE_MULTI_LINE);
            if (s) g_object_unref(s);
            if (!Core::left()) return AxAnswer::fail(ax::cannotComplete);
            std::string n = roleName(r, editable, multi || r == ATSPI_ROLE_TERMINAL, isText(obj));
            if (n == "AXGroup" && Core::left()) {
                // A toolkit's top-level widget is a window whatever its role.
                int e2 = 0;
                AtspiRole pr = ATSPI_ROLE_INVALID;
                if (AtspiAccessible* p = parentOf(obj, e2)) {
                    if (role(p, pr, e2) && pr == ATSPI_ROLE_APPLICATION) n = "AXWindow";
                    g_object_unref(p);
                }
            }
            return AxAnswer::of(AxValue::ofText(utf16(n.c_str())));
        }
        if (name == "AXValue" || name == "AXNumberOfCharacters") {
            std::u16string text;
            if (!fullText(obj, text, err)) {
                if (err == ax::attributeUnsupported && name == "AXValue" && Core::left() && isValue(obj)) {
                    AtspiValue* v = atspi_accessible_get_value_iface(obj);
                    GError* e = nullptr;
                    const double d = atspi_value_get_current_value(v, &e);
                    g_object_unref(v);
                    if (e) return AxAnswer::fail(codeOf(e));
                    return AxAnswer::of(AxValue::ofNumber(d));
                }
                return AxAnswer::fail(err);
            }
            if (name == "AXValue") return AxAnswer::of(AxValue::ofText(std::move(text)));
            return AxAnswer::of(AxValue::ofNumber(static_cast<double>(text.size())));
        }
        if (name == "AXSelectedTextRange" || name == "AXSelectedText") {
            if (!isText(obj)) return AxAnswer::fail(ax::attributeUnsupported);
            if (!Core::left()) return AxAnswer::fail(ax::cannotComplete);
            AtspiText* t = atspi_accessible_get_text_iface(obj);
            GError* e = nullptr;
            const int n = atspi_text_get_n_selections(t, &e);
            if (e) g_error_free(e), e = nullptr;
            int start = -1, end = -1;
            if (n > 0) {
                if (!Core::left()) {
                    g_object_unref(t);
                    return AxAnswer::fail(ax::cannotComplete);
                }
                AtspiRange* range = atspi_text_get_selection(t, 0, &e);
                if (e) g_error_free(e), e = nullptr;
                if (range) {
                    start = std::min(range->start_offset, range->end_offset);
                    end = std::max(range->start_offset, range->end_offset);
                    g_free(range);
                }
            }
            if (name == "AXSelectedText") {
                g_object_unref(t);
                if (start < 0 || end <= start) return AxAnswer::fail(ax::noValue);
                std::u16string text;
                if (!fullText(obj, text, err)) return AxAnswer::fail(err);
                const int a = unitsOf(text, start), b = unitsOf(text, end);
                return AxAnswer::of(AxValue::ofText(text.substr(a, b - a)));
            }
            if (start < 0) {
                if (!Core::left()) {
                    g_object_unref(t);
                    return AxAnswer::fail(ax::cannotComplete);
                }
                const int caret = atspi_text_get_caret_offset(t, &e);
                if (e) {
                    g_object_unref(t);
                    return AxAnswer::fail(codeOf(e));
                }
                // -1: the caret is not in this element (a browser's editable
                // element holds it in a child); it is not at the start.
                if (caret < 0) {
                    g_object_unref(t);
                    return AxAnswer::fail(ax::noValue);
                }
                start = end = caret;
            }
            g_object_unref(t);
            std::u16string text;
            if (!fullText(obj, text, err)) return AxAnswer::fail(err);
            const int a = unitsOf(text, start), b = unitsOf(text, end);
            return AxAnswer::of(AxValue::ofRange({a, b - a}));
        }
        if (name == "AXFocused") return AxAnswer::of(AxValue::ofBool(has(obj, ATSPI_STATE_FOCUSED)));
        if (name == "AXParent") {
            AtspiAccessible* p = parentOf(obj, err);
            if (!p) return AxAnswer::fail(err ? err : ax::noValue);
            return AxAnswer::of(AxValue::ofElement(wrap(p)));
        }
        if (name == "AXChildren") {
            GError* e = nullptr;
            const int c = std::min(atspi_accessible_get_child_count(obj, &e), 256);
            if (e) return AxAnswer::fail(codeOf(e));
            std::vector<Element> kids;
            for (int i = 0; i < c; ++i) {
                AtspiAccessible* ch = atspi_accessible_get_child_at_index(obj, i, &e);
                if (e) g_error_free(e), e = nullptr;
                if (ch) kids.push_back(wrap(ch));
            }
            return AxAnswer::of(AxValue::ofElements(std::move(kids)));
        }
        if (name == "AXFocusedUIElement" || name == "AXFocusedWindow") {
            if (!role(obj, r, err)) return AxAnswer::fail(err);
            if (r != ATSPI_ROLE_APPLICATION) return AxAnswer::fail(ax::attributeUnsupported);
            AtspiAccessible* found = name == "AXFocusedUIElement" ? focusedIn(obj, el.pid()) : windowOf(obj, el.pid());
            if (!found) return AxAnswer::fail(ax::noValue);
            return AxAnswer::of(AxValue::ofElement(wrap(found)));
        }
        if (name == "AXEditableAncestor" || name == "AXHighestEditableAncestor") {
            if (!role(obj, r, err)) return AxAnswer::fail(err);
            if (isTextRole(r) || !has(obj, ATSPI_STATE_EDITABLE)) return AxAnswer::fail(ax::noValue);
            AtspiAccessible* nearest = ATSPI_ACCESSIBLE(g_object_ref(obj));
            AtspiAccessible* highest = ATSPI_ACCESSIBLE(g_object_ref(obj));
            AtspiAccessible* n = ATSPI_ACCESSIBLE(g_object_ref(obj));
            for (int depth = 0; depth < 50; ++depth) {
                int e2 = 0;
                AtspiAccessible* p = parentOf(n, e2);
                g_object_unref(n);
                n = p;
                if (!p || !has(p, ATSPI_STATE_EDITABLE)) break;
                g_object_unref(highest);
                highest = ATSPI_ACCESSIBLE(g_object_ref(p));
            }
            if (n) g_object_unref(n);
            if (name == "AXEditableAncestor") {
                g_object_unref(highest);
                return AxAnswer::of(AxValue::ofElement(wrap(nearest)));
            }
            g_object_unref(nearest);
            return AxAnswer::of(AxValue::ofElement(wrap(highest)));
        }
        if (name == "AXURL") {
            auto url = documentUrl(obj);
            if (!url) return AxAnswer::fail(ax::noValue);
            return AxAnswer::of(AxValue::ofUrl(*url));
        }
        if (name == "AXDocument") {
            // A window's document: the first web document below it.
            std::deque<std::pair<AtspiAccessible*, int>> todo{{ATSPI_ACCESSIBLE(g_object_ref(obj)), 0}};
            std::optional<std::u16string> url;
            int visited = 0;
            while (!todo.empty() && !url && visited < 300 && !Core::late()) {
                auto [n, depth] = todo.front();
                todo.pop_front();
                ++visited;
                AtspiRole nr;
                int e2 = 0;
                if (role(n, nr, e2) && isWebDocument(nr)) url = documentUrl(n);
                if (!url && depth < 8) {
                    GError* e = nullptr;
                    const int c = std::min(atspi_accessible_get_child_count(n, &e), 64);
                    if (e) g_error_free(e), e = nullptr;
                    for (int i = 0; i < c; ++i) {
                        AtspiAccessible* ch = atspi_accessible_get_child_at_index(n, i, &e);
                        if (e) g_error_free(e), e = nullptr;
                        if (ch) todo.push_back({ch, depth + 1});
                    }
                }
                g_object_unref(n);
            }
            for (auto& [n, d] : todo) g_object_unref(n);
            if (!url) return AxAnswer::fail(ax::noValue);
            return AxAnswer::of(AxValue::ofText(*url));
        }
        if (name == "AXDOMIdentifier" || name == "AXDOMClassList") {
            auto attrs = objectAttributes(obj);
            auto it = attrs.find(name == "AXDOMIdentifier" ? "id" : "class");
            if (it == attrs.end()) return AxAnswer::fail(ax::noValue);
            return AxAnswer::of(AxValue::ofText(utf16(it->second.c_str())));
        }
        return AxAnswer::fail(ax::attributeUnsupported);
    }

    std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<Accessibility> Accessibility::atspi() {
    static std::mutex m;
    static std::weak_ptr<Accessibility> current;
    std::lock_guard<std::mutex> l(m);
    if (auto a = current.lock()) return a;
    // Without a bus to find the accessibility bus on, libatspi trips over a
    // missing connection (an assertion that aborts): no accessibility then.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* direct = std::getenv("AT_SPI_BUS_ADDRESS");
    if ((!session || !*session) && (!direct || !*direct)) return nullptr;
    auto a = std::make_shared<Atspi>();
    if (!a->ready()) return nullptr;
    current = a;
    return a;
}

}  // namespace lumra::desktop

// libatspi sets its bus connections up on GLib's default main context: the
// accessibility bus in atspi_init (moved by atspi_set_main_context after it),
// and each app's own connection, made when the app is first met, for good.
// The GUI thread turns that context, so an app's connection was served on two
// threads, and when the app quit, the layer's thread closed it (its last
// unref) while the GUI thread was dispatching its hang-up: the program died.
// libatspi calls this through the dynamic linker, which finds the program's
// definition first: while the layer's thread runs, the default context is
// replaced by that thread's own, and libatspi's setup does the rest.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto setup = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    if (!setup) return;
    GMainContext* layer = lumra::desktop::layerContext().load();
    if (layer && (!context || context == g_main_context_default())) context = layer;
    setup(connection, context);
}
