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

namespace lumra {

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
};

}  // namespace lumra
