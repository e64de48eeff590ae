#include "app/session/MarkSteps.h"

#include <algorithm>
#include <cmath>

#include "app/startup/Transcript.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;

void MarkSteps::run(const fs::path& dir, SessionManifest& manifest, const Tools& tools) {
    writeCrops(dir, manifest, tools);
    for (auto& a : manifest.annotations) {
        if (a.text && !a.text->empty()) continue;
        std::int64_t w = manifest.recording.width, h = manifest.recording.height;
        if (a.size && a.size->size() == 2) {
            w = (*a.size)[0];
            h = (*a.size)[1];
        }
        a.text = ocrText(dir, a, w, h, tools);
    }
    if (auto transcript = Transcript::read(dir)) SessionManifest::bind(manifest.annotations, transcript->words);
}

void MarkSteps::writeCrops(const fs::path& dir, const SessionManifest& manifest, const Tools& tools) {
    if (manifest.annotations.empty() || manifest.recording.video.empty() || !tools.frame || !tools.codec) return;
    auto video = SessionManifest::resolve(dir, manifest.recording.video);
    if (!video) return;
    std::error_code ec;
    // The capture folder swapped for a link meanwhile: nothing is made or
    // written through it (the paths below are resolved, so they would follow).
    if (!Files::ownFolder(dir, ec)) return;
    fs::create_directories(dir / SessionManifest::cropDir, ec);
    const auto& rec = manifest.recording;
    if (rec.width < 1 || rec.height < 1) return;
    for (const auto& a : manifest.annotations) {
        auto region = SessionManifest::cropRegion(a.bbox);
        if (!region || a.t.size() != 2) continue;
        double cleanAt = std::max(0.0, a.t[0] - cleanLead);
        double cropAt = std::min(a.t[1] + cropLag, std::max(0.0, rec.duration - endMargin));
        const std::pair<const std::string*, double> images[] = {{&a.clean, cleanAt}, {&a.crop, cropAt}};
        for (auto [path, at] : images) {
            auto target = SessionManifest::resolve(dir, *path);
            if (!target || fs::exists(*target, ec)) continue;
            auto frame = tools.frame(*video, std::round(at * 600) / 600);
            if (!frame || frame->empty()) continue;
            double sx = double(frame->width) / double(rec.width), sy = double(frame->height) / double(rec.height);
            auto rect = integralClip(region->x * sx, region->y * sy, region->width * sx, region->height * sy,
                                     frame->width, frame->height);
            if (rect.empty()) continue;
            auto png = tools.codec->png(frame->cut(rect));
            if (png && Files::ownFolder(dir, ec)) Files::writeAtomic(*target, *png, ec, 0600, Files::Links::refuse);
        }
    }
}

std::string MarkSteps::ocrText(const fs::path& dir, const SessionAnnotation& a, std::int64_t width,
                               std::int64_t height, const Tools& tools) {
    if (!tools.codec || !tools.recognizer || a.bbox.size() != 4) return "";
    auto path = SessionManifest::resolve(dir, a.clean);
    if (!path) return "";
    std::error_code ec;
    auto bytes = Files::read(*path, ec);
    if (!bytes) return "";
    auto image = tools.codec->decode(*bytes);
    if (!image || image->empty()) return "";
    auto region = SessionManifest::cropRect(a.bbox, width, height);
    if (region.empty()) return "";
    double scale = double(image->width) / double(region.width);
    auto rect = integralClip((double(a.bbox[0]) - textMargin - double(region.x)) * scale,
                             (double(a.bbox[1]) - textMargin - double(region.y)) * scale,
                             (double(a.bbox[2]) + 2 * textMargin) * scale,
                             (double(a.bbox[3]) + 2 * textMargin) * scale, image->width, image->height);
    if (rect.empty()) return "";
    auto lines = tools.recognizer->recognize(image->cut(rect));
    if (!lines) return "";
    return readingOrder(std::move(*lines));
}

std::string MarkSteps::readingOrder(std::vector<TextLine> lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) {
        double ka = 1 - (a.y + a.height / 2), kb = 1 - (b.y + b.height / 2);
        if (ka != kb) return ka < kb;
        return a.x < b.x;
    });
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i].text;
    }
    return out;
}

}  // namespace lumra
