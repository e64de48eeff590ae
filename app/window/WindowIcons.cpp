#include "app/window/WindowIcons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <map>
#include <mutex>

#include "app/startup/Log.h"
#include "platform/system/Process.h"

namespace lumra {

QImage WindowIcons::image(const std::string& name, int size) {
    static std::mutex lock;
    static std::map<std::pair<std::string, int>, QImage> cache;
    std::lock_guard guard(lock);
    auto key = std::make_pair(name, size);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QImage out(size * 2, size * 2, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(2);
    const QString path = QString::fromStdString(ProgramPaths::resources() + "/icons/" + name + ".svg");
    QSvgRenderer svg(path);
    if (!svg.isValid()) {
        Log::write("missing icon " + name);
    } else {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaled to fit and centred.
        QSizeF box = svg.defaultSize();
        if (box.isEmpty()) box = QSizeF(size, size);
        const double scale = std::min(size / box.width(), size / box.height());
        const QSizeF drawn = box * scale;
        svg.render(&p, QRectF((size - drawn.width()) / 2, (size - drawn.height()) / 2, drawn.width(), drawn.height()));
    }
    cache[key] = out;
    return out;
}

}  // namespace lumra
