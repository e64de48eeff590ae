#pragma once
// The "recording" object of session.json: what was recorded.

#include <cstdint>
#include <string>

namespace lumra {

struct SessionRecording {
    std::string video;     // file name inside the capture folder; empty for a dictation
    double duration = 0;   // seconds
    std::int64_t width = 0;   // pixels of the images the marks are measured in; 0 without any
    std::int64_t height = 0;
    std::string startedAt;

    friend bool operator==(const SessionRecording&, const SessionRecording&) = default;
};

}  // namespace lumra
