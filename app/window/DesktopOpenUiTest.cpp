// Opening folders and addresses through a stand-in opener: what it is handed,
// what its exit means for the user, and the library folder made first.
#include "app/window/DesktopOpen.h"

#include <QApplication>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace lumra {
namespace {

struct DesktopOpenTest : ::testing::Test {
    testing::TempDir dir;
    void TearDown() override { DesktopOpen::setOpenerForTesting(std::nullopt); }

    // An opener that writes its arguments, one a line, and ends with `code`.
    std::string opener(int code) {
        const auto path = dir.path() / ("opener-" + std::to_string(code));
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                            << (dir.path() / "handed").string() << "'\nexit " << code << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string handed() const {
        std::ifstream in(dir.path() / "handed");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Opens and waits for the answer.
    std::optional<std::optional<std::string>> run(const std::string& target) {
        std::optional<std::optional<std::string>> answer;
        int calls = 0;
        DesktopOpen::open(target, [&](const std::optional<std::string>& problem) {
            answer = problem;
            ++calls;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
        QTest::qWait(60);
        EXPECT_EQ(calls, 1);
        return answer;
    }
};

TEST_F(DesktopOpenTest, TheOpenersExitSaysWhetherAnythingTookIt) {
    struct Case {
        int code;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {2, "it does not exist"},
        {3, "no program on this desktop opens it"},
        {4, "the desktop could not open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DesktopOpen::setOpenerForTesting(opener(c.code));
        auto answer = run("https://lumra.app/download?version=1 2&x=$(id)");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.problem);
    }
    // Handed as one argument each time, untouched by any shell.
    std::string all;
    for (int i = 0; i < 4; ++i) all += "https://lumra.app/download?version=1 2&x=$(id)\n";
    EXPECT_EQ(handed(), all);
}

TEST_F(DesktopOpenTest, NoOpenerOrAnOptionLikeTargetIsAProblemNotASuccess) {
    DesktopOpen::setOpenerForTesting((dir.path() / "no-such-opener").string());
    auto answer = run("/tmp");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "no program on this desktop opens it (xdg-open is missing)");

    DesktopOpen::setOpenerForTesting(opener(0));
    answer = run("--help");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->has_value());
    EXPECT_EQ(handed(), "");  // never reached the opener
}

TEST_F(DesktopOpenTest, AFolderNotYetMadeIsCreatedPrivateAndThenOpened) {
    DesktopOpen::setOpenerForTesting(opener(0));
    const auto library = dir.path() / "home" / "Lumra";
    std::optional<std::optional<std::string>> answer;
    DesktopOpen::openFolder(library, [&](const std::optional<std::string>& p) { answer = p; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(*answer, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(library.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(handed(), library.string() + "\n");
}

}  // namespace
}  // namespace lumra
