// The start-up line names what a Wayland session offers, for each desktop
// kind the backends meet, and its shortcuts field what binds the keys.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/launch/WaylandDelivery.h"
#include "app/startup/Log.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra::wiring {
namespace {

TEST(WaylandDeliveryLine, NamesWhatEachDesktopOffers) {
    struct Case {
        const char* desktop;
        WaylandOffer offer;
        const char* line;
    };
    const Case cases[] = {
        {"wlroots", {true, true, false, true, false, true, true, false},
         "dictation: desktop delivery wayland accessibility=bus keyboard=virtual clipboard=data-control "
         "front=accessibility+toplevels orb=layer-shell shortcuts=commands"},
        {"wlroots, the portal asked", {true, true, false, true, false, true, true, true},
         "dictation: desktop delivery wayland accessibility=bus keyboard=virtual clipboard=data-control "
         "front=accessibility+toplevels orb=layer-shell shortcuts=portal-asked"},
        {"KDE", {true, false, true, true, false, true, true, true},
         "dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop clipboard=data-control "
         "front=accessibility+toplevels orb=layer-shell shortcuts=portal-asked"},
        {"GNOME", {true, false, true, false, true, false, false, true},
         "dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop clipboard=xwayland "
         "front=accessibility orb=notifications shortcuts=portal-asked"},
        {"GNOME without Xwayland", {true, false, true, false, false, false, false},
         "dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop clipboard=toolkit "
         "front=accessibility orb=notifications shortcuts=commands"},
        {"nothing", {false, false, false, false, false, false, false},
         "dictation: desktop delivery wayland accessibility=none keyboard=none clipboard=toolkit "
         "front=accessibility orb=notifications shortcuts=commands"},
    };
    for (const auto& c : cases) EXPECT_EQ(waylandOfferLine(c.offer), c.line) << c.desktop;
}

// The line is written once the orb was made, and its orb= says what the orb
// became, not what the session offered before: on a desktop with a layer
// shell whose toolkit gave the shown orb no surface, the notices went to the
// desktop's notifications and the line says so (as the "sphere:" line does).
TEST(WaylandDeliveryLine, IsSaidOnceTheOrbIsMadeAndNamesWhatItBecame) {
    testing::ScopedHome home;
    auto logText = [] {
        EXPECT_TRUE(Log::flush());
        std::ifstream in(Paths::logs() / "Lumra.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    const WaylandOffer kde{true, false, true, true, false, true, true, true};
    struct Case {
        const char* what;
        bool orbFloats;
        const char* field;
    };
    const Case cases[] = {
        {"the orb floats on its layer", true, " orb=layer-shell "},
        {"the toolkit gave the shown orb no surface", false, " orb=notifications "},
    };
    for (const auto& c : cases) {
        const std::size_t before = logText().size();
        holdWaylandOffer(kde);
        sayWaylandDelivery(c.orbFloats);
        sayWaylandDelivery(!c.orbFloats);  // said already: nothing more
        const std::string said = logText().substr(before);
        const auto line = said.find("dictation: desktop delivery wayland ");
        ASSERT_NE(line, std::string::npos) << c.what << "\n" << said;
        EXPECT_EQ(said.find("dictation: desktop delivery wayland ", line + 1), std::string::npos) << c.what << said;
        const std::string text = said.substr(line, said.find('\n', line) - line);
        EXPECT_NE(text.find(c.field), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("keyboard=remote-desktop clipboard=data-control"), std::string::npos) << text;
    }
    // Nothing held (X11): nothing said.
    const std::size_t before = logText().size();
    sayWaylandDelivery(true);
    EXPECT_EQ(logText().substr(before).find("desktop delivery"), std::string::npos);
}

// The portal's answer names what it bound in the start-up line's own field.
TEST(WaylandDeliveryLine, ShortcutsFieldSaysWhatWasBound) {
    using By = ShortcutsBound::By;
    struct Case {
        ShortcutsBound bound;
        const char* field;
    };
    const Case cases[] = {
        {{By::commands, {}}, "shortcuts=commands"},
        {{By::portalAsked, {}}, "shortcuts=portal-asked"},
        {{By::portal, {{"dictate", "Shift+Super+Space"}, {"hold", "Alt+Super+D"}}},
         "shortcuts=portal dictate=Shift+Super+Space hold=Alt+Super+D"},
        {{By::portal, {{"dictate", "Meta+Shift+Space"}, {"hold", ""}, {"pen", ""}}},
         "shortcuts=portal dictate=Meta+Shift+Space hold=? pen=?"},
        {{By::portal, {}}, "shortcuts=portal"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcutsField(c.bound), c.field) << c.field;
}

}  // namespace
}  // namespace lumra::wiring
