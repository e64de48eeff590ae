#pragma once
// A capture's ink.json: the saved strokes of the capture with their geometry,
// times, the app and window under them, their two stills in frames/, the
// screen they were drawn on and where the windows under them lie in the
// stills. Written compact and atomically by the ink capture; read by the ink
// take when the capture is finished.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra {

struct InkFile {
    struct Stroke {
        std::vector<std::vector<double>> points;  // [x, y] pairs, global screen coordinates
        double width = 0;
        std::string color;
        double start = 0;
        double end = 0;
        std::string app;
        std::string window;
        std::string still;  // "frames/sNNN.jpg"
        std::string clean;  // "frames/sNNN-clean.jpg"
        std::optional<std::vector<double>> display;
        std::optional<std::vector<std::int64_t>> pixels;
        std::optional<std::vector<std::int64_t>> windowRect;
        friend bool operator==(const Stroke&, const Stroke&) = default;
    };

    std::vector<double> display;       // x, y, width, height of the first stroke's screen
    std::vector<std::int64_t> pixels;  // its width and height in pixels
    std::vector<Stroke> strokes;       // ascending by start

    friend bool operator==(const InkFile&, const InkFile&) = default;

    static constexpr std::string_view filename = "ink.json";
    static constexpr std::size_t maxBytes = 64u << 20;  // a long take's points
    static constexpr std::string_view framesDir = "frames";

    // None when missing, unreadable or not of this format (logs nothing).
    static std::optional<InkFile> read(const std::filesystem::path& dir);
    static std::optional<InkFile> decode(std::string_view bytes);
    // Compact JSON; optional stroke fields without a value are left out.
    std::string encode() const;

    // "frames/s001.jpg", "frames/s1000-clean.jpg".
    static std::string stillName(std::uint64_t serial);
    static std::string cleanName(std::uint64_t serial);
    // The serial a "still" names: its last component "s<digits>.jpg". None
    // for other names and for numbers past maxSerial (which would overflow).
    static std::optional<std::uint64_t> serialOf(std::string_view still);
    static constexpr std::uint64_t maxSerial = 1000000000;
    // The last serial handed out in a document: the largest that its strokes'
    // stills give, 0 when none does.
    static std::uint64_t lastSerial(const InkFile& file);

    // The two still files of a stroke, only when they are our own names
    // ("frames/s<digits>.jpg" and "frames/s<digits>-clean.jpg" with the
    // same digits) and resolve inside dir. ink.json can be edited from
    // outside, and these names drive deletes and image loads.
    static std::optional<std::pair<std::filesystem::path, std::filesystem::path>> stills(
        const std::filesystem::path& dir, const Stroke& stroke);
};

}  // namespace lumra
