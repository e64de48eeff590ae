#pragma once
// The ink capture: saves the pen strokes of a capture into its folder. Every
// finished stroke gets the folder's next serial, the windows under it and two
// stills taken off the main thread (with the ink and without); once both are
// written the stroke is listed in the folder's ink.json. Undo and clear act
// on the take in progress; the capture engine asks whether a folder has
// marks and waits until every still of a folder is written.
//
// Main thread only, except waitUntilIdle, which may be called from anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ink/InkCapture.h"
#include "app/ink/InkFile.h"
#include "app/session/StrokeRecord.h"
#include "app/ink/WindowUnder.h"
#include "platform/vision/Raster.h"

namespace lumra {

// A screen as the ink sees it: its frame in global screen coordinates (y
// upwards) and how many pixels a point is.
struct InkScreen {
    std::uint32_t displayID = 0;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
    bool contains(InkPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// One still capture: two shots of the display showing only the windows
// under the stroke (the first with the ink windows on top), written as JPEG
// to dir/still and dir/clean.
struct StillJob {
    std::uint32_t displayID = 0;
    std::int64_t width = 0, height = 0;
    std::filesystem::path dir;
    std::vector<std::uint32_t> under;
    bool desktop = false;
    std::vector<std::uint32_t> ink;
    std::string still;
    std::string clean;
    // The ink windows' own pixels over the display, taken when the stroke
    // ended (laid over the inked still); none when the overlays give none.
    std::shared_ptr<const Raster> inkLayer;
};

struct StillResult {
    bool ok = false;  // both files written
    std::optional<std::vector<std::int64_t>> windowRect;
    // This desktop gives no still at all: the stroke is kept without one.
    bool noStill = false;
};

class InkStore final : public InkCapture, public std::enable_shared_from_this<InkStore> {
public:
    struct Ports {
        // Whether screen stills may be taken (never prompts).
        std::function<bool()> screenAccess;
        // The screens, the main one first.
        std::function<std::vector<InkScreen>()> screens;
        std::function<WindowUnder::Under(const std::vector<InkPoint>&, const WindowUnder::Skip&)> windowsUnder;
        // Runs the job off the main thread and calls back once, from any thread.
        std::function<void(StillJob, std::function<void(StillResult)>)> capture;
        // The ink overlays' pixels over a display, for the inked still.
        std::function<std::shared_ptr<const Raster>(std::uint32_t displayID)> inkLayer;
        // A short notice on the orb.
        std::function<void(const std::string& text, bool error)> notice;
        // A still capture that has not answered by then counts as failed.
        double stillLimit = 10;
    };

    static std::shared_ptr<InkStore> shared();
    InkStore() = default;

    void setPorts(Ports ports) { ports_ = std::move(ports); }

    // The orb's window and the overlays' windows, set at launch.
    std::function<std::uint32_t()> sphereWindowID;
    std::function<std::vector<std::uint32_t>()> inkWindowIDs;
    // Our own windows: never a window under a stroke.
    WindowUnder::Skip skipping() const;

    // A new capture starts: forgets the current take and the idle ones.
    void begin();
    void strokeEnded(const StrokeRecord& record, const std::optional<std::filesystem::path>& takeDir);
    void undoLast();
    void clearAll();
    bool hasMarks(const std::filesystem::path& dir) const override;
    // Calls back (on the main thread) once no still is pending in any take.
    void whenIdle(std::function<void()> callback);
    // Any thread. Calls back on the main thread once the stills of dir (of
    // every folder when none) are finished.
    void waitUntilIdle(const std::optional<std::filesystem::path>& dir, std::function<void()> resume);

    int pending() const;

    static constexpr const char* accessOffLog = "ink: Screen Recording is off: strokes are not saved with the screen";
    static constexpr const char* accessOffNotice = "Screen Recording is off. Ink is not saved.";

private:
    struct Recent {
        std::vector<std::uint32_t> ids;
        double end = 0;
        std::uint32_t display = 0;
    };
    struct Take {
        std::filesystem::path dir;
        InkFile file;
        std::uint64_t serial = 0;
        std::vector<std::uint64_t> inFlight;
        std::set<std::uint64_t> undone;
        std::set<std::uint64_t> open;  // captures not yet answered (nor timed out)
        std::uint64_t epoch = 0;
        int pending = 0;
        std::vector<std::function<void()>> waiters;
        std::optional<Recent> recent;
        bool dirty = false;  // the last write of ink.json failed
    };

    static std::string key(const std::filesystem::path& dir);
    void write(Take& take);
    void settle(const std::shared_ptr<Take>& take, std::uint64_t serial, std::uint64_t epoch,
                const StrokeRecord& record, std::vector<double> display, std::vector<std::int64_t> pixels,
                const std::string& still, const std::string& clean, StillResult result, bool timedOut);
    void resumeWaiters(const std::shared_ptr<Take>& take);

    Ports ports_;
    std::map<std::string, std::shared_ptr<Take>> takes_;
    std::shared_ptr<Take> current_;
    std::vector<std::function<void()>> idleWaiters_;
    bool warned_ = false;
};

}  // namespace lumra
