#pragma once
// Test data that ./dev installs (the real tokenizer and its chat template).
// Missing on a developer's machine, a test that needs it is skipped; under CI
// (CI=true) the data must be there, so a test without it fails instead of
// passing a run that never checked anything.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace lumra::testing {

inline bool underCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

}  // namespace lumra::testing

// In a test body or SetUp: skips (or under CI fails) the test unless `present`.
#define LUMRA_NEED_DATA(present, what)                                                  \
    do {                                                                                \
        if (!(present)) {                                                               \
            if (::lumra::testing::underCI()) FAIL() << what << " (CI=true: required)"; \
            GTEST_SKIP() << what;                                                       \
        }                                                                               \
    } while (0)
