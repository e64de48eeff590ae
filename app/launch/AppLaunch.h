#pragma once
// The app's launch and quit: brings the subsystems that exist up in their
// fixed order, wires their hooks into each other and owns the capture
// engine. Launch and quit run on the main queue.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/Dictation.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

class AppLaunch {
public:
    // Steps of launch that belong to the caller (the tray), run at their place.
    struct Steps {
        // The one-time import of the earlier app's settings, before the defaults.
        std::function<void()> importSettings;
        // Creates the status item and its menu.
        std::function<void(Dictation& engine)> statusItem;
        // Binds the hot keys, sets the key listener's callbacks and starts it.
        std::function<void(Dictation& engine)> keys;
        // Each runs at every state change of the engine, in order.
        std::vector<std::function<void(Dictation::State)>> stateChanged;
        // The engine's onWillCapture (a take may take the microphone).
        std::function<void()> willCapture;
        // The engine's onSecondaryClick (the orb's secondary click while idle).
        std::function<void()> secondaryClick;
        // Runs a voice command the engine itself cannot (opening windows, …),
        // after it was logged; unset: the command is only logged.
        std::function<void(const std::string& command)> command;
    };

    // Main queue. Runs the launch order and returns the running app. The
    // services are the engine's (the app's real ones, or a test's).
    static std::unique_ptr<AppLaunch> launch(Dictation::Services services, Steps steps = {});
    ~AppLaunch();
    AppLaunch(const AppLaunch&) = delete;
    AppLaunch& operator=(const AppLaunch&) = delete;

    Dictation& engine() const { return *engine_; }
    std::shared_ptr<Dictation> dictation() const { return engine_; }

    // Main queue, once (later calls do nothing): closes an open take within
    // 2 s and flushes the log, then stops the shaping helper.
    void quit();
    bool hasQuit() const { return quit_; }

    // The engine's finishing path for a folder left unfinished, delivering
    // nothing: what the transcription queue runs for a dictation at launch.
    static void finishLeftOver(std::shared_ptr<const Dictation::Services> services, const std::filesystem::path& dir,
                               std::function<void()> done);
    // A capture's spoken rows, as the timeline reads them.
    static std::vector<std::pair<double, std::string>> rowsOf(const std::filesystem::path& dir);
    // Whether an input device with this id is attached now.
    static bool attached(AudioSystem* audio, const std::string& uid);
    // Applies audio retention to the library in the background.
    static void sweepAudio();
    // The page to show for a location opened with the app: the capture folder
    // itself, or the folder holding the file or name; its index.html is
    // written first when missing. None when there is no page to show.
    static std::optional<std::filesystem::path> pageToOpen(const std::filesystem::path& location);
    // Runs a voice command that reaches only the engine; false for the others.
    static bool engineCommand(Dictation& engine, const std::string& command);

private:
    AppLaunch() = default;

    std::shared_ptr<Dictation> engine_;
    std::shared_ptr<const Dictation::Services> services_;
    std::shared_ptr<Timer> keepAudioTimer_;
    bool quit_ = false;
};

}  // namespace lumra
