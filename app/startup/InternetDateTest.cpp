#include "app/startup/InternetDate.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(InternetDate, ParsesAndFormats) {
    using namespace std::chrono;
    auto base = sys_days{year{2026} / 3 / 7} + hours{14} + minutes{5} + seconds{9};
    EXPECT_EQ(InternetDate::parse("2026-03-07T14:05:09Z"), base);
    EXPECT_EQ(InternetDate::parse("2026-03-07T15:05:09+01:00"), base);
    EXPECT_EQ(InternetDate::parse("2026-03-07T14:05:09.250Z", true), base + milliseconds{250});
    EXPECT_EQ(InternetDate::format(base + milliseconds{999}), "2026-03-07T14:05:09Z");
    for (const char* bad : {"", "2026-03-07", "2026-03-07T14:05:09", "2026-02-30T00:00:00Z", "2026-03-07 14:05:09Z",
                            "2026-03-07T14:05:09.5Z", "2026-03-07T14:05:09Zjunk", "2026-13-01T00:00:00Z"})
        EXPECT_FALSE(InternetDate::parse(bad)) << bad;
    EXPECT_FALSE(InternetDate::parse("2026-03-07T14:05:09Z", true));
}

TEST(InternetDate, ReadTakesEitherFormToTheNanosecond) {
    using namespace std::chrono;
    auto base = sys_days{year{2026} / 3 / 7} + hours{14} + minutes{5} + seconds{9};
    EXPECT_EQ(InternetDate::read("2026-03-07T14:05:09Z"), base);
    EXPECT_EQ(InternetDate::read("2026-03-07T14:05:09.000000001Z"), base + nanoseconds{1});
    EXPECT_EQ(InternetDate::read("2026-03-07T14:05:09.1234567891Z"), base + nanoseconds{123456789});
    for (const char* bad : {"2026-03-07T14:05:09.Z", "2026-02-30T00:00:00Z", "2026-03-07T14:05:09+1:00"})
        EXPECT_FALSE(InternetDate::read(bad)) << bad;
}

}  // namespace
}  // namespace lumra
