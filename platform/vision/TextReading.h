#pragma once
// What the text-reading module (lib/lumra/lumra-text-reading.so, built on
// tesseract) does for the program. Nothing of tesseract shows here; the
// program loads the module on first use and reaches it through
// TesseractRecognizer, which answers none when the module cannot be loaded.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/vision/TextRecognizer.h"

namespace lumra {

class TextReading {
public:
    // Changed whenever this interface or the types it passes change.
    static constexpr int version = 1;
    static constexpr const char* file = "lumra-text-reading.so";
    static constexpr const char* entry = "lumra_text_reading";

    virtual std::optional<std::vector<TextLine>> recognize(const Raster& image) const = 0;
    // Whether the English model loads.
    virtual bool available() const = 0;

    // The loaded module, or null with `why` (said once in the log).
    static const TextReading* get(std::string* why = nullptr);
    // Tests: load the module from `folder` instead (nullopt: the program's own).
    static void lookInForTests(std::optional<std::filesystem::path> folder);

protected:
    ~TextReading() = default;
};

}  // namespace lumra

extern "C" const void* lumra_text_reading(int version);
