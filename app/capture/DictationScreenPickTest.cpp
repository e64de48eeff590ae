// The strict meta edit of a screen-pick folder, which must never stamp a take.
#include <gtest/gtest.h>

#include "app/capture/Dictation.h"
#include "app/capture/DictationDoubles.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

TEST(DictationScreenPick, StampsAnyFolderButATake) {
    struct Case {
        const char* name;
        const char* meta;
        bool stamped;
    } cases[] = {
        {"no kind", R"({"title":"pick"})", true},
        {"an empty record", "{}", true},
        {"another kind", R"({"kind":"screen"})", true},
        {"kind that is no text", R"({"kind":7})", true},
        {"a take", R"({"kind":"dictation","held":true})", false},
        {"a released take", R"({"kind":"dictation","held":false})", false},
    };
    for (auto& c : cases) {
        lumra::testing::TempDir dir;
        lumra::testing::writeFile(dir / "meta.json", c.meta);
        Dictation::Services services;
        services.meta = std::make_shared<lumra::testing::FileMeta>();
        auto failure = Dictation::writeScreenPickMeta(services, dir.path(), {{"picked", true}});
        auto after = nlohmann::json::parse(lumra::testing::readFile(dir / "meta.json"));
        EXPECT_EQ(!failure, c.stamped) << c.name;
        EXPECT_EQ(after.contains("picked"), c.stamped) << c.name;
        if (!c.stamped) {
            EXPECT_EQ(failure, std::string("screen pick refused on a dictation folder")) << c.name;
            EXPECT_EQ(lumra::testing::readFile(dir / "meta.json"), c.meta) << c.name << ": unchanged";
        }
    }
    lumra::testing::TempDir none;
    Dictation::Services services;
    services.meta = std::make_shared<lumra::testing::FileMeta>();
    EXPECT_TRUE(Dictation::writeScreenPickMeta(services, none.path(), {{"picked", true}})) << "no meta.json";
}

}  // namespace
}  // namespace lumra
