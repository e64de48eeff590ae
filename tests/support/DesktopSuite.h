#pragma once
// A private desktop shared by every test of a suite: the suite derives from
// DesktopSuite and finds it in `desk`. Each test's SetUp says whether a
// desktop that did not start skips the test or fails it; a suite's own
// SetUp calls this one first and goes on only when it passed.

#include <gtest/gtest.h>

#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {

class DesktopSuite : public ::testing::Test {
protected:
    static inline DesktopSession* desk = nullptr;

    static void SetUpTestSuite() { desk = new DesktopSession(); }
    static void TearDownTestSuite() {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override { LUMRA_NEED_DESKTOP(*desk); }
    // Whether SetUp let the test go on.
    bool ready() const { return !IsSkipped() && !HasFailure(); }
};

}  // namespace lumra::testing
