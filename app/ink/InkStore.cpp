#include "app/ink/InkStore.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

// A file of the capture folder dir; never through a folder swapped for a
// link since the take began.
void removeQuietly(const fs::path& dir, const fs::path& path) {
    std::error_code ec;
    if (Files::ownFolder(dir, ec)) fs::remove(path, ec);
}

}  // namespace

std::shared_ptr<InkStore> InkStore::shared() {
    static auto store = std::make_shared<InkStore>();
    return store;
}

std::string InkStore::key(const fs::path& dir) {
    std::error_code ec;
    auto abs = fs::absolute(dir, ec);
    auto normal = (ec ? dir : abs).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

WindowUnder::Skip InkStore::skipping() const {
    WindowUnder::Skip skip;
    skip.insert(sphereWindowID ? sphereWindowID() : 0u);
    if (inkWindowIDs)
        for (auto id : inkWindowIDs()) skip.insert(id);
    return skip;
}

int InkStore::pending() const {
    int sum = 0;
    for (auto& [_, take] : takes_) sum += take->pending;
    return sum;
}

void InkStore::begin() {
    current_.reset();
    for (auto it = takes_.begin(); it != takes_.end();) {
        if (it->second->pending > 0)
            ++it;
        else
            it = takes_.erase(it);
    }
}

void InkStore::write(Take& take) {
    std::error_code ec;
    if (!fs::is_directory(take.dir, ec)) {
        take.dirty = false;  // never recreated in a folder that was removed
        return;
    }
    auto path = take.dir / InkFile::filename;
    // A folder swapped for a link since the take began is refused: nothing is
    // written (nor emptied) through it.
    bool written = false;
    if (take.file.strokes.empty()) {
        written = Files::ownFolder(take.dir, ec);
        if (written) removeQuietly(take.dir, path);
    } else {
        written = Files::writeAtomic(path, take.file.encode(), ec, 0600, Files::Links::refuse);
    }
    take.dirty = !written;
    if (!written) Log::write("ink: could not write " + std::string(InkFile::filename) + ": " + ec.message());
}

void InkStore::strokeEnded(const StrokeRecord& record, const std::optional<fs::path>& takeDir) {
    if (!takeDir || record.points.empty()) return;
    if (!ports_.screenAccess || !ports_.screenAccess()) {
        if (!warned_) {
            warned_ = true;
            Log::write(accessOffLog);
            if (ports_.notice) ports_.notice(accessOffNotice, true);
        }
        return;
    }
    auto screens = ports_.screens ? ports_.screens() : std::vector<InkScreen>{};
    if (screens.empty()) return;
    const InkScreen* screen = &screens.front();
    for (auto& s : screens)
        if (s.contains(record.points.front())) {
            screen = &s;
            break;
        }
    if (screen->displayID == 0) return;
    std::vector<double> display{screen->x, screen->y, screen->width, screen->height};

    auto k = key(*takeDir);
    auto& slot = takes_[k];
    if (!slot) {
        slot = std::make_shared<Take>();
        slot->dir = fs::path(k);
        slot->file = InkFile::read(slot->dir).value_or(InkFile{});
        slot->serial = InkFile::lastSerial(slot->file);
    }
    auto take = slot;
    current_ = take;
    if (take->file.display.empty()) take->file.display = display;

    std::uint64_t serial = ++take->serial;
    std::uint64_t epoch = take->epoch;
    std::string still = InkFile::stillName(serial);
    std::string clean = InkFile::cleanName(serial);
    auto ink = inkWindowIDs ? inkWindowIDs() : std::vector<std::uint32_t>{};

    auto under = Log::timed("windows under the stroke", [&] {
        return ports_.windowsUnder ? ports_.windowsUnder(record.points, skipping()) : WindowUnder::Under{};
    });
    auto ids = under.ids;
    bool desktop = under.desktop;
    bool merged = false;
    if (take->recent && take->recent->display == screen->displayID && record.start - take->recent->end < 1.2) {
        merged = true;
        if (!desktop) {
            for (auto id : take->recent->ids)
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        } else {
            ids = take->recent->ids;
        }
        desktop = false;
    }
    if (desktop && !merged)
        take->recent.reset();
    else if (!ids.empty())
        take->recent = Recent{ids, record.end, screen->displayID};
    else
        take->recent.reset();

    auto w = static_cast<std::int64_t>(std::trunc(screen->width * screen->scale));
    auto h = static_cast<std::int64_t>(std::trunc(screen->height * screen->scale));
    std::vector<std::int64_t> pixels{w, h};
    if (take->file.pixels.empty()) take->file.pixels = pixels;

    take->pending += 1;
    take->inFlight.push_back(serial);
    take->open.insert(serial);

    StillJob job{screen->displayID, w, h, take->dir, ids, desktop, ink, still, clean, nullptr};
    if (ports_.inkLayer) job.inkLayer = ports_.inkLayer(screen->displayID);
    std::weak_ptr<InkStore> weak = weak_from_this();
    auto finish = [weak, take, serial, epoch, record, display, pixels, still, clean](StillResult result,
                                                                                     bool timedOut) {
        Queue::main().async([=] {
            if (auto self = weak.lock())
                self->settle(take, serial, epoch, record, display, pixels, still, clean, result, timedOut);
        });
    };
    Queue::main().after(ports_.stillLimit, [finish] { finish(StillResult{}, true); });
    if (ports_.capture)
        ports_.capture(std::move(job), [finish](StillResult r) { finish(std::move(r), false); });
    else
        finish(StillResult{}, false);
}

void InkStore::settle(const std::shared_ptr<Take>& take, std::uint64_t serial, std::uint64_t epoch,
                      const StrokeRecord& record, std::vector<double> display, std::vector<std::int64_t> pixels,
                      const std::string& still, const std::string& clean, StillResult result, bool timedOut) {
    if (!take->open.erase(serial)) {
        // The capture answered after its time was up: it is not listed, so
        // files it wrote late are only litter.
        if (!timedOut && result.ok) {
            removeQuietly(take->dir, take->dir / still);
            removeQuietly(take->dir, take->dir / clean);
        }
        return;
    }
    if (timedOut) {
        Log::write("ink: still failed: no answer in " + std::to_string(int(ports_.stillLimit)) + " s");
        result = StillResult{};
    }
    take->pending -= 1;
    take->inFlight.erase(std::remove(take->inFlight.begin(), take->inFlight.end(), serial), take->inFlight.end());
    Log::timed("ink still listed", [&] {
        if (epoch != take->epoch) {
            removeQuietly(take->dir, take->dir / still);
            removeQuietly(take->dir, take->dir / clean);
        } else if (take->undone.erase(serial)) {
            removeQuietly(take->dir, take->dir / still);
            removeQuietly(take->dir, take->dir / clean);
        } else if (result.ok || result.noStill) {
            InkFile::Stroke s;
            for (auto p : record.points) s.points.push_back({p.x, p.y});
            s.width = record.width;
            s.color = record.colorHex;
            s.start = record.start;
            s.end = record.end;
            s.app = record.app;
            s.window = record.window;
            s.still = result.ok ? still : std::string();
            s.clean = result.ok ? clean : std::string();
            s.display = display;
            s.pixels = pixels;
            s.windowRect = result.windowRect;
            take->file.strokes.push_back(std::move(s));
            std::stable_sort(take->file.strokes.begin(), take->file.strokes.end(),
                             [](const InkFile::Stroke& a, const InkFile::Stroke& b) { return a.start < b.start; });
            write(*take);
        }
    });
    if (take->pending == 0) resumeWaiters(take);
    if (pending() == 0) {
        auto waiters = std::move(idleWaiters_);
        idleWaiters_.clear();
        for (auto& w : waiters) w();
    }
}

void InkStore::resumeWaiters(const std::shared_ptr<Take>& take) {
    // A failed write is tried once more before anyone reads the file.
    if (take->dirty) {
        write(*take);
        if (take->dirty)
            Log::write("ink: gave up writing " + std::string(InkFile::filename) + " in " +
                       take->dir.filename().string());
    }
    auto waiters = std::move(take->waiters);
    take->waiters.clear();
    for (auto& w : waiters) w();
}

void InkStore::undoLast() {
    if (!current_) return;
    auto& take = *current_;
    take.recent.reset();
    if (!take.inFlight.empty()) {
        take.undone.insert(take.inFlight.back());
        take.inFlight.pop_back();
        return;
    }
    if (take.file.strokes.empty()) return;
    auto last = take.file.strokes.back();
    take.file.strokes.pop_back();
    if (last.still.empty() && last.clean.empty()) {
        // Kept without stills: nothing on disk to remove.
    } else if (auto files = InkFile::stills(take.dir, last)) {
        removeQuietly(take.dir, files->first);
        removeQuietly(take.dir, files->second);
    } else {
        Log::write("ink: stroke names stills outside its frames; not deleted");
    }
    write(take);
}

void InkStore::clearAll() {
    if (!current_) return;
    auto& take = *current_;
    take.epoch += 1;
    take.inFlight.clear();
    take.recent.reset();
    for (auto& s : take.file.strokes) {
        if (auto files = InkFile::stills(take.dir, s)) {
            removeQuietly(take.dir, files->first);
            removeQuietly(take.dir, files->second);
        }
    }
    take.file.strokes.clear();
    write(take);
}

bool InkStore::hasMarks(const fs::path& dir) const {
    auto it = takes_.find(key(dir));
    if (it != takes_.end()) return !it->second->file.strokes.empty() || !it->second->inFlight.empty();
    auto file = InkFile::read(dir);
    return file && !file->strokes.empty();
}

void InkStore::whenIdle(std::function<void()> callback) {
    if (pending() == 0) return callback();
    idleWaiters_.push_back(std::move(callback));
}

void InkStore::waitUntilIdle(const std::optional<fs::path>& dir, std::function<void()> resume) {
    std::weak_ptr<InkStore> weak = weak_from_this();
    Queue::main().async([weak, dir, resume = std::move(resume)]() mutable {
        auto self = weak.lock();
        if (!self) return resume();
        if (!dir) return self->whenIdle(std::move(resume));
        auto it = self->takes_.find(key(*dir));
        if (it != self->takes_.end() && it->second->pending > 0) {
            it->second->waiters.push_back(std::move(resume));
            return;
        }
        if (it != self->takes_.end() && it->second->dirty) self->resumeWaiters(it->second);
        resume();
    });
}

}  // namespace lumra
