// The quit signal's handler leaves errno as the interrupted code had it, also
// when its write fails (no pipe yet, or a full one).

#include <cerrno>

#include <gtest/gtest.h>

#include "app/launch/AppRoot.h"

namespace lumra::wiring {
namespace {

TEST(QuitSignal, TheHandlerKeepsErrno) {
    for (int before : {0, ENOTTY, EINTR}) {
        errno = before;
        onQuitSignal(SIGTERM);
        EXPECT_EQ(errno, before);
    }
}

}  // namespace
}  // namespace lumra::wiring
