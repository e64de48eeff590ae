// The probe as the app runs it: the engine, locale and library come from the
// transcription subsystem and the settings.
#include "app/audio/Transcriber.h"
#include "app/cleanup/DictionaryProbe.h"
#include "app/startup/Settings.h"

namespace lumra {

DictionaryProbe& DictionaryProbe::shared() {
    static DictionaryProbe* probe = new DictionaryProbe(Environment{
        [] { return Transcribers::current(); },
        [](const std::vector<std::string>& supported) {
            return Transcribers::resolveLocale(Settings::transcriptLocale(), supported);
        },
        [] { return Settings::saveDirURL(); },
        {},
        {},
    });
    return *probe;
}

}  // namespace lumra
