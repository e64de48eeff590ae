#pragma once
// The transcription engine's error, with the English message callers show or
// store ("transcriptError" in meta.json).

#include <string>

namespace lumra {

struct TranscriberError {
    enum class Kind {
        unsupportedLocale,  // locale: the identifier asked for
        noAudioTrack,
        unavailable,
        audioFormat,
        failed,  // a failure of the decoder or the file, passed on with its own text
    };
    Kind kind = Kind::failed;
    std::string locale;  // unsupportedLocale only
    std::string detail;  // failed only

    static TranscriberError unsupportedLocale(std::string id) { return {Kind::unsupportedLocale, std::move(id), {}}; }
    static TranscriberError noAudioTrack() { return {Kind::noAudioTrack, {}, {}}; }
    static TranscriberError unavailable() { return {Kind::unavailable, {}, {}}; }
    static TranscriberError audioFormat() { return {Kind::audioFormat, {}, {}}; }
    static TranscriberError failed(std::string why) { return {Kind::failed, {}, std::move(why)}; }

    // "Transcription does not support the en_GB locale.", "The recording has no
    // narration track to transcribe.", …
    std::string message() const;
    bool operator==(const TranscriberError& o) const {
        return kind == o.kind && locale == o.locale && detail == o.detail;
    }
};

}  // namespace lumra
