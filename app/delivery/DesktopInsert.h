#pragma once
// The paste procedure and copying on this desktop: the words go through the
// clipboard and a posted Control+V (Control+Shift+V in most terminals; the
// primary selection and Shift+Insert in terminals with no other keyboard
// paste) into the field read at the stop, after checking that the same app, window and
// element are still in front; the take's marks follow as images while the
// field stays; the user's clipboard is put back unless something else
// changed it meanwhile. Copies and every clipboard write run in turn on the
// paste queue; a run never blocks the queue's thread (its waits are timed
// steps), so the main thread never waits for it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/delivery/Insert.h"
#include "platform/dispatch/Queue.h"
#include "platform/ports/Accessibility.h"

namespace lumra {

class DesktopInsert : public Insert, public std::enable_shared_from_this<DesktopInsert> {
public:
    // The flags of the keys that must be up before the paste key goes out.
    struct HeldKeys {
        std::uint64_t stop = 0;
        std::uint64_t pen = 0;
        // When the desktop's own shortcut for `lumra dictate` ran it, if
        // that was within desktopShortcutSettle of the paste.
        std::optional<double> shortcutAt;
    };
    // How long after such a shortcut's command the paste key waits: the
    // desktop is still handling the shortcut when its command arrives, and a
    // key sent at once went nowhere (GNOME). A take whose words came later
    // than that, or that no command stopped, does not wait.
    static constexpr double desktopShortcutSettle = 0.2;
    // A take's marks sheet, drawn by the ink room.
    struct Sheet {
        std::string png;
        int width = 0;
        int height = 0;
    };
    struct SheetHooks {
        std::function<bool(const std::filesystem::path& dir)> ready;
        std::function<std::optional<Sheet>(const std::filesystem::path& dir)> make;
    };

    static std::shared_ptr<DesktopInsert> make();

    // A focus that moves away at the stop and back within this long (a
    // toolkit taking a key grab for the window losing the focus) is read
    // again before the stop's decision calls the field moved.
    static constexpr double passingFocus = 0.15;
    // The paste looks at the field once more just before it pastes, beside
    // the clipboard's save and write, and waits for that look at most this
    // long: a busy app's answer that comes later is not waited for (the
    // window manager has said by then that the app and window are the same).
    static constexpr double pasteLookLimit = 0.05;
    // A stop's read of a text field this young is the paste's look.
    static constexpr double freshRead = 0.03;
    // The words stay on the clipboard at least this long after the paste
    // key, and where the clipboard says who has read it, until the app has
    // read them, at most readLimit: a busy app reads late, and putting the
    // person's clipboard back first pastes that instead of the words.
    static constexpr double keepWords = 0.5;
    static constexpr double readLimit = 3.0;
    // An app that asks which types the clipboard holds whenever it changes
    // gets the paste key once it has asked, at most this long after the
    // write: on a busy machine its question can still be out when the key
    // comes, and its paste then gets the list in place of the words.
    static constexpr double listLimit = 0.5;

    void decision(const std::string& text, const std::optional<FieldTarget>& field,
                  const std::optional<std::string>& miss, bool forInk, bool waitForTree,
                  std::function<void(Decision, std::optional<FieldTarget>)> completion) override;
    void deliver(const std::string& text, const std::optional<FieldTarget>& field,
                 const std::optional<std::string>& miss, const std::vector<std::filesystem::path>& marks,
                 double controlWait, bool learn, std::function<void()> posted,
                 std::function<void(Outcome, std::string)> completion) override;
    void copyTranscript(const std::string& text, const std::optional<std::filesystem::path>& sheet,
                        std::function<void(bool)> completion) override;
    void requestTrustOnce() override;

    void setSheetHooks(SheetHooks hooks) { sheets_ = std::move(hooks); }

    // Read from the settings (start, stop and pen keys).
    static HeldKeys heldKeys();
    // How an app takes a keyboard paste: the clipboard with Control+V or
    // Control+Shift+V, the primary selection with Shift+Insert, or not at all
    // (known to take no keyboard paste).
    enum class PasteWay { controlV, controlShiftV, primaryShiftInsert, none };
    // Known by desktop-file id or by WM_CLASS (instance or class), whatever
    // the distribution calls the desktop file.
    static PasteWay pasteWay(const std::string& bundle, const std::string& wmInstance = {},
                             const std::string& wmClass = {});
    static std::string trimmed(const std::string& text);
    // The words as they go into a field whose text before the caret is
    // `before` (none: unreadable): one space first when that text ends with a
    // letter, a digit or closing punctuation and the words begin with a
    // letter or digit.
    static std::string joined(const std::optional<std::u16string>& before, const std::string& words);

    // Lets the run under way finish (its clipboard put back), ends the runs
    // waiting and every later one at once without touching the desktop, and
    // calls `closed` (on some thread) once nothing of this insert runs.
    void close(std::function<void()> closed);

    // The order of runs: the next starts when the one before calls done.
    class Lane : public std::enable_shared_from_this<Lane> {
    public:
        explicit Lane(Queue queue) : queue_(std::move(queue)) {}
        void enqueue(std::function<void(std::function<void()> done)> job);
        const Queue& queue() const { return queue_; }

    private:
        void next();
        Queue queue_;
        std::deque<std::function<void(std::function<void()>)>> pending_;
        bool busy_ = false;
    };

private:
    struct Run;
    DesktopInsert();
    void start(std::shared_ptr<Run> run);
    void afterModifiers(std::shared_ptr<Run> run);
    void readField(std::shared_ptr<Run> run);
    void treeWait(std::shared_ptr<Run> run, double left, double started);
    void decide(std::shared_ptr<Run> run);
    void readAgain(std::shared_ptr<Run> run);
    static bool takesNoKeyboardPaste(Run& run);
    void lookAtField(std::shared_ptr<Run> run);
    void pasteStep(std::shared_ptr<Run> run);
    void awaitLook(std::shared_ptr<Run> run, double since);
    void sendKey(std::shared_ptr<Run> run);
    void awaitRead(std::shared_ptr<Run> run);
    void markStep(std::shared_ptr<Run> run);
    void awaitMarkRead(std::shared_ptr<Run> run, std::string name, std::size_t size);
    void markKey(std::shared_ptr<Run> run, std::string name, std::size_t size);
    void awaitListing(std::shared_ptr<Run> run, double since, bool waited, std::function<void()> then);
    void typeStep(std::shared_ptr<Run> run);
    void finish(std::shared_ptr<Run> run);
    void addSheet(const std::string& text, const std::filesystem::path& dir, long count, double started);

    struct Closing;
    bool closing() const;
    void dryEnded();

    // The end of the last words pasted into each window, with the element they
    // went into: what the text before the caret shows where it cannot be read
    // (a terminal is never read; a busy app may not answer in time).
    struct LastPastes {
        struct Last {
            desktop::Element element;
            std::u16string tail;
        };
        std::mutex m;
        std::map<std::pair<std::int32_t, std::uint32_t>, Last> last;
    };

    std::shared_ptr<Lane> paste_;
    Queue sheet_;
    SheetHooks sheets_;
    std::shared_ptr<LastPastes> lastPastes_ = std::make_shared<LastPastes>();
    bool promptedThisLaunch_ = false;
    std::shared_ptr<Closing> closing_;
};

}  // namespace lumra
