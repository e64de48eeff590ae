#include "app/shaping/Shape.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "app/shaping/ShapeText.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Unicode.h"

namespace lumra {

std::optional<ShapeModel> shapeModelFromRaw(std::string_view raw) {
    if (raw == "none") return ShapeModel::none;
    if (raw == "cloud") return ShapeModel::cloud;
    if (raw == "local") return ShapeModel::local;
    return std::nullopt;
}

std::string_view rawValue(ShapeModel model) {
    switch (model) {
    case ShapeModel::cloud: return "cloud";
    case ShapeModel::local: return "local";
    case ShapeModel::none: break;
    }
    return "none";
}

int Shape::wordCount(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (ut) utext_close(ut);
        int n = 0;
        for (auto& w : text::splitWhitespace(text)) n += shapetext::containsLetter(w) ? 1 : 0;
        return n;
    }
    it->setText(ut, status);
    int count = 0;
    int32_t prev = it->first();
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        if (shapetext::containsLetter(text.substr(static_cast<std::size_t>(prev), static_cast<std::size_t>(next - prev))))
            ++count;
        prev = next;
    }
    utext_close(ut);
    return count;
}

bool Shape::worthAsking(std::string_view text) { return wordCount(text) >= minWords; }

double Shape::budget(std::string_view text) {
    return std::min(budgetBase + budgetPerWord * wordCount(text), budgetCeiling);
}

std::int64_t Shape::elapsedMs(double start) {
    return static_cast<std::int64_t>(std::llround((Clock::now() - start) * 1000.0));
}

std::string Shape::Outcome::logLine() const {
    std::vector<std::string> parts;
    if (serverMs) parts.push_back(fmt::format("server {} ms", *serverMs));
    if (text) parts.push_back(fmt::format("{} to {} words", wordsIn, wordsOut));
    if (stream) parts.push_back(*stream);
    std::string detail;
    if (!parts.empty()) {
        detail = " (";
        for (std::size_t i = 0; i < parts.size(); ++i) detail += (i ? ", " : "") + parts[i];
        detail += ")";
    }
    std::string head = accepted ? "accepted " : "fallback " + (reason ? *reason : std::string("?")) + " ";
    return head + std::to_string(ms) + " ms" + detail;
}

}  // namespace lumra
