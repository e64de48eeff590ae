#pragma once
// The strokes recorded during the capture in progress. Switched on when a
// capture starts and off when it ends; keeps records only while on. Main
// thread only (now() from any thread).

#include <optional>
#include <vector>

#include "app/session/StrokeRecord.h"

namespace lumra {

class AnnotationLog {
public:
    static AnnotationLog& shared();

    // The host clock that stroke times are measured on (seconds).
    static double now();

    bool isRecording() const { return recording_; }
    const std::vector<StrokeRecord>& records() const { return records_; }

    // Drops every record and starts recording (again).
    void begin();
    // Appends while recording; nothing otherwise.
    void add(const StrokeRecord& record);
    // The newest record while recording.
    std::optional<StrokeRecord> last() const;
    // Removes the newest record while recording.
    void undoLast();
    // Stops recording and hands back the records, oldest first.
    std::vector<StrokeRecord> end();

private:
    bool recording_ = false;
    std::vector<StrokeRecord> records_;
};

}  // namespace lumra
