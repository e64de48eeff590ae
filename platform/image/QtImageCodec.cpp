#include "platform/image/QtImageCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace lumra {

namespace {

std::optional<std::string> encode(const Raster& image, const char* format, int quality) {
    if (image.empty() || image.rgba.size() != std::size_t(image.width) * image.height * 4) return std::nullopt;
    QImage q(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha: composite on white so transparent pixels do not turn black.
    QImage out = q;
    if (std::string_view(format) == "JPEG") {
        out = QImage(q.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        for (int y = 0; y < q.height(); ++y)
            for (int x = 0; x < q.width(); ++x) {
                const std::uint8_t* p = image.at(x, y);
                int a = p[3];
                auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
                out.setPixel(x, y, qRgb(mix(p[0]), mix(p[1]), mix(p[2])));
            }
    }
    if (!out.save(&buffer, format, quality)) return std::nullopt;
    if (bytes.isEmpty()) return std::nullopt;
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

std::optional<Raster> QtImageCodec::decode(std::string_view bytes) const {
    if (bytes.empty() || bytes.size() > (512u << 20)) return std::nullopt;
    QImage q;
    if (!q.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()))) return std::nullopt;
    if (q.isNull()) return std::nullopt;
    QImage rgba = q.convertToFormat(QImage::Format_RGBA8888);
    Raster r(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::copy_n(rgba.constScanLine(y), std::size_t(rgba.width()) * 4, r.at(0, y));
    return r;
}

std::optional<std::string> QtImageCodec::png(const Raster& image) const { return encode(image, "PNG", -1); }

std::optional<std::string> QtImageCodec::jpeg(const Raster& image, double quality) const {
    int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    return encode(image, "JPEG", q);
}

}  // namespace lumra
