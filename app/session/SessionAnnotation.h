#pragma once
// One mark of session.json: when it was drawn, where it lies in the captured
// image, what was under it, its images and the words around it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct SessionAnnotation {
    std::string id;                  // "a01", "a02", … "a100"
    std::vector<double> t;           // [start, end] on the audio timeline
    std::string stroke = "freehand";
    std::string color;               // "#RRGGBB"
    std::vector<std::int64_t> bbox;  // [x, y, width, height], image pixels, top-left origin
    std::string said;
    std::optional<std::string> sentence;
    std::optional<std::string> text;  // written as "" when absent
    std::string app;
    std::string window;
    std::string crop;   // relative to the capture folder
    std::string clean;  // relative to the capture folder
    std::int64_t strokes = 1;
    std::optional<std::string> windowShot;
    std::optional<std::string> screen;
    std::optional<std::vector<std::int64_t>> size;
    // False when the desktop gave no still under the mark: crop and clean
    // are empty and only its strokes and words are kept.
    bool still = true;

    friend bool operator==(const SessionAnnotation&, const SessionAnnotation&) = default;
};

}  // namespace lumra
