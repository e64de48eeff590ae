#include "app/ink/ui/StillFiles.h"

#include <algorithm>
#include <filesystem>

#include "app/ink/InkFile.h"
#include "app/startup/Log.h"
#include "platform/image/QtImageCodec.h"
#include "platform/store/Files.h"

namespace lumra {

namespace fs = std::filesystem;

Raster rasterOf(const QImage& image) {
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Raster r(rgba.width(), rgba.height(), 0);
    for (int y = 0; y < rgba.height(); ++y)
        std::copy_n(rgba.constScanLine(y), std::size_t(rgba.width()) * 4, r.at(0, y));
    return r;
}

bool stillFolder(const StillJob& job) {
    std::error_code ec;
    if (!fs::is_directory(job.dir, ec)) return false;
    if (!Files::ownFolder(job.dir, ec)) {
        Log::write("ink: still failed: " + ec.message());
        return false;
    }
    const auto frames = job.dir / InkFile::framesDir;
    if (!fs::is_directory(frames, ec) && !fs::create_directory(frames, ec) && ec) {
        Log::write("ink: still failed: " + ec.message());
        return false;
    }
    return true;
}

bool writeStills(const StillJob& job, const Raster& inked, const Raster& clean) {
    QtImageCodec codec;
    const std::pair<const Raster*, const std::string*> files[] = {{&inked, &job.still}, {&clean, &job.clean}};
    for (auto [image, name] : files) {
        auto jpeg = codec.jpeg(*image, 0.85);
        if (!jpeg) return false;
        std::error_code ec;
        // The capture folder may have been swapped for a link while the shot was taken.
        if (!Files::ownFolder(job.dir, ec) ||
            !Files::writeAtomic(job.dir / *name, *jpeg, ec, 0600, Files::Links::refuse)) {
            Log::write("ink: still failed: " + ec.message());
            return false;
        }
    }
    return true;
}

}  // namespace lumra
