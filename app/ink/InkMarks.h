#pragma once
// A finished capture's strokes turned into the marks of its session.json:
// the strokes of ink.json grouped by screen, built into marks, numbered in
// time order, their crops cut out of the stills, session.json rewritten and
// the frames folder removed once every crop it fed exists.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ink/InkCapture.h"
#include "app/ink/InkFile.h"
#include "app/session/SessionManifest.h"
#include "platform/vision/Raster.h"

namespace lumra {

struct InkMarks {
    struct Built {
        SessionManifest manifest;
        std::map<std::string, InkFile::Stroke> source;          // mark id → the stroke its crops come from
        std::map<std::string, std::vector<std::int64_t>> size;  // mark id → pixels of its screen
    };

    // The stroke a mark's crops are cut from: among the strokes lying within
    // the mark's times (0.02 s either way) the one that ended last. A mark
    // starting at 0 takes strokes begun before the audio's zero too.
    static std::optional<InkFile::Stroke> lastStroke(const SessionAnnotation& annotation,
                                                     const std::vector<InkFile::Stroke>& strokes, double zeroHost);
    static std::optional<Built> build(const InkFile& ink, double zeroHost, const std::string& app, double duration,
                                      const std::string& startedAt);
    // Cuts the missing crop, clean and window images; a crop is never
    // overwritten. Returns false when a crop could not be made (each is logged).
    static bool writeCrops(const std::filesystem::path& dir, const Built& built, const ImageCodec& codec);
    // The number of marks, or none with the error when session.json could
    // not be written. 0 and nothing changed without usable ink.
    static std::optional<int> apply(const std::filesystem::path& dir, double zeroHost, const std::string& app,
                                    double duration, const std::string& startedAt, const ImageCodec& codec,
                                    std::string& error);
};

// The capture engine's ink take.
class InkMarksTake final : public InkTake {
public:
    explicit InkMarksTake(std::shared_ptr<const ImageCodec> codec) : codec_(std::move(codec)) {}
    std::optional<int> apply(const std::filesystem::path& dir, double zeroHost, const std::string& app,
                             double duration, const std::string& startedAt, std::string& error) override {
        return InkMarks::apply(dir, zeroHost, app, duration, startedAt, *codec_, error);
    }

private:
    std::shared_ptr<const ImageCodec> codec_;
};

}  // namespace lumra
