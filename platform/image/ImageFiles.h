#pragma once
// Image files on disk: the pixel size read from the header alone, and a
// thumbnail decoded at no more than a given longest side. Safe on any thread.

#include <QImage>
#include <QSize>
#include <filesystem>
#include <optional>

namespace lumra {

struct ImageFiles {
    // Pictures larger than this count as unreadable: a header can claim any
    // size, and decoding one that big would take hundreds of megabytes.
    static constexpr long long mostPixels = 36'000'000;
    static constexpr int longestSide = 32'767;

    // Width and height in pixels as shown (orientation applied), from the
    // header only; none when the file is no plain file or no image, a side is 0
    // or it is too big.
    static std::optional<QSize> pixelSize(const std::filesystem::path& file);
    // The picture scaled down so its longest side is at most `longest` (never
    // up), orientation applied; a null image when it cannot be decoded or the
    // file is cut short.
    static QImage thumbnail(const std::filesystem::path& file, int longest);
};

}  // namespace lumra
