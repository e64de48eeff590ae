// The installed app: `cmake --install` lays out the programs, the desktop
// entry, the icons and the metadata where a desktop finds them, and the
// Debian package carries the same files with the dependencies it needs.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/MediaFiles.h"
#include "platform/net/CurlCalls.h"
#include "platform/system/PrivateModule.h"
#include "platform/vision/TextReading.h"
#include "tests/support/Children.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::testing::runChild;

namespace {

const fs::path kBuild = LUMRA_PACKAGE_BUILD_DIR;

std::string run(const std::vector<std::string>& args, int* status, double seconds = 120.0,
                std::map<std::string, std::string> env = {}) {
    std::string out;
    lumra::testing::ChildOptions o;
    o.env = std::move(env);
    *status = runChild(args, o, seconds, &out);
    return out;
}

// The private modules sit in lib/lumra, writable by their owner only, and
// load with their entry points; the program itself links none of their
// libraries, so start-up does not load them.
void expectModules(const fs::path& prefix) {
    struct Module {
        const char* file;
        const char* entry;
        int version;
    };
    for (const Module& m : {Module{lumra::MediaFiles::file, lumra::MediaFiles::entry, lumra::MediaFiles::version},
                            Module{lumra::TextReading::file, lumra::TextReading::entry, lumra::TextReading::version},
                            Module{lumra::CurlCalls::file, lumra::CurlCalls::entry, lumra::CurlCalls::version}}) {
        const fs::path path = prefix / "lib/lumra" / m.file;
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        const auto perms = fs::status(path).permissions();
        EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << m.file;
        std::string why;
        EXPECT_NE(lumra::PrivateModule::load(path, m.entry, m.version, why), nullptr) << why;
    }
    int status = 0;
    const auto libraries = run({"ldd", (prefix / "bin/Lumra").string()}, &status);
    ASSERT_EQ(status, 0) << libraries;
    EXPECT_NE(libraries.find("libQt6Widgets"), std::string::npos) << libraries;
    for (const char* left : {"libavformat", "libavcodec", "libavutil", "libswresample", "libtesseract", "liblept", "libcurl"})
        EXPECT_EQ(libraries.find(left), std::string::npos) << left << " linked into the program:\n" << libraries;
}

// Everything a desktop and the app itself look for in an installed tree.
void expectLayout(const fs::path& prefix) {
    for (const char* file : {"bin/Lumra", "bin/lumra", "libexec/lumra/lumra-shape",
                             "share/applications/app.lumra.Lumra.desktop",
                             "share/metainfo/app.lumra.Lumra.metainfo.xml",
                             "share/icons/hicolor/scalable/apps/app.lumra.Lumra.svg",
                             "share/icons/hicolor/16x16/apps/app.lumra.Lumra.png",
                             "share/icons/hicolor/48x48/apps/app.lumra.Lumra.png",
                             "share/icons/hicolor/256x256/apps/app.lumra.Lumra.png",
                             "share/lumra/icons/Lumra.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    for (const char* program : {"bin/Lumra", "bin/lumra", "libexec/lumra/lumra-shape"}) {
        const auto perms = fs::status(prefix / program).permissions();
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
    }
    expectModules(prefix);
}

// The installed programs answer without a display or a session.
void expectProgramsRun(const fs::path& prefix) {
    int status = 0;
    const std::map<std::string, std::string> noDesktop{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const auto version = run({(prefix / "bin/Lumra").string(), "--version"}, &status, 30.0, noDesktop);
    EXPECT_EQ(status, 0) << version;
    EXPECT_EQ(version.rfind("Lumra 0.", 0), 0u) << version;
    const auto help = run({(prefix / "bin/lumra").string(), "--help"}, &status, 30.0, noDesktop);
    EXPECT_EQ(status, 0) << help;
    EXPECT_NE(help.find("lumra session"), std::string::npos) << help;
}

}  // namespace

TEST(PackageE2e, InstalledTreeHasTheProgramsAndValidDesktopFiles) {
    lumra::testing::TempDir root;
    const fs::path prefix = root.path() / "usr";
    int status = 0;
    const auto log = run({"cmake", "--install", kBuild.string(), "--prefix", prefix.string()}, &status);
    ASSERT_EQ(status, 0) << log;
    expectLayout(prefix);

    const auto entry = run({"desktop-file-validate", (prefix / "share/applications/app.lumra.Lumra.desktop").string()},
                           &status);
    EXPECT_EQ(status, 0) << entry;
    const auto meta = run({"appstreamcli", "validate", "--no-net", "--explain",
                           (prefix / "share/metainfo/app.lumra.Lumra.metainfo.xml").string()},
                          &status);
    EXPECT_EQ(status, 0) << meta;
    EXPECT_EQ(meta.find("@PROJECT_VERSION@"), std::string::npos);

    std::ifstream in(prefix / "share/applications/app.lumra.Lumra.desktop");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nExec=Lumra"), std::string::npos);
    EXPECT_NE(text.str().find("\nIcon=app.lumra.Lumra\n"), std::string::npos);
    expectProgramsRun(prefix);
}

TEST(PackageE2e, DebianPackageNamesItsDependenciesAndInstallsARunningApp) {
    lumra::testing::TempDir root;
    int status = 0;
    const fs::path out = root.path() / "out";
    const auto log = run({"cpack", "--config", (kBuild / "CPackConfig.cmake").string(), "-B", out.string()}, &status,
                         500.0);
    ASSERT_EQ(status, 0) << log;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << log;

    const auto depends = run({"dpkg-deb", "--field", deb.string(), "Depends"}, &status);
    ASSERT_EQ(status, 0) << depends;
    // From the linked libraries, and the programs and data called at run time.
    // The modules' libraries are the package's too.
    for (const char* need : {"libqt6widgets6", "libpocketsphinx3", "libpulse0", "libc6", "espeak-ng", "libflite1",
                             "libavformat", "libavcodec", "libswresample", "libtesseract", "libcurl4",
                             "pocketsphinx-en-us", "tesseract-ocr-eng", "hunspell-en-us", "wamerican", "qt6-wayland"}) {
        EXPECT_NE(depends.find(need), std::string::npos) << need << " missing from: " << depends;
    }
    const auto name = run({"dpkg-deb", "--field", deb.string(), "Package"}, &status);
    EXPECT_EQ(name, "lumra\n");

    // Unpacked into a throwaway root, the tree is the installed layout.
    const fs::path unpacked = root.path() / "root";
    const auto x = run({"dpkg-deb", "-x", deb.string(), unpacked.string()}, &status);
    ASSERT_EQ(status, 0) << x;
    expectLayout(unpacked / "usr");
    expectProgramsRun(unpacked / "usr");
}
