#pragma once
// What a test needs before it can check anything, and what its absence means.
//   LUMRA_NEED_BUILT   a program or file this build makes: missing is a broken
//                      build, a failure everywhere.
//   LUMRA_NEED_DATA    a package, tool or data that ./dev installs: missing on
//                      a developer's machine the test is skipped; under CI
//                      (CI=true, which .ci/run sets) it fails, so a run that
//                      never checked anything does not pass.
//   LUMRA_NEED_DESKTOP a private desktop: its tools missing is as above; once
//                      they are there, a desktop that does not start fails.
//   LUMRA_SKIP_HERE    what no install provides (a CPU feature, a second
//                      mount, another user's privileges): skipped, saying so.
// Tests skip only through these (tests/layout checks it).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace lumra::testing {

inline bool underCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// How many times longer a hang guard (a bound for a test that hangs, never
// a speed check) waits in a sanitizer build, whose code runs several times
// slower than a plain build's.
inline constexpr double hangGuardScale() {
#if defined(__SANITIZE_THREAD__)
    return 5.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 3.0;
#else
    return 1.0;
#endif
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

// In a test body or SetUp: fails the test unless the build made `product`.
#define LUMRA_NEED_BUILT(product)                                                                  \
    do {                                                                                        \
        const ::std::filesystem::path lumraBuilt_ = (product);                                     \
        if (!::std::filesystem::exists(lumraBuilt_))                                            \
            FAIL() << "not built: " << lumraBuilt_.string() << " (a missing build product fails)"; \
    } while (0)

// In a test body or SetUp, for a DesktopSession, WaylandSession or any
// fixture with ok(), missingTools() and why().
#define LUMRA_NEED_DESKTOP(session)                                                 \
    do {                                                                            \
        const auto& lumraDesk_ = (session);                                         \
        LUMRA_NEED_DATA(!lumraDesk_.missingTools(), lumraDesk_.why());              \
        ASSERT_TRUE(lumraDesk_.ok()) << "the desktop did not start: " << lumraDesk_.why(); \
    } while (0)

// A genuine skip: the machine lacks what no package gives.
#define LUMRA_SKIP_HERE(why) GTEST_SKIP() << "not on this machine: " << why
