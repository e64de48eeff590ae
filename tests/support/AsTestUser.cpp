// lumra-as-test-user PROGRAM [ARGS...]: runs a test program as the
// unprivileged test user, so the branches root never reaches (a folder it
// may not write, a file it may not read) are reached in a root CI run too.
// It gets a private HOME and TMPDIR of its own; the rest of the environment
// (the sanitizers' options among it) passes through. Its exit status is the
// program's; run by anyone but root it exits 77, which CTest counts as a
// skip, since that user's own run of the suite already was unprivileged.

#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestUser.h"

namespace fs = std::filesystem;
using namespace lumra::testing;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumra-as-test-user PROGRAM [ARGS...]\n");
        return 64;
    }
    if (::geteuid() != 0) {
        std::printf("not root: this run of the suite already was unprivileged\n");
        return 77;
    }
    std::string why;
    bool missing = false;
    auto user = testUser(why, missing);
    if (!user) {
        std::fprintf(stderr, "lumra-as-test-user: %s\n", why.c_str());
        return 1;
    }
    std::string dir = (fs::temp_directory_path() / "lumra-as-test-user-XXXXXX").string();
    if (!::mkdtemp(dir.data()) || ::chown(dir.c_str(), user->uid, user->gid) != 0) {
        std::fprintf(stderr, "lumra-as-test-user: no private folder: %s\n", std::strerror(errno));
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
            ::setresuid(user->uid, user->uid, user->uid) != 0) {
            std::fprintf(stderr, "lumra-as-test-user: cannot become %s: %s\n", kTestUserName, std::strerror(errno));
            std::_Exit(1);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the switch cleared it
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("USER", kTestUserName, 1);
        ::setenv("LOGNAME", kTestUserName, 1);
        ::unsetenv("XDG_RUNTIME_DIR");  // root's, which this user may not use
        ::execv(argv[1], argv + 1);
        // Most likely a checkout in a folder only root may enter: a failure,
        // never a pass of tests that did not run.
        std::fprintf(stderr, "lumra-as-test-user: %s cannot run %s: %s\n", kTestUserName, argv[1], std::strerror(errno));
        std::_Exit(1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "lumra-as-test-user: %s ended by signal %d\n", argv[1], WTERMSIG(status));
    return 128 + WTERMSIG(status);
}
