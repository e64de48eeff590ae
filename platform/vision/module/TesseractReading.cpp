// Text recognition with tesseract, for the text-reading module.

#include "platform/vision/TextReading.h"

#include <memory>
#include <mutex>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace lumra {

namespace {

// One engine per thread: an engine is not safe to share, and loading the
// model takes a while, so each thread keeps its own.
tesseract::TessBaseAPI* engine() {
    thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        auto a = std::make_unique<tesseract::TessBaseAPI>();
        // Dictionaries off: screen text is names, code and numbers as much as words.
        std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values{"0", "0"};
        if (a->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0) {
            a->SetPageSegMode(tesseract::PSM_AUTO);
            a->SetVariable("debug_file", "/dev/null");
            api = std::move(a);
        }
    }
    return api.get();
}

std::optional<std::vector<TextLine>> recognizeLines(const Raster& image) {
    if (image.empty()) return std::nullopt;
    auto* api = engine();
    if (!api) return std::nullopt;
    // Grey on white: the alpha is composited on white first.
    std::vector<std::uint8_t> grey(std::size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto* p = image.at(x, y);
            int a = p[3];
            int lum = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
            grey[std::size_t(y) * image.width + x] = std::uint8_t((lum * a + 255 * (255 - a)) / 255);
        }
    api->SetImage(grey.data(), image.width, image.height, 1, image.width);
    api->SetSourceResolution(96);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::nullopt;
    }
    std::vector<TextLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            std::string s(text.get());
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
            if (s.empty()) continue;
            int l, t, r, b;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
            double w = image.width, h = image.height;
            lines.push_back({l / w, 1.0 - b / h, (r - l) / w, (b - t) / h, s});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return lines;
}

class TesseractReading final : public TextReading {
public:
    std::optional<std::vector<TextLine>> recognize(const Raster& image) const override { return recognizeLines(image); }
    bool available() const override { return engine() != nullptr; }
};

}  // namespace

}  // namespace lumra

extern "C" __attribute__((visibility("default"))) const void* lumra_text_reading(int version) {
    static const lumra::TesseractReading reading;
    return version == lumra::TextReading::version ? static_cast<const lumra::TextReading*>(&reading) : nullptr;
}
