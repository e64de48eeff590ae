// Linked into every test program: a fault (work on the wrong queue, an
// exception that escaped a task) fails the test that made it.
#include <gtest/gtest.h>

#include "platform/dispatch/Faults.h"

namespace {

struct FaultWatch {
    FaultWatch() {
        lumra::Faults::setWatcher([](const std::string& what) {
            // Outside a test (after the last one ended) the report on
            // standard error is all there is.
            if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;
            ADD_FAILURE() << "fault: " << what;
        });
    }
} watch;

}  // namespace
