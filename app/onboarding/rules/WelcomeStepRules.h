#pragma once
// The welcome steps' rules as plain values: the words that follow the user's
// keys, what the permission rows show and when the step moves on, the model
// step's buttons and choice, the done step's model row, and the draw result's
// images and tile sizes. The views in app/onboarding draw what these answer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shaping/Shape.h"

namespace lumra {

// A line of text with key caps in it: text runs and the places of the caps.
struct WelcomeSentence {
    enum class Keys { start, draw };
    using Piece = std::variant<std::string, Keys>;
    std::vector<Piece> pieces;
    bool operator==(const WelcomeSentence&) const = default;
};

struct WelcomeStepRules {
    // --- the user's keys ---

    // The start key's name as the feet say it: "Fn", "Alt", "Super", the dictate
    // shortcut's text ("Shift+Super+Space"), or none when the start key is off.
    static std::optional<std::string> startKeyName(std::string_view holdKey, const std::string& shortcutDisplay);
    // The stop foot: "Click it again to stop." without a start key, else "Tap <name> again to stop.".
    static std::string stopFoot(const std::optional<std::string>& startKeyName);

    static WelcomeSentence talkTitle(bool hasStartKeys);
    static WelcomeSentence landedFoot(bool hasStartKeys);
    static WelcomeSentence drawTitle(bool hasStartKeys);
    static std::string drawFoot(const std::optional<std::string>& startKeyName);
    static WelcomeSentence doneTalkLine(bool hasStartKeys);
    static WelcomeSentence doneDrawLine();

    // --- permissions ---

    enum class Mic { notDetermined, authorized, denied };
    enum class Press { none, microphone, accessibility };
    struct Permissions {
        std::string micTitle, micLabel;
        bool micAllowed = false, axAllowed = false;
        Press returnKey = Press::none;
        bool accessibilityCameOn = false;  // log it, start the key listener, bring the window forward
        std::optional<double> moveAfter;   // both in: go on (or close) after this many seconds
        bool operator==(const Permissions&) const = default;
    };
    // One refresh of the permissions step. `axWas`: trust was already seen;
    // `moving`: the move is already scheduled.
    static Permissions permissions(Mic mic, bool trusted, bool axWas, bool moving, bool permissionsOnly);
    // The microphone button's press: ask the system only while nothing was answered yet.
    static bool asksForMicrophone(Mic mic) { return mic == Mic::notDetermined; }

    // The wait after asking for a permission before its pane is opened instead.
    static constexpr double askWait = 1.2;
    // Whether no system question took the focus, so the pane should open.
    static bool paneInstead(bool stillActive, bool resignedSinceAsk, bool granted) {
        return stillActive && !resignedSinceAsk && !granted;
    }

    struct Screen {
        bool allowed = false;
        bool moveOn = false;  // log, bring forward, go to the draw step after screenMoveAfter
        bool operator==(const Screen&) const = default;
    };
    static Screen screenRecording(bool granted, bool moving);
    static constexpr double screenMoveAfter = 0.6;

    // --- the model step ---

    // "Private, on this computer. <size>." with "440 MB" until a size is known.
    static std::string localReason(std::optional<std::int64_t> bytes,
                                   const std::function<std::string(std::int64_t)>& sizeText);
    struct Button {
        std::string title, label;
        bool operator==(const Button&) const = default;
    };
    // What the local row reads of this machine.
    struct Local {
        bool ready = false;           // a model is in use
        bool downloading = false;
        bool downloadOffered = true;  // the build names a manifest address that can answer
        // The model to use: the one in use, else the first one the models
        // folder holds; empty when none is there (or, in previews, unnamed).
        std::string installed;
        bool copying = false;  // a folder is being copied in
    };
    // The row offers the model that is there, else the download, else (where
    // no download can work) adding a folder the user has.
    enum class Offer { use, download, addFolder };
    static Offer offer(const Local& now);
    // The model the row names: the one to use, else wisp-1-mini; empty when a folder is asked for.
    static std::string localName(const Local& now);
    // "Use NAME" or "Download wisp-1-mini"; the folder's button is the shape page's own.
    static Button localButton(const Local& now);
    // The model step fetches the manifest quietly when built, to show the real
    // size: only while the download is what the row offers.
    static bool fetchesQuietly(const Local& now) { return offer(now) == Offer::download && !now.downloading && !now.ready; }
    enum class Download { pickWithoutDownload, useInstalled, pickAndDownload, wait, fetch, addFolder };
    static Download downloadTapped(const Local& now, bool manifestKnown, bool fetching);
    // What Return does on the model step: the local row where the helper runs,
    // else the cloud where it is set up, else it skips.
    enum class Return { local, cloud, skip };
    static Return returnKey(bool helperRuns, bool cloudReady);

    // --- the done step's model row ---

    enum class ModelState { notDownloaded, downloading, failed, ready };
    struct DoneRow {
        std::string text;
        bool dimmed = false;     // the text in the dimmed colour (while progress shows)
        bool dotShown = true;
        bool dotGreen = false;   // else the grey "no model" dot
        bool barShown = false;
        double fill = 0;         // the bar's fill width, of 96
        bool progressRole = false;
        double value = 0;        // the row's accessibility value while progress shows
        bool downloadingFoot = false;
        bool operator==(const DoneRow&) const = default;
    };
    static constexpr double doneBarWidth = 96;
    // `inUseName`: the name of the local model in use (a copied folder's own);
    // empty reads as wisp-1-mini. `cloudProblem`: what keeps the cloud from
    // being asked, in the shape page's words ("Not set up: …"); empty when it
    // can be. A chosen cloud that cannot be asked is not on: the row says why.
    static DoneRow doneRow(ShapeModel chosen, ModelState state, double fraction, const std::string& inUseName = {},
                           const std::string& cloudProblem = {});

    // --- the draw step's result ---

    // A mark's entry in the session description: its crop and its window still.
    struct Annotation {
        std::string crop;
        std::optional<std::string> windowShot;
    };
    // The image to show for each mark: its window still when the session names
    // one that `still` finds (inside the capture folder, on disk), else the mark.
    using Still = std::function<std::optional<std::filesystem::path>(const std::string& relative)>;
    static std::vector<std::filesystem::path> windows(const std::vector<std::filesystem::path>& marks,
                                                      const std::optional<std::vector<Annotation>>& session,
                                                      const Still& still);

    struct Tiles {
        int height = 0;
        std::vector<int> widths;
        bool operator==(const Tiles&) const = default;
    };
    // Sizes (width, height) of the loaded images, at most three: tiles of one
    // height that fill 416 less the 8 pt gaps, never taller than 170.
    static Tiles tiles(const std::vector<std::pair<double, double>>& sizes);
    static constexpr int maxTiles = 3;
};

}  // namespace lumra
