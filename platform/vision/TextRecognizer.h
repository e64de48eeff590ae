#pragma once
// Text recognition in an image: the recognized lines, each with its box
// normalized to the image (0…1, origin at the bottom-left) and its text.

#include <optional>
#include <string>
#include <vector>

#include "platform/vision/Raster.h"

namespace lumra {

struct TextLine {
    double x = 0, y = 0, width = 0, height = 0;  // normalized, origin bottom-left
    std::string text;
    friend bool operator==(const TextLine&, const TextLine&) = default;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines found; none when recognition could not run.
    virtual std::optional<std::vector<TextLine>> recognize(const Raster& image) const = 0;
};

// English, the accurate (LSTM) engine, no dictionaries. The model is looked
// for in the standard data folders; without it, or without the text-reading
// module that does the work (TextReading.h), every call answers none.
class TesseractRecognizer : public TextRecognizer {
public:
    std::optional<std::vector<TextLine>> recognize(const Raster& image) const override;
    static bool available();
};

}  // namespace lumra
