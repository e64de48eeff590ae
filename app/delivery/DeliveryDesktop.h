#pragma once
// What delivery needs of the desktop, as one set of ports: the accessibility
// layer, the clipboard, the paste keystroke, the frontmost app and its
// windows, and app activations. The composition root fills `shared()` with
// the desktop's real parts; tests fill it with a scripted desktop.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ports/Accessibility.h"
#include "platform/ports/KeyPoster.h"
#include "platform/ports/Pasteboard.h"

namespace lumra {

// An app on the desktop: its process, its frontmost window there, its
// identifier (desktop-file id, else WM_CLASS), its name and its window's
// WM_CLASS (instance and class), which names the program whatever its
// desktop file is called.
struct DesktopApp {
    std::int32_t pid = -1;
    std::uint64_t window = 0;
    std::string bundle;
    std::string name;
    std::string title;
    std::string wmInstance;
    std::string wmClass;
};

struct DeliveryDesktop {
    std::shared_ptr<desktop::Accessibility> ax;  // none: no accessibility bus
    std::shared_ptr<desktop::Pasteboard> board;
    // The primary selection; none where the desktop has none.
    std::shared_ptr<desktop::Pasteboard> primary;
    std::shared_ptr<desktop::KeyPoster> keys;
    // No clipboard can be written for another app (GNOME without Xwayland
    // takes no offer from an app without the focus): the words are typed
    // through `keys` instead of pasted.
    bool typesWords = false;
    // The app of the active window.
    std::function<std::optional<DesktopApp>()> frontmost;
    // A running app by process id (its name and identifier).
    std::function<std::optional<DesktopApp>(std::int32_t pid)> app;
    // The topmost ordinary window of that process now, as the stacking order has it.
    std::function<std::optional<std::uint64_t>(std::int32_t pid)> frontWindowOf;
    // The modifiers of the desktop's own shortcuts that run `lumra dictate`
    // (the key a take is stopped by there); none where it has none.
    std::function<std::uint64_t()> commandKeys;
    // When the last of the app's commands arrived (Clock time), none before one:
    // the take its shortcut stopped waits on from then.
    std::function<std::optional<double>()> commandAt;
    std::int32_t ownPid = static_cast<std::int32_t>(::getpid());

    static DeliveryDesktop& shared();
    // The frontmost app's pid, -1 when none.
    std::int32_t frontmostPid() const;
};

// App activations, as the window manager reports them: the composition root
// posts each new active app's pid on the main queue; observers run there.
class Activations {
public:
    using Handler = std::function<void(std::int32_t pid)>;
    static Activations& shared();
    // Any thread; the token removes it.
    int observe(Handler handler);
    void remove(int token);
    // Main queue: tells every observer.
    void post(std::int32_t pid);

private:
    std::mutex m_;
    int next_ = 0;
    std::map<int, std::shared_ptr<Handler>> handlers_;
};

}  // namespace lumra
