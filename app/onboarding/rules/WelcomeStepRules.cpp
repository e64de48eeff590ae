#include "app/onboarding/rules/WelcomeStepRules.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumra {

using Keys = WelcomeSentence::Keys;

namespace {
// The model the build downloads.
constexpr const char* wispName = "wisp-1-mini";
}  // namespace

std::optional<std::string> WelcomeStepRules::startKeyName(std::string_view holdKey,
                                                          const std::string& shortcutDisplay) {
    if (holdKey == "fn") return "Fn";
    if (holdKey == "option") return "Alt";
    if (holdKey == "command") return "Super";
    if (holdKey == "shortcut") return shortcutDisplay;
    return std::nullopt;
}

std::string WelcomeStepRules::stopFoot(const std::optional<std::string>& name) {
    if (!name) return "Click it again to stop.";
    return "Tap " + *name + " again to stop.";
}

WelcomeSentence WelcomeStepRules::talkTitle(bool hasStartKeys) {
    if (!hasStartKeys) return {{std::string("Click the orb and say something")}};
    return {{std::string("Tap"), Keys::start, std::string("and say something")}};
}

WelcomeSentence WelcomeStepRules::landedFoot(bool hasStartKeys) {
    if (!hasStartKeys) return {{std::string("Click the orb to start and stop, in any app.")}};
    return {{std::string("Tap"), Keys::start, std::string("to start and stop, in any app.")}};
}

WelcomeSentence WelcomeStepRules::drawTitle(bool hasStartKeys) {
    if (!hasStartKeys) return {{std::string("Click the orb, then hold"), Keys::draw, std::string("and drag")}};
    return {{std::string("Tap"), Keys::start, std::string("then hold"), Keys::draw, std::string("and drag")}};
}

std::string WelcomeStepRules::drawFoot(const std::optional<std::string>& name) {
    return stopFoot(name) + " Each mark saves the whole window under it.";
}

WelcomeSentence WelcomeStepRules::doneTalkLine(bool hasStartKeys) {
    if (!hasStartKeys) return {{std::string("Click the orb to talk")}};
    return {{std::string("Tap"), Keys::start, std::string("anywhere to talk")}};
}

WelcomeSentence WelcomeStepRules::doneDrawLine() {
    return {{std::string("Hold"), Keys::draw, std::string("and drag to draw")}};
}

WelcomeStepRules::Permissions WelcomeStepRules::permissions(Mic mic, bool trusted, bool axWas, bool moving,
                                                            bool permissionsOnly) {
    Permissions out;
    const bool asked = mic != Mic::notDetermined;
    out.micTitle = asked ? "Open Settings" : "Allow";
    out.micLabel = asked ? "Open Microphone in Settings" : "Allow the microphone";
    out.micAllowed = mic == Mic::authorized;
    out.axAllowed = trusted;
    if (trusted) {
        out.returnKey = out.micAllowed ? Press::none : Press::microphone;
    } else {
        out.returnKey = out.micAllowed ? Press::accessibility : Press::microphone;
        return out;
    }
    out.accessibilityCameOn = !axWas;
    if (out.micAllowed && !moving) out.moveAfter = permissionsOnly ? 1.0 : 0.6;
    return out;
}

WelcomeStepRules::Screen WelcomeStepRules::screenRecording(bool granted, bool moving) {
    return {granted, granted && !moving};
}

std::string WelcomeStepRules::localReason(std::optional<std::int64_t> bytes,
                                          const std::function<std::string(std::int64_t)>& sizeText) {
    return "Private, on this computer. " + (bytes ? sizeText(*bytes) : std::string("440 MB")) + ".";
}

WelcomeStepRules::Offer WelcomeStepRules::offer(const Local& now) {
    if (now.ready || !now.installed.empty()) return Offer::use;
    // A download under way (one asked for before) is followed, whatever the build offers now.
    if (now.downloadOffered || now.downloading) return Offer::download;
    return Offer::addFolder;
}

std::string WelcomeStepRules::localName(const Local& now) {
    switch (offer(now)) {
    case Offer::use: return now.installed.empty() ? std::string(wispName) : now.installed;
    case Offer::download: return wispName;
    case Offer::addFolder: break;
    }
    return {};
}

WelcomeStepRules::Button WelcomeStepRules::localButton(const Local& now) {
    switch (offer(now)) {
    case Offer::use: return {"Use", "Use " + localName(now)};
    case Offer::download: return {"Download", "Download " + localName(now)};
    case Offer::addFolder: break;
    }
    return {};
}

WelcomeStepRules::Download WelcomeStepRules::downloadTapped(const Local& now, bool manifestKnown, bool fetching) {
    if (now.copying) return Download::wait;  // one copy at a time
    if (now.ready || now.downloading) return Download::pickWithoutDownload;
    switch (offer(now)) {
    case Offer::use: return Download::useInstalled;
    case Offer::addFolder: return Download::addFolder;
    case Offer::download: break;
    }
    if (manifestKnown) return Download::pickAndDownload;
    if (fetching) return Download::wait;
    return Download::fetch;
}

WelcomeStepRules::Return WelcomeStepRules::returnKey(bool helperRuns, bool cloudReady) {
    if (helperRuns) return Return::local;
    return cloudReady ? Return::cloud : Return::skip;
}

WelcomeStepRules::DoneRow WelcomeStepRules::doneRow(ShapeModel chosen, ModelState state, double fraction,
                                                    const std::string& inUseName, const std::string& cloudProblem) {
    DoneRow row;
    std::optional<std::string> name;
    bool progress = false;
    if (chosen == ShapeModel::cloud) {
        if (cloudProblem.empty()) name = "Cloud";
    } else if (chosen == ShapeModel::local && state == ModelState::ready) {
        name = inUseName.empty() ? std::string(wispName) : inUseName;
    } else {
        progress = state == ModelState::downloading;
    }
    const double p = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    row.dotShown = !progress;
    row.dotGreen = name.has_value();
    row.barShown = progress;
    row.dimmed = progress;
    row.progressRole = progress;
    row.value = progress ? p : 0;
    row.fill = progress ? doneBarWidth * p : 0;
    row.downloadingFoot = progress;
    if (name) {
        row.text = *name + " is on";
    } else if (progress) {
        row.text = std::string(wispName) + " is downloading";
    } else if (chosen == ShapeModel::cloud) {
        row.text = cloudProblem;
    } else if (chosen == ShapeModel::local && state == ModelState::failed) {
        // A failed download is said as such, not as if nothing had been chosen.
        row.text = "Download failed";
    } else {
        row.text = "No model selected";
    }
    return row;
}

std::vector<std::filesystem::path> WelcomeStepRules::windows(const std::vector<std::filesystem::path>& marks,
                                                             const std::optional<std::vector<Annotation>>& session,
                                                             const Still& still) {
    if (marks.empty()) return {};
    if (!session) return marks;
    std::vector<std::filesystem::path> out;
    for (const auto& mark : marks) {
        const std::string file = mark.filename().string();
        const std::string inDir = "annotations/" + file;
        std::filesystem::path pick = mark;
        auto found = std::find_if(session->begin(), session->end(),
                                  [&](const Annotation& a) { return a.crop == inDir || a.crop == file; });
        if (found != session->end() && found->windowShot && still) {
            if (auto shot = still(*found->windowShot)) pick = *shot;
        }
        out.push_back(pick);
    }
    return out;
}

WelcomeStepRules::Tiles WelcomeStepRules::tiles(const std::vector<std::pair<double, double>>& sizes) {
    Tiles out;
    const std::size_t n = std::min<std::size_t>(sizes.size(), maxTiles);
    auto ratio = [](const std::pair<double, double>& s) { return s.second > 0 ? s.first / s.second : 1.0; };
    double a = 0;
    for (std::size_t i = 0; i < n; ++i) a += ratio(sizes[i]);
    const double g = n == 0 ? 0 : 8.0 * double(n - 1);
    out.height = a > 0 ? int(std::floor(std::min(170.0, (416 - g) / a))) : 170;
    for (std::size_t i = 0; i < n; ++i) out.widths.push_back(int(std::floor(ratio(sizes[i]) * out.height)));
    return out;
}

}  // namespace lumra
