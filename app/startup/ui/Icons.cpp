#include "app/startup/ui/Icons.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/startup/Log.h"
#include "platform/system/Process.h"

namespace lumra {

namespace {

std::map<std::string, QImage>& cache() {
    static std::map<std::string, QImage> c;
    return c;
}

std::string& testFolder() {
    static std::string f;
    return f;
}

// Twice the point size in whole pixels; a size that gives no sensible bitmap gives none.
int pixelsFor(double size) {
    double px = 2 * size;
    if (!std::isfinite(px) || px < 1 || px > 4096) return 0;
    return int(px);
}

}  // namespace

std::string Icons::key(const std::string& name, double size) {
    char buf[64];
    if (std::isfinite(size) && size == std::floor(size) && std::fabs(size) < 1e15)
        std::snprintf(buf, sizeof buf, "%.1f", size);
    else
        std::snprintf(buf, sizeof buf, "%g", size);
    return name + "-" + buf;
}

const QImage& Icons::image(const std::string& name, double size) {
    auto k = key(name, size);
    auto& c = cache();
    if (auto it = c.find(k); it != c.end()) return it->second;

    int px = pixelsFor(size);
    QImage image(std::max(px, 1), std::max(px, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(2);
    bool drawn = false;
    auto folder = testFolder().empty() ? std::filesystem::path(ProgramPaths::resources()) / "icons"
                                       : std::filesystem::path(testFolder());
    auto file = folder / (name + ".svg");
    std::error_code ec;
    if (px > 0 && name.find('/') == std::string::npos && std::filesystem::is_regular_file(file, ec)) {
        QSvgRenderer svg(QString::fromStdString(file.string()));
        if (svg.isValid()) {
            QSizeF picture = svg.viewBoxF().size();
            if (picture.isEmpty()) picture = svg.defaultSize();
            if (picture.width() > 0 && picture.height() > 0) {
                double scale = std::min(px / picture.width(), px / picture.height());
                QSizeF drawnSize = picture * scale;
                QRectF target((px - drawnSize.width()) / 2, (px - drawnSize.height()) / 2, drawnSize.width(),
                              drawnSize.height());
                QImage raw(px, px, QImage::Format_ARGB32_Premultiplied);
                raw.fill(Qt::transparent);
                QPainter paint(&raw);
                paint.setRenderHint(QPainter::Antialiasing);
                svg.render(&paint, target);
                paint.end();
                raw.setDevicePixelRatio(2);
                image = raw;
                drawn = true;
            }
        }
    }
    if (!drawn) Log::write("missing icon " + name);
    return c.emplace(k, image).first->second;
}

void Icons::setFolderForTesting(const std::string& folder) {
    testFolder() = folder;
    cache().clear();
}

QIcon Icons::icon(const std::string& name, double size) {
    QIcon out(QPixmap::fromImage(image(name, size)));
    out.setIsMask(true);
    return out;
}

}  // namespace lumra
