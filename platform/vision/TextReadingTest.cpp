// Without its text-reading module, text in stills is simply not read: the
// recognizer says it is unavailable and answers none, and the log says why
// once; with the module back it works.

#include <gtest/gtest.h>

#include "platform/system/PrivateModule.h"
#include "platform/vision/TextReading.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

TEST(TextReading, AMissingModuleIsSaidOnceAndReadsNothing) {
    lumra::testing::TempDir noModules;
    std::vector<std::string> log;
    PrivateModule::setLog([&](const std::string& line) { log.push_back(line); });
    TextReading::lookInForTests(noModules.path());

    std::string why;
    EXPECT_EQ(TextReading::get(&why), nullptr);
    EXPECT_NE(why.find((noModules.path() / TextReading::file).string()), std::string::npos) << why;
    EXPECT_FALSE(TesseractRecognizer::available());
    Raster image(64, 32);
    EXPECT_FALSE(TesseractRecognizer().recognize(image));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(std::string("module ") + TextReading::file + " unavailable: ", 0), 0u) << log[0];

    TextReading::lookInForTests(std::nullopt);
    PrivateModule::setLog(nullptr);
    LUMRA_NEED_BUILT(PrivateModule::folder() / TextReading::file);
    EXPECT_NE(TextReading::get(&why), nullptr) << why;
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace lumra
