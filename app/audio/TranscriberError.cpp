#include "app/audio/TranscriberError.h"

namespace lumra {

std::string TranscriberError::message() const {
    switch (kind) {
        case Kind::unsupportedLocale:
            return "Transcription does not support the " + locale + " locale.";
        case Kind::noAudioTrack:
            return "The recording has no narration track to transcribe.";
        case Kind::unavailable:
            return "On-device transcription is not available on this computer.";
        case Kind::audioFormat:
            return "Could not prepare the narration audio for transcription.";
        case Kind::failed:
            return detail.empty() ? std::string("Transcription failed.") : detail;
    }
    return {};
}

}  // namespace lumra
