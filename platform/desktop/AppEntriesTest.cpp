// Which desktop entry names an app, and in which language.

#include <gtest/gtest.h>

#include "platform/desktop/AppEntries.h"
#include "tests/support/TempDir.h"

namespace lumra::desktop {
namespace {

using lumra::testing::TempDir;
using lumra::testing::writeFile;

TEST(AppEntriesTest, MatchesByWindowClassIdOrProgramAndNamesInTheUsersLanguage) {
    TempDir dir;
    writeFile(dir / "org.gnome.Terminal.desktop",
              "[Desktop Entry]\nType=Application\nName=Terminal\nName[de]=Terminal DE\nExec=gnome-terminal\n");
    writeFile(dir / "firefox-esr.desktop",
              "[Desktop Entry]\nType=Application\nName=Firefox ESR\nName[fr_CA]=Firefox CA\nName[fr]=Firefox FR\n"
              "Exec=/usr/lib/firefox-esr/firefox-esr %u\nStartupWMClass=Firefox-esr\n");
    writeFile(dir / "kde/org.kde.konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
    writeFile(dir / "code.desktop", "[Desktop Entry]\nType=Application\nName=Visual Code\nExec=env A=1 /usr/share/code/code\n");
    writeFile(dir / "link.desktop", "[Desktop Entry]\nType=Link\nName=Not an app\nURL=x\n");
    AppEntries entries({dir.path()});

    struct Case {
        std::string instance, cls, locale, id, name;
    };
    const Case cases[] = {
        {"Navigator", "Firefox-esr", "fr_CA", "firefox-esr", "Firefox CA"},
        {"Navigator", "firefox-esr", "fr_BE", "firefox-esr", "Firefox FR"},
        {"gnome-terminal-server", "Terminal", "de_DE", "org.gnome.Terminal", "Terminal DE"},
        {"konsole", "konsole", "", "kde-org.kde.konsole", "Konsole"},
        {"code", "Code", "en_US", "code", "Visual Code"},
        {"xterm", "XTerm", "", "XTerm", "XTerm"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        if (c.locale.empty()) unsetenv("LC_ALL");
        else setenv("LC_ALL", (c.locale + ".UTF-8").c_str(), 1);
        auto id = entries.identify(c.instance, c.cls, 0);
        EXPECT_EQ(id.id, c.id) << c.cls;
        EXPECT_EQ(id.name, c.name) << c.cls;
    }
    unsetenv("LC_ALL");
    EXPECT_FALSE(entries.entry("link"));
    EXPECT_TRUE(entries.entry("code"));
}

}  // namespace
}  // namespace lumra::desktop
