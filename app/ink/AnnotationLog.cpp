#include "app/ink/AnnotationLog.h"

#include "platform/dispatch/Clock.h"

namespace lumra {

AnnotationLog& AnnotationLog::shared() {
    static AnnotationLog log;
    return log;
}

double AnnotationLog::now() { return Clock::now(); }

void AnnotationLog::begin() {
    records_.clear();
    recording_ = true;
}

void AnnotationLog::add(const StrokeRecord& record) {
    if (recording_) records_.push_back(record);
}

std::optional<StrokeRecord> AnnotationLog::last() const {
    if (!recording_ || records_.empty()) return std::nullopt;
    return records_.back();
}

void AnnotationLog::undoLast() {
    if (recording_ && !records_.empty()) records_.pop_back();
}

std::vector<StrokeRecord> AnnotationLog::end() {
    recording_ = false;
    std::vector<StrokeRecord> out;
    out.swap(records_);
    return out;
}

}  // namespace lumra
