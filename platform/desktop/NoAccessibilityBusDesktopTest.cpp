// A session whose bus has no accessibility bus to give (nothing installed to
// start it) is an ordinary desktop: the accessibility layer is absent, asked
// once or again, on X11 and where the session says it is Wayland, and the
// process goes on.

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ports/Accessibility.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::desktop {
namespace {

using lumra::testing::DesktopOptions;
using lumra::testing::DesktopSession;

// Sets or clears one variable for the scope.
class ScopedVar {
public:
    ScopedVar(const char* name, const char* value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVar() {
        if (was_) setenv(name_.c_str(), was_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> was_;
};

struct SessionKind {
    const char* name;
    const char* waylandDisplay;  // what the session says; null on X11
};

void PrintTo(const SessionKind& k, std::ostream* os) { *os << k.name; }

class NoAccessibilityBus : public ::testing::TestWithParam<SessionKind> {};

TEST_P(NoAccessibilityBus, TheLayerIsAbsentAndTheProcessGoesOn) {
    DesktopOptions o;
    o.windowManager = false;
    o.accessibility = false;
    o.activation = false;
    DesktopSession desk(o);
    LUMRA_NEED_DESKTOP(desk);
    ScopedVar wayland("WAYLAND_DISPLAY", GetParam().waylandDisplay);
    ScopedVar direct("AT_SPI_BUS_ADDRESS", nullptr);
    EXPECT_EQ(Accessibility::atspi(), nullptr);
    EXPECT_EQ(Accessibility::atspi(), nullptr) << "asked again";
}

INSTANTIATE_TEST_SUITE_P(Sessions, NoAccessibilityBus,
                         ::testing::Values(SessionKind{"x11", nullptr}, SessionKind{"wayland", "wayland-0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::desktop
