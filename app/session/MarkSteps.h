#pragma once
// The steps that finish a session's marks: crops cut from the capture's
// screen video (a dictation has none), the screen text under each mark, and
// the words said around it. Installed as the session's mark steps at launch.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/SessionManifest.h"
#include "platform/vision/Raster.h"
#include "platform/vision/TextRecognizer.h"

namespace lumra {

struct MarkSteps {
    struct Tools {
        std::shared_ptr<const ImageCodec> codec;
        std::shared_ptr<const TextRecognizer> recognizer;
        // The frame of a video at a time (seconds); none when there is none.
        std::function<std::optional<Raster>(const std::filesystem::path& video, double seconds)> frame;
    };

    // All three steps, in order.
    static void run(const std::filesystem::path& dir, SessionManifest& manifest, const Tools& tools);

    // Cuts the missing crop and clean images of a capture with a video.
    static void writeCrops(const std::filesystem::path& dir, const SessionManifest& manifest, const Tools& tools);
    // The recognized text under a mark, in reading order; empty when none.
    static std::string ocrText(const std::filesystem::path& dir, const SessionAnnotation& annotation,
                               std::int64_t width, std::int64_t height, const Tools& tools);
    // Lines sorted top to bottom by their vertical centre (then left edge),
    // joined by newlines.
    static std::string readingOrder(std::vector<TextLine> lines);

    static constexpr double cleanLead = 0.15;  // the clean frame is taken this long before the mark
    static constexpr double cropLag = 0.2;     // the crop frame this long after it
    static constexpr double endMargin = 0.05;  // and no later than this before the video's end
    static constexpr double textMargin = 10;   // pixels around the mark for recognition
};

}  // namespace lumra
