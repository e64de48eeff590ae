// The start-up line names what a Wayland session offers, for each desktop
// kind the backends meet.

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
        {"wlroots", {true, true, false, true, false, true, true},
         "dictation: desktop delivery wayland accessibility=bus keyboard=virtual clipboard=data-control "
         "front=accessibility+toplevels orb=layer-shell shortcuts=commands"},
        {"GNOME", {true, false, true, false, true, false, false},
         "dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop clipboard=xwayland "
         "front=accessibility orb=notifications shortcuts=commands"},
        {"GNOME without Xwayland", {true, false, true, false, false, false, false},
         "dictation: desktop delivery wayland accessibility=bus keyboard=remote-desktop clipboard=toolkit "
         "front=accessibility orb=notifications shortcuts=commands"},
        {"nothing", {false, false, false, false, false, false, false},
         "dictation: desktop delivery wayland accessibility=none keyboard=none clipboard=toolkit "
         "front=accessibility orb=notifications shortcuts=commands"},
    };
    for (const auto& c : cases) EXPECT_EQ(waylandOfferLine(c.offer), c.line) << c.desktop;
}

}  // namespace
}  // namespace lumra::wiring
