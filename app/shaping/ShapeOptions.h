#pragma once
// The three shaping switches of one take and the local helper's system prompt.

#include <optional>
#include <string>
#include <vector>

#include "app/shaping/AppKind.h"

namespace lumra {

struct ShapeOptions {
    bool cleanup = false;
    bool concise = false;
    bool adapt = false;

    constexpr ShapeOptions() = default;
    constexpr ShapeOptions(bool cleanup, bool concise, bool adapt) : cleanup(cleanup), concise(concise), adapt(adapt) {}

    // Concise only applies to the cloud engine.
    static ShapeOptions asked(bool cleanup, bool concise, bool adapt, bool cloud);

    bool any() const { return cleanup || concise || adapt; }
    // "cleanup+concise+adapt" for the switches that are on; "" when none is.
    std::string logName() const;
    std::string localPrompt(std::optional<AppKind> kind, const std::vector<std::string>& names) const;

    bool operator==(const ShapeOptions& other) const = default;
};

}  // namespace lumra
