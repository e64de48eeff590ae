#include "tests/support/TestUser.h"

#include <pwd.h>

#include "tests/support/Children.h"

namespace lumra::testing {

std::optional<TestUser> testUser(std::string& why, bool& missingTool) {
    missingTool = false;
    if (!getpwnam(kTestUserName)) {
        if (!onPath("useradd")) {
            why = "not installed: useradd (to make the test user)";
            missingTool = true;
            return std::nullopt;
        }
        // Another test process may make it at the same moment; whichever
        // wins, the user is there afterwards.
        runChild({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kTestUserName}, {}, 30.0);
    }
    const passwd* pw = getpwnam(kTestUserName);
    if (!pw) {
        why = std::string("could not make the user ") + kTestUserName;
        return std::nullopt;
    }
    return TestUser{pw->pw_uid, pw->pw_gid};
}

}  // namespace lumra::testing
