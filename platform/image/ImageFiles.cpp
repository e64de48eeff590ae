#include "platform/image/ImageFiles.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace lumra {

namespace {

QString name(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

// Only plain files: reading a named pipe or a device would wait for ever.
bool plainFile(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

// The header's size, before orientation; none when it is not one we decode.
std::optional<QSize> stored(QImageReader& reader) {
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
    if (size.width() > ImageFiles::longestSide || size.height() > ImageFiles::longestSide) return std::nullopt;
    if (static_cast<long long>(size.width()) * size.height() > ImageFiles::mostPixels) return std::nullopt;
    return size;
}

// A JPEG cut short still decodes, to a picture whose lower part is grey; only
// its end-of-image marker tells. Looked for in the last stretch of the file, as
// some writers append data after it.
bool endsWhole(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    constexpr long tail = 1 << 20;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    const long from = std::max(0L, size - tail);
    std::string bytes(std::size_t(size - from), '\0');
    std::fseek(f, from, SEEK_SET);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(got);
    return bytes.find("\xFF\xD9") != std::string::npos;
}

}  // namespace

std::optional<QSize> ImageFiles::pixelSize(const std::filesystem::path& file) {
    if (!plainFile(file)) return std::nullopt;
    QImageReader reader(name(file));
    auto size = stored(reader);
    if (!size) return std::nullopt;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size->transpose();
    return size;
}

QImage ImageFiles::thumbnail(const std::filesystem::path& file, int longest) {
    if (longest <= 0 || !plainFile(file)) return {};
    QImageReader reader(name(file));
    reader.setAutoTransform(true);
    const auto size = stored(reader);
    if (!size) return {};
    // Formats that cannot scale while decoding decode whole first; the bound
    // above keeps that within this limit (megabytes).
    reader.setAllocationLimit(int(mostPixels * 4 / (1 << 20)) + 1);
    if (std::max(size->width(), size->height()) > longest) {
        QSize scaled = size->scaled(longest, longest, Qt::KeepAspectRatio);
        scaled = scaled.expandedTo(QSize(1, 1));
        reader.setScaledSize(scaled);
    }
    if (reader.format() == "jpeg" && !endsWhole(file)) return {};
    QImage image = reader.read();
    return image;
}

}  // namespace lumra
