#include "app/onboarding/rules/WelcomeStepRules.h"

#include <gtest/gtest.h>

#include <set>

namespace lumra {
namespace {

using R = WelcomeStepRules;
using Keys = WelcomeSentence::Keys;
using S = std::string;

TEST(WelcomeStepRules, WordsFollowTheStartKey) {
    struct Case {
        const char* holdKey;
        std::optional<S> name;
        S stop, draw;
    };
    const S each = " Each mark saves the whole window under it.";
    const Case cases[] = {
        {"fn", S("Fn"), "Tap Fn again to stop.", "Tap Fn again to stop." + each},
        {"option", S("Alt"), "Tap Alt again to stop.", "Tap Alt again to stop." + each},
        {"command", S("Super"), "Tap Super again to stop.", "Tap Super again to stop." + each},
        {"shortcut", S("Shift+Super+Space"), "Tap Shift+Super+Space again to stop.",
         "Tap Shift+Super+Space again to stop." + each},
        {"off", std::nullopt, "Click it again to stop.", "Click it again to stop." + each},
        {"bogus", std::nullopt, "Click it again to stop.", "Click it again to stop." + each},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdKey);
        const auto name = R::startKeyName(c.holdKey, "Shift+Super+Space");
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(R::stopFoot(name), c.stop);
        EXPECT_EQ(R::drawFoot(name), c.draw);
    }
}

TEST(WelcomeStepRules, SentencesPlaceTheKeysOrSpeakOfTheOrb) {
    struct Case {
        const char* what;
        WelcomeSentence withKeys, without;
    };
    const Case cases[] = {
        {"talk", {{S("Tap"), Keys::start, S("and say something")}}, {{S("Click the orb and say something")}}},
        {"landed",
         {{S("Tap"), Keys::start, S("to start and stop, in any app.")}},
         {{S("Click the orb to start and stop, in any app.")}}},
        {"draw",
         {{S("Tap"), Keys::start, S("then hold"), Keys::draw, S("and drag")}},
         {{S("Click the orb, then hold"), Keys::draw, S("and drag")}}},
        {"done", {{S("Tap"), Keys::start, S("anywhere to talk")}}, {{S("Click the orb to talk")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const S what = c.what;
        auto make = [&](bool keys) {
            if (what == "talk") return R::talkTitle(keys);
            if (what == "landed") return R::landedFoot(keys);
            if (what == "draw") return R::drawTitle(keys);
            return R::doneTalkLine(keys);
        };
        EXPECT_EQ(make(true), c.withKeys);
        EXPECT_EQ(make(false), c.without);
    }
    EXPECT_EQ(R::doneDrawLine(), (WelcomeSentence{{S("Hold"), Keys::draw, S("and drag to draw")}}));
}

TEST(WelcomeStepRules, PermissionRowsReturnKeyAndTheMoveOn) {
    using Mic = R::Mic;
    using P = R::Press;
    struct Case {
        const char* what;
        Mic mic;
        bool trusted, axWas, moving, only;
        R::Permissions expect;
    };
    const R::Permissions base{"Allow", "Allow the microphone", false, false, P::microphone, false, std::nullopt};
    auto with = [](R::Permissions p, auto change) {
        change(p);
        return p;
    };
    const auto opened = [](R::Permissions& p) {
        p.micTitle = "Open Settings";
        p.micLabel = "Open Microphone in Settings";
    };
    const Case cases[] = {
        {"nothing yet", Mic::notDetermined, false, false, false, false, base},
        {"mic refused: its pane", Mic::denied, false, false, false, false, with(base, opened)},
        {"mic in, ax out: Return asks for ax", Mic::authorized, false, false, false, false,
         with(base, [&](auto& p) {
             opened(p);
             p.micAllowed = true;
             p.returnKey = P::accessibility;
         })},
        {"ax in first: forward, Return still the mic", Mic::notDetermined, true, false, false, false,
         with(base, [](auto& p) {
             p.axAllowed = true;
             p.accessibilityCameOn = true;
         })},
        {"both in at build: no forward line, move in 0.6", Mic::authorized, true, true, false, false,
         with(base, [&](auto& p) {
             opened(p);
             p.micAllowed = p.axAllowed = true;
             p.returnKey = P::none;
             p.moveAfter = 0.6;
         })},
        {"both in, permissions alone: close in 1.0", Mic::authorized, true, true, false, true,
         with(base, [&](auto& p) {
             opened(p);
             p.micAllowed = p.axAllowed = true;
             p.returnKey = P::none;
             p.moveAfter = 1.0;
         })},
        {"both in, already moving: once only", Mic::authorized, true, true, true, false,
         with(base, [&](auto& p) {
             opened(p);
             p.micAllowed = p.axAllowed = true;
             p.returnKey = P::none;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::permissions(c.mic, c.trusted, c.axWas, c.moving, c.only), c.expect);
    }
    EXPECT_TRUE(R::asksForMicrophone(Mic::notDetermined));
    EXPECT_FALSE(R::asksForMicrophone(Mic::denied));
    EXPECT_FALSE(R::asksForMicrophone(Mic::authorized));
}

TEST(WelcomeStepRules, ThePaneOpensOnlyWhenNoQuestionTookTheFocus) {
    struct Case {
        bool active, resigned, granted, pane;
    };
    const Case cases[] = {
        {true, false, false, true},   // nothing happened: the system did not ask
        {true, true, false, false},   // a prompt took the focus
        {false, false, false, false}, // the user went elsewhere
        {true, false, true, false},   // granted meanwhile
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::paneInstead(c.active, c.resigned, c.granted), c.pane) << c.active << c.resigned << c.granted;
    EXPECT_DOUBLE_EQ(R::askWait, 1.2);
}

TEST(WelcomeStepRules, ScreenRecordingMovesOnOnce) {
    EXPECT_EQ(R::screenRecording(false, false), (R::Screen{false, false}));
    EXPECT_EQ(R::screenRecording(true, false), (R::Screen{true, true}));
    EXPECT_EQ(R::screenRecording(true, true), (R::Screen{true, false}));
}

TEST(WelcomeStepRules, ModelStepButtonsAndChoice) {
    auto size = [](std::int64_t b) { return std::to_string(b / 1000000) + " MB"; };
    EXPECT_EQ(R::localReason(std::nullopt, size), "Private, on this computer. 440 MB.");
    EXPECT_EQ(R::localReason(612000000, size), "Private, on this computer. 612 MB.");
    using D = R::Download;
    using O = R::Offer;
    using L = R::Local;
    struct Case {
        const char* what;
        L now;
        bool manifest, fetching;
        O offer;
        const char* name;
        R::Button button;
        D tap;
        bool quietFetch;
    };
    const R::Button use{"Use", "Use wisp-1-mini"}, download{"Download", "Download wisp-1-mini"};
    //                 ready  dl     offered installed     copying
    const Case cases[] = {
        {"installed: use it", {true, false, true, ""}, false, false, O::use, "wisp-1-mini", use, D::pickWithoutDownload, false},
        {"downloading: no second download", {false, true, true, ""}, true, false, O::download, "wisp-1-mini", download,
         D::pickWithoutDownload, false},
        {"manifest known", {false, false, true, ""}, true, false, O::download, "wisp-1-mini", download, D::pickAndDownload, true},
        {"a fetch under way: one at a time", {false, false, true, ""}, false, true, O::download, "wisp-1-mini", download,
         D::wait, true},
        {"nothing known: fetch", {false, false, true, ""}, false, false, O::download, "wisp-1-mini", download, D::fetch, true},
        // A build without a download: a folder the user has, never a fetch.
        {"placeholder build: add a folder", {false, false, false, ""}, false, false, O::addFolder, "", {}, D::addFolder,
         false},
        {"placeholder build while a folder copies", {false, false, false, "", true}, false, false, O::addFolder, "", {},
         D::wait, false},
        {"placeholder build, a download asked for before", {false, true, false, ""}, false, false, O::download,
         "wisp-1-mini", download, D::pickWithoutDownload, false},
        // A copied model is named by its own name, in use or only installed.
        {"copied model in use", {true, false, false, "tiny-qwen"}, false, false, O::use, "tiny-qwen",
         {"Use", "Use tiny-qwen"}, D::pickWithoutDownload, false},
        {"copied model installed, not in use", {false, false, false, "tiny-qwen"}, false, false, O::use, "tiny-qwen",
         {"Use", "Use tiny-qwen"}, D::useInstalled, false},
        {"copied model beside a real download", {false, false, true, "tiny-qwen"}, false, false, O::use, "tiny-qwen",
         {"Use", "Use tiny-qwen"}, D::useInstalled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::offer(c.now), c.offer);
        EXPECT_EQ(R::localName(c.now), c.name);
        EXPECT_EQ(R::localButton(c.now), c.button);
        EXPECT_EQ(R::downloadTapped(c.now, c.manifest, c.fetching), c.tap);
        EXPECT_EQ(R::fetchesQuietly(c.now), c.quietFetch);
    }
}

TEST(WelcomeStepRules, ReturnOnTheModelStepNeverPicksACloudThatIsNotSetUp) {
    using Ret = R::Return;
    EXPECT_EQ(R::returnKey(true, true), Ret::local);
    EXPECT_EQ(R::returnKey(true, false), Ret::local);
    EXPECT_EQ(R::returnKey(false, true), Ret::cloud);
    EXPECT_EQ(R::returnKey(false, false), Ret::skip);
}

TEST(WelcomeStepRules, DoneRowSaysWhichModelIsOnOrHowFarItCame) {
    using M = R::ModelState;
    struct Case {
        const char* what;
        ShapeModel chosen;
        M state;
        double p;
        R::DoneRow expect;
        std::string inUse;  // the local model in use by name; empty for wisp-1-mini
        std::string cloudProblem;  // empty: the cloud is set up
    };
    const std::string noToken = "Not set up: put your token in ~/.config/Lumra/shape-token";
    const std::string noService = "Not set up: this build names no cloud service";
    //                           text                       dim    dot    green  bar    fill  role   value dlFoot
    const Case cases[] = {
        {"cloud", ShapeModel::cloud, M::notDownloaded, 0, {"Cloud is on", false, true, true, false, 0, false, 0, false}},
        {"cloud while local downloads", ShapeModel::cloud, M::downloading, 0.5,
         {"Cloud is on", false, true, true, false, 0, false, 0, false}},
        {"local ready", ShapeModel::local, M::ready, 0,
         {"wisp-1-mini is on", false, true, true, false, 0, false, 0, false}},
        {"local half down", ShapeModel::local, M::downloading, 0.5,
         {"wisp-1-mini is downloading", true, false, false, true, 48, true, 0.5, true}},
        {"progress held to 1", ShapeModel::local, M::downloading, 1.7,
         {"wisp-1-mini is downloading", true, false, false, true, 96, true, 1, true}},
        {"negative progress is 0", ShapeModel::none, M::downloading, -0.3,
         {"wisp-1-mini is downloading", true, false, false, true, 0, true, 0, true}},
        {"skipped", ShapeModel::none, M::notDownloaded, 0,
         {"No model selected", false, true, false, false, 0, false, 0, false}},
        {"local failed: said so, grey dot", ShapeModel::local, M::failed, 0,
         {"Download failed", false, true, false, false, 0, false, 0, false}},
        {"failed but nothing chosen", ShapeModel::none, M::failed, 0,
         {"No model selected", false, true, false, false, 0, false, 0, false}},
        {"a copied model in use", ShapeModel::local, M::ready, 0,
         {"tiny-qwen is on", false, true, true, false, 0, false, 0, false}, "tiny-qwen"},
        {"the cloud chosen beside a copied model", ShapeModel::cloud, M::ready, 0,
         {"Cloud is on", false, true, true, false, 0, false, 0, false}, "tiny-qwen"},
        {"a download under way names what downloads", ShapeModel::local, M::downloading, 0.25,
         {"wisp-1-mini is downloading", true, false, false, true, 24, true, 0.25, true}, "tiny-qwen"},
        {"failed with a copied model's name at hand", ShapeModel::local, M::failed, 0,
         {"Download failed", false, true, false, false, 0, false, 0, false}, "tiny-qwen"},
        // A chosen cloud that cannot be asked is not on: what is missing, grey dot.
        {"cloud without a token", ShapeModel::cloud, M::notDownloaded, 0,
         {noToken, false, true, false, false, 0, false, 0, false}, "", noToken},
        {"cloud without a token while local downloads", ShapeModel::cloud, M::downloading, 0.5,
         {noToken, false, true, false, false, 0, false, 0, false}, "", noToken},
        {"cloud without a token beside a ready model", ShapeModel::cloud, M::ready, 0,
         {noToken, false, true, false, false, 0, false, 0, false}, "tiny-qwen", noToken},
        {"cloud on a build without a service", ShapeModel::cloud, M::notDownloaded, 0,
         {noService, false, true, false, false, 0, false, 0, false}, "", noService},
        {"the cloud's problem says nothing of a local model on", ShapeModel::local, M::ready, 0,
         {"wisp-1-mini is on", false, true, true, false, 0, false, 0, false}, "", noToken},
        {"nor of nothing chosen", ShapeModel::none, M::notDownloaded, 0,
         {"No model selected", false, true, false, false, 0, false, 0, false}, "", noToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::doneRow(c.chosen, c.state, c.p, c.inUse, c.cloudProblem), c.expect);
    }
}

TEST(WelcomeStepRules, DrawResultShowsTheWindowUnderEachMark) {
    namespace fs = std::filesystem;
    const fs::path folder = "/lib/2026-12-26_101010.lumra";
    const std::vector<fs::path> marks = {folder / "annotations/mark-1.png", folder / "annotations/mark-2.png",
                                         folder / "annotations/mark-3.png", folder / "annotations/mark-4.png"};
    const std::set<std::string> found = {"stills/w1.png", "stills/w3.png"};
    R::Still still = [&](const std::string& rel) -> std::optional<fs::path> {
        if (!found.count(rel)) return std::nullopt;
        return folder / rel;
    };
    const std::vector<R::Annotation> session = {
        {"annotations/mark-1.png", S("stills/w1.png")},
        {"mark-2.png", S("stills/gone.png")},        // the still is not found: the mark itself
        {"mark-3.png", S("stills/w3.png")},           // a bare crop name matches too
        {"annotations/other.png", S("stills/w1.png")},  // no annotation of mark-4
    };
    const auto chosen = R::windows(marks, session, still);
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(chosen[0], folder / "stills/w1.png");
    EXPECT_EQ(chosen[1], marks[1]);
    EXPECT_EQ(chosen[2], folder / "stills/w3.png");
    EXPECT_EQ(chosen[3], marks[3]);

    EXPECT_EQ(R::windows(marks, std::nullopt, still), marks);  // no session description
    EXPECT_TRUE(R::windows({}, session, still).empty());
    const std::vector<R::Annotation> noShot = {{"mark-1.png", std::nullopt}};
    EXPECT_EQ(R::windows({marks[0]}, noShot, still), std::vector<fs::path>{marks[0]});
    // The first annotation of a crop counts.
    const std::vector<R::Annotation> twice = {{"mark-1.png", S("stills/gone.png")}, {"mark-1.png", S("stills/w1.png")}};
    EXPECT_EQ(R::windows({marks[0]}, twice, still), std::vector<fs::path>{marks[0]});
}

TEST(WelcomeStepRules, TilesShareOneHeightWithinTheCard) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> sizes;
        R::Tiles expect;
    };
    const Case cases[] = {
        {"one 2:1 still", {{200, 100}}, {170, {340}}},
        {"two squares", {{50, 50}, {80, 80}}, {170, {170, 170}}},
        {"three 16:9", {{1600, 900}, {1600, 900}, {1600, 900}}, {75, {133, 133, 133}}},
        {"three 4:3", {{400, 300}, {400, 300}, {400, 300}}, {100, {133, 133, 133}}},
        {"five: only three count", {{400, 300}, {400, 300}, {400, 300}, {1, 1}, {1, 1}}, {100, {133, 133, 133}}},
        {"a flat image counts as square", {{100, 0}}, {170, {170}}},
        {"none", {}, {170, {}}},
        {"a very wide still", {{4000, 100}}, {10, {400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::tiles(c.sizes), c.expect);
    }
}

}  // namespace
}  // namespace lumra
