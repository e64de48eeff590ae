#pragma once
// The unprivileged user tests run things as when they run as root (as CI's
// do): the system user `lumra-test`, made on first use. Real desktops run as
// it, and the suites whose branches depend on file modes run a second time
// as it (lumra-as-test-user), since root reads and writes past every mode.

#include <sys/types.h>

#include <optional>
#include <string>

namespace lumra::testing {

struct TestUser {
    uid_t uid;
    gid_t gid;
};

inline constexpr const char* kTestUserName = "lumra-test";

// The user, made when missing (needs root). Empty with `why` when it cannot
// be had; `missingTool` then says whether only useradd is missing.
std::optional<TestUser> testUser(std::string& why, bool& missingTool);

}  // namespace lumra::testing
