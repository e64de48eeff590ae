// The program's side of the text-reading module, loaded on first use.

#include "platform/system/PrivateModule.h"
#include "platform/vision/TextReading.h"

namespace lumra {

namespace {

PrivateModule& module() {
    // Never destroyed: a worker may still ask for it while the program exits.
    static PrivateModule& m = *new PrivateModule(TextReading::file, TextReading::entry, TextReading::version);
    return m;
}

}  // namespace

const TextReading* TextReading::get(std::string* why) { return static_cast<const TextReading*>(module().get(why)); }

void TextReading::lookInForTests(std::optional<std::filesystem::path> folder) {
    module().lookInForTests(std::move(folder));
}

bool TesseractRecognizer::available() {
    const auto* reading = TextReading::get();
    return reading && reading->available();
}

std::optional<std::vector<TextLine>> TesseractRecognizer::recognize(const Raster& image) const {
    const auto* reading = TextReading::get();
    if (!reading) return std::nullopt;
    return reading->recognize(image);
}

}  // namespace lumra
