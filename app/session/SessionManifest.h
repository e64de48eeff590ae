#pragma once
// session.json: a capture described for coding agents and the app's pages.
// Its layout is fixed byte for byte (key order, number format, indentation),
// so it has its own writer (OrderedJSON) rather than the sorted JSON type.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/OrderedJSON.h"
#include "app/session/SessionAnnotation.h"
#include "app/session/SessionRecording.h"
#include "app/startup/Transcript.h"
#include "platform/vision/Raster.h"

namespace lumra {

struct StrokeRecord;

struct SessionManifest {
    std::int64_t version = 1;
    std::string app;
    SessionRecording recording;
    std::string transcript = "transcript.json";
    std::vector<SessionAnnotation> annotations;

    friend bool operator==(const SessionManifest&, const SessionManifest&) = default;

    static constexpr std::string_view filename = "session.json";
    static constexpr std::string_view cropDir = "annotations";

    static std::filesystem::path url(const std::filesystem::path& dir) { return dir / filename; }

    // The decoded session.json of a folder; none when missing, unreadable or
    // not of this format. Logs nothing.
    static std::optional<SessionManifest> read(const std::filesystem::path& dir);
    static std::optional<SessionManifest> decode(std::string_view text);
    static std::optional<SessionManifest> fromDocument(const nlohmann::json& doc);

    // The file's text, and the atomic write of it (no final newline).
    OrderedJSON::Value value() const;
    std::string render() const;
    bool write(const std::filesystem::path& dir, std::error_code& ec) const;

    // ---- the base file every capture gets ---------------------------------

    // From a dictation's meta.json: its "app" ("Lumra" when it has none), an
    // empty video, its "duration", no size, its "startedAt" (else now), and
    // no marks. None unless "kind" is "dictation" and "held" is true.
    static std::optional<SessionManifest> base(const nlohmann::json& meta, std::string_view now);
    static constexpr std::string_view refusal = "dictation meta.json is missing kind/held";
    // Reads dir/meta.json and writes the base session.json. The error text
    // when it could not: the refusal above, or why meta.json or session.json
    // could not be read or written.
    static std::optional<std::string> writeBase(const std::filesystem::path& dir, std::string_view now);

    // ---- paths inside the capture --------------------------------------------

    // The one check for every path session.json names ("video", "crop",
    // "clean", "windowShot", "screen"): relative, no "..", and resolved
    // (symlinks too) to a place inside the capture folder. None otherwise.
    static std::optional<std::filesystem::path> resolve(const std::filesystem::path& dir, std::string_view relative);

    // ---- finishing -------------------------------------------------------------

    // Completes a capture's session.json and rewrites it; false (and logged)
    // when there is no readable session.json or it cannot be written. The
    // marks' steps (crops, screen text, words around each mark) run through
    // the hook below when one is set. Runs for one folder at a time: a second
    // finish of the same folder waits for the first.
    static bool finish(const std::filesystem::path& dir);
    using MarkSteps = std::function<void(const std::filesystem::path& dir, SessionManifest& manifest)>;
    static void setMarkSteps(MarkSteps steps);

    // Holds a capture folder for one finishing run (finish takes one; the ink
    // take takes one around its rewrite). Blocks while another thread holds
    // the same folder; the same thread may take it again.
    class Claim {
    public:
        explicit Claim(const std::filesystem::path& dir);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        static bool held(const std::filesystem::path& dir);

    private:
        std::string key_;
    };

    // ---- helpers for building marks --------------------------------------------

    // "#RRGGBB" from sRGB components, each clamped to [0, 1] first (a wide-gamut
    // or non-finite component would otherwise break the format).
    static std::string hexString(double red, double green, double blue);

    // Where the strokes of one screen are mapped: the screen's frame in
    // points and its image in pixels. Unusable unless every size is at
    // least 1, so nothing divides by zero.
    struct Geometry {
        double x = 0, y = 0, width = 0, height = 0;  // screen frame
        std::int64_t videoWidth = 0, videoHeight = 0;
        double videoZeroHost = 0;
        bool usable() const;
    };

    // The marks of one screen's strokes (drawn in this order): strokes mostly
    // off the screen dropped, the rest mapped into the image and onto the
    // audio timeline, strokes drawn close together in quick succession
    // merged. With unusable geometry there are no marks.
    static SessionManifest build(const std::vector<StrokeRecord>& records, const Geometry& geometry,
                                 std::string_view app, double duration, std::string_view startedAt);
    // The part of a width × height image cut out around a mark: the box grown
    // by max(its width, its height, 120) on every side, then to at least
    // 360 × 360 about its centre, clipped and integral. Empty unless the box
    // has four numbers.
    static PixelRect cropRect(const std::vector<std::int64_t>& bbox, std::int64_t width, std::int64_t height);
    // The same region before clipping (reals), for images of another size.
    struct Region {
        double x = 0, y = 0, width = 0, height = 0;
    };
    static std::optional<Region> cropRegion(const std::vector<std::int64_t>& bbox);
    // Seconds rounded to two decimals, halves away from zero.
    static double hundredths(double seconds);

    // ---- the words around a mark ---------------------------------------------------
    static constexpr double lead = 0.4;    // a word may start this long before its mark
    static constexpr double lag = 2.5;     // … or this long after its mark's end
    static constexpr double before = 1.0;  // words this long before the first mark are its
    static constexpr double reach = 8.0;   // how far a sentence reaches past its window
    static constexpr double pause = 1.5;   // a silence that ends a sentence

    // One optional mark index per word; marks are (start, end) pairs.
    static std::vector<std::optional<std::size_t>> owners(const std::vector<Transcript::Word>& words,
                                                          const std::vector<std::pair<double, double>>& marks);
    // The closed range of word indices of the sentence(s) around [a, b].
    static std::optional<std::pair<std::size_t, std::size_t>> sentenceRange(const std::vector<Transcript::Word>& words,
                                                                            double a, double b);
    // Sets said and sentence of every mark and stretches its end to the last
    // word it owns. Marks whose t is not a pair are left as they are.
    static void bind(std::vector<SessionAnnotation>& annotations, const std::vector<Transcript::Word>& words);
};

}  // namespace lumra
