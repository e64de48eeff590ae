#pragma once
// The sample queue's state: the capture session, the writer and what is known
// of the stretch being recorded. Only the sample queue touches it, which every
// access checks (a fault otherwise); a new stretch starts from a fresh state
// as a whole rather than field by field.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/capture/Dictation.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/AudioCapture.h"
#include "platform/media/AudioWriter.h"

namespace lumra {

class Dictation::SampleSide {
public:
    struct State {
        std::unique_ptr<AudioCaptureSession> session;
        std::shared_ptr<AudioWriter> writer;
        bool sessionStarted = false;
        std::int64_t appended = 0;
        bool loggedMicFormat = false;
        bool loggedAppendFail = false;
        bool accepting = false;
        std::optional<Path> currentDir;
        std::optional<double> firstPTS;
        std::optional<double> lastPTS;
        std::optional<double> lastEnd;
        std::optional<Resume> resumeInfo;
        std::shared_ptr<dictation::Live> live;
        std::int64_t liveFrames = 0;
        std::shared_ptr<dictation::ShapeStream> shapeStream;
        std::optional<ID> queueID;
        StretchNumber queueStretchNumber;
        StretchSerial queueStretch;
        std::optional<double> queuePressedAt;
        CaptureFlow::VoiceRun voiceRun;
        bool stretchVoice = false;
        bool stretchWords = false;

        bool serves(const ID& id, StretchSerial stretch) const {
            return queueID && *queueID == id && queueStretch == stretch;
        }
    };

    explicit SampleSide(Queue queue) : queue_(std::move(queue)) {}

    // The state, on the sample queue.
    State& now() {
        check();
        return state_;
    }

    // A new stretch for (id, stretch serial): the previous stretch's live
    // words are cancelled and its shape stream ended; everything else starts
    // fresh. The previous session and writer have been handed on by then.
    State& begin(const ID& id, StretchSerial stretch, StretchNumber stretchNumber, double pressedAt,
                 std::optional<Resume> resume) {
        check();
        if (state_.live) state_.live->cancel();
        if (state_.shapeStream) state_.shapeStream->end();
        state_ = State{};
        state_.queueID = id;
        state_.queueStretchNumber = stretchNumber;
        state_.queueStretch = stretch;
        state_.queuePressedAt = pressedAt;
        state_.resumeInfo = std::move(resume);
        return state_;
    }

private:
    void check() const { assertOn(queue_, "the engine's sample state"); }

    Queue queue_;
    State state_;
};

}  // namespace lumra
