// The start-up line names what a Wayland session offers, for each desktop
// kind the backends meet, and its shortcuts field what binds the keys.

#include <gtest/gtest.h>

#include "app/launch/WaylandDelivery.h"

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
