#include "app/launch/AppServices.h"

#include "app/capture/DictationMeta.h"
#include "app/ink/InkMarks.h"
#include "app/ink/InkStore.h"
#include "app/launch/DictationWiring.h"
#include "app/session/ListenerAgents.h"
#include "app/session/MarkSteps.h"
#include "app/startup/Settings.h"
#include "platform/image/QtImageCodec.h"
#include "platform/vision/TextRecognizer.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/Process.h"

#ifndef LUMRA_VERSION
#define LUMRA_VERSION "?"
#endif

namespace lumra::wiring {

void NoPaste::decision(const std::string&, const std::optional<FieldTarget>& field, const std::optional<std::string>&,
                       bool, bool, std::function<void(Decision, std::optional<FieldTarget>)> completion) {
    // The field is handed back unchanged so the engine keeps what it read.
    Queue::main().async([completion = std::move(completion), field] { completion(Decision::copy(reason), field); });
}

void NoPaste::deliver(const std::string&, const std::optional<FieldTarget>&, const std::optional<std::string>&,
                      const std::vector<std::filesystem::path>&, double, bool, std::function<void()>,
                      std::function<void(Outcome, std::string)> completion) {
    // The paste key never goes out, so `posted` is never called.
    Queue::main().async([completion = std::move(completion)] { completion(Outcome::offerCopy, reason); });
}

void NoPaste::copyTranscript(const std::string&, const std::optional<std::filesystem::path>&,
                             std::function<void(bool)> completion) {
    Queue::main().async([completion = std::move(completion)] { completion(false); });
}

std::filesystem::path toolPath() {
    // The agents' tool is installed beside the program.
    auto self = std::filesystem::path(ProgramPaths::executable());
    return (self.empty() ? std::filesystem::path("/usr/bin") : self.parent_path()) / "lumra";
}

DesktopSurfaces noDesktop() {
    DesktopSurfaces d;
    // No accessibility watch either: the engine runs without one (no tree to prepare).
    d.insert = std::make_shared<NoPaste>();
    d.snapshotField = [] {
        FieldTarget::Snapshot snap;
        snap.miss = noFieldReason;
        return snap;
    };
    d.appName = [](std::int32_t) { return std::string(); };
    d.frontmostPid = []() -> std::optional<std::int32_t> { return std::nullopt; };
    return d;
}

dictation::Services appServices(DesktopSurfaces desktop) {
    dictation::Surfaces in;
    // The orb is made by the program once the toolkit is up (AppOrb.h);
    // without one the engine has no looks and no chooser.
    in.insert = std::move(desktop.insert);
    in.snapshotField = std::move(desktop.snapshotField);
    in.wake = std::move(desktop.wake);
    in.appName = std::move(desktop.appName);
    in.frontmostPid = std::move(desktop.frontmostPid);
    in.ink = InkStore::shared();
    in.inkTake = std::make_shared<InkMarksTake>(std::make_shared<QtImageCodec>());
    in.agents = std::make_shared<ListenerAgents>([] { return Settings::saveDirURL(); }, toolPath());
    // session.json is written once every still of the folder is.
    in.beforeManifest = [](const std::filesystem::path& dir, std::function<void()> done) {
        InkStore::shared()->waitUntilIdle(dir, std::move(done));
    };
    // The marks of a finished session get their screen text and the words
    // around them; a dictation has no video, so no frame is ever found.
    MarkSteps::Tools tools{std::make_shared<QtImageCodec>(), std::make_shared<TesseractRecognizer>(), nullptr};
    SessionManifest::setMarkSteps(
        [tools](const std::filesystem::path& dir, SessionManifest& manifest) { MarkSteps::run(dir, manifest, tools); });
    in.appText = DictationMeta::appText(std::string_view(LUMRA_VERSION));
    in.cliPath = toolPath();
    return dictation::appServices(std::move(in));
}

}  // namespace lumra::wiring
