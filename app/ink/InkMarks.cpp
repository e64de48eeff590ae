#include "app/ink/InkMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/session/StrokeRecord.h"
#include "app/startup/FolderPath.h"
#include "app/startup/Log.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

struct Group {
    std::vector<double> display;
    std::vector<std::int64_t> pixels;
    std::vector<InkFile::Stroke> strokes;
};

bool usableDisplay(const std::vector<double>& d) {
    return d.size() == 4 && std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); }) &&
           d[2] >= 1 && d[3] >= 1;
}

bool usablePixels(const std::vector<std::int64_t>& p) { return p.size() == 2 && p[0] >= 1 && p[1] >= 1; }

StrokeRecord recordOf(const InkFile::Stroke& s) {
    StrokeRecord r;
    for (const auto& p : s.points)
        if (p.size() == 2) r.points.push_back({p[0], p[1]});
    r.width = s.width;
    r.colorHex = s.color;
    r.start = s.start;
    r.end = s.end;
    r.app = s.app;
    r.window = s.window;
    return r;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Cuts rect (in size's pixels) out of the image at source, scaled to the
// image's own pixels, and writes it to target inside the capture folder dir.
// A reason on failure.
std::optional<std::string> cutTo(const fs::path& dir, const fs::path& source, const fs::path& target, double x,
                                 double y, double w, double h, const std::vector<std::int64_t>& size,
                                 const ImageCodec& codec, bool jpeg) {
    std::error_code ec;
    auto bytes = Files::read(source, ec);
    if (!bytes) return "cannot read " + source.filename().string() + ": " + ec.message();
    auto image = codec.decode(*bytes);
    if (!image) return source.filename().string() + " does not decode";
    double sx = double(image->width) / double(size[0]);
    double sy = double(image->height) / double(size[1]);
    auto rect = integralClip(x * sx, y * sy, w * sx, h * sy, image->width, image->height);
    if (rect.empty()) return std::string("empty crop rectangle");
    auto cut = image->cut(rect);
    auto encoded = jpeg ? codec.jpeg(cut, 0.85) : codec.png(cut);
    if (!encoded) return std::string("could not encode");
    // The capture folder may have been swapped for a link since the take began.
    if (!Files::ownFolder(dir, ec) || !Files::writeAtomic(target, *encoded, ec, 0600, Files::Links::refuse))
        return "could not write: " + ec.message();
    return std::nullopt;
}

}  // namespace

std::optional<InkFile::Stroke> InkMarks::lastStroke(const SessionAnnotation& a,
                                                    const std::vector<InkFile::Stroke>& strokes, double zeroHost) {
    if (a.t.size() != 2) return std::nullopt;
    const InkFile::Stroke* best = nullptr;
    for (const auto& s : strokes) {
        // The builder clamps a start before the audio's zero to 0; such a
        // mark's strokes may begin any time before.
        bool afterStart = a.t[0] == 0 || s.start - zeroHost >= a.t[0] - 0.02;
        if (!afterStart || !(a.t[1] + 0.02 >= s.end - zeroHost)) continue;
        if (!best || s.end > best->end) best = &s;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<InkMarks::Built> InkMarks::build(const InkFile& ink, double zeroHost, const std::string& app,
                                               double duration, const std::string& startedAt) {
    auto strokes = ink.strokes;
    std::stable_sort(strokes.begin(), strokes.end(),
                     [](const InkFile::Stroke& a, const InkFile::Stroke& b) { return a.start < b.start; });
    std::vector<Group> groups;
    for (const auto& s : strokes) {
        const auto& display = s.display ? *s.display : ink.display;
        const auto& pixels = s.pixels ? *s.pixels : ink.pixels;
        if (!usableDisplay(display) || !usablePixels(pixels)) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.display == display; });
        if (it == groups.end()) {
            groups.push_back(Group{display, pixels, {}});
            it = groups.end() - 1;
        }
        it->strokes.push_back(s);
    }
    if (groups.empty()) return std::nullopt;

    struct Kept {
        SessionAnnotation annotation;
        InkFile::Stroke stroke;
        std::vector<std::int64_t> pixels;
    };
    std::vector<Kept> kept;
    for (const auto& g : groups) {
        std::vector<StrokeRecord> records;
        for (const auto& s : g.strokes) records.push_back(recordOf(s));
        SessionManifest::Geometry geometry;
        geometry.x = g.display[0];
        geometry.y = g.display[1];
        geometry.width = g.display[2];
        geometry.height = g.display[3];
        geometry.videoWidth = g.pixels[0];
        geometry.videoHeight = g.pixels[1];
        geometry.videoZeroHost = zeroHost;
        auto manifest = SessionManifest::build(records, geometry, app, duration, startedAt);
        for (auto& a : manifest.annotations) {
            if (a.t.size() != 2) continue;
            auto stroke = lastStroke(a, g.strokes, zeroHost);
            if (!stroke) continue;
            kept.push_back(Kept{a, *stroke, g.pixels});
        }
    }
    if (kept.empty()) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.annotation.t[0] < b.annotation.t[0]; });

    Built built;
    const auto& firstPixels = groups.front().pixels;
    const std::string dir(SessionManifest::cropDir);
    int n = 0;
    for (auto& k : kept) {
        ++n;
        auto& a = k.annotation;
        char id[32];
        std::snprintf(id, sizeof id, "a%02d", n);
        a.id = id;
        const auto& wr = k.stroke.windowRect;
        if (k.stroke.still.empty()) {
            // No still was taken of the screen under it: strokes and words only.
            a.still = false;
            a.crop.clear();
            a.clean.clear();
        } else {
            a.crop = dir + "/" + a.id + ".png";
            a.clean = dir + "/" + a.id + "-clean.png";
        }
        if (a.still && wr && wr->size() == 4 && (*wr)[2] > 0 && (*wr)[3] > 0) a.windowShot = dir + "/" + a.id + "-window.jpg";
        if (k.pixels != firstPixels) a.size = k.pixels;
        built.source[a.id] = k.stroke;
        built.size[a.id] = k.pixels;
        built.manifest.annotations.push_back(a);
    }
    built.manifest.version = 1;
    built.manifest.app = app;
    built.manifest.recording = SessionRecording{"", duration, firstPixels[0], firstPixels[1], startedAt};
    built.manifest.transcript = std::string(Transcript::filename);
    return built;
}

bool InkMarks::writeCrops(const fs::path& dir, const Built& built, const ImageCodec& codec) {
    std::error_code ec;
    if (Files::ownFolder(dir, ec)) fs::create_directories(dir / SessionManifest::cropDir, ec);
    bool all = true;
    auto fail = [&](const std::string& id, const std::string& target, const std::string& why) {
        Log::write("ink: crop " + target + " of mark " + id + " in " + dir.filename().string() + " failed: " + why);
        all = false;
    };
    for (const auto& a : built.manifest.annotations) {
        auto src = built.source.find(a.id);
        auto size = built.size.find(a.id);
        if (src == built.source.end() || size == built.size.end()) continue;
        if (!a.still) continue;
        auto rect = SessionManifest::cropRect(a.bbox, size->second[0], size->second[1]);
        auto files = InkFile::stills(dir, src->second);
        if (!files) {
            fail(a.id, a.crop, "its stroke names stills outside the frames folder");
            continue;
        }
        const std::pair<const fs::path*, const std::string*> pairs[] = {{&files->first, &a.crop},
                                                                         {&files->second, &a.clean}};
        for (auto [source, target] : pairs) {
            auto to = FolderPath::inside(dir, *target);
            if (!to) {
                fail(a.id, *target, "the name is outside the capture");
                continue;
            }
            if (present(*to)) continue;
            if (rect.empty()) {
                fail(a.id, *target, "empty crop rectangle");
                continue;
            }
            if (auto why = cutTo(dir, *source, *to, double(rect.x), double(rect.y), double(rect.width),
                                 double(rect.height), size->second, codec, false))
                fail(a.id, *target, *why);
        }
        const auto& wr = src->second.windowRect;
        if (a.windowShot && wr && wr->size() == 4) {
            auto to = FolderPath::inside(dir, *a.windowShot);
            if (!to) {
                fail(a.id, *a.windowShot, "the name is outside the capture");
                continue;
            }
            if (present(*to)) continue;
            if (auto why = cutTo(dir, files->first, *to, double((*wr)[0]), double((*wr)[1]), double((*wr)[2]),
                                 double((*wr)[3]), size->second, codec, true))
                fail(a.id, *a.windowShot, *why);
        }
    }
    return all;
}

std::optional<int> InkMarks::apply(const fs::path& dir, double zeroHost, const std::string& app, double duration,
                                   const std::string& startedAt, const ImageCodec& codec, std::string& error) {
    // One finishing run of a folder at a time (the engine's and the
    // transcription queue's).
    SessionManifest::Claim claim(dir);
    auto ink = InkFile::read(dir);
    if (!ink) return 0;
    auto built = build(*ink, zeroHost, app, duration, startedAt);
    if (!built) return 0;
    for (auto& a : built->manifest.annotations) {
        if (a.windowShot || !a.still) continue;
        auto screen = std::string(SessionManifest::cropDir) + "/" + a.id + "-screen.jpg";
        if (auto p = FolderPath::inside(dir, screen); p && present(*p)) a.screen = screen;
    }
    bool cropped = writeCrops(dir, *built, codec);
    std::error_code ec;
    if (!built->manifest.write(dir, ec)) {
        error = "could not write session.json: " + ec.message();
        return std::nullopt;
    }
    // The stills are the only source of the crops: keep them until every
    // crop exists, so the next finish can try again.
    if (cropped) {
        fs::remove_all(dir / InkFile::framesDir, ec);
    } else {
        Log::write("ink: kept the frames of " + dir.filename().string() + " for the crops still missing");
    }
    return int(built->manifest.annotations.size());
}

}  // namespace lumra
