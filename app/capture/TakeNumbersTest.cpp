// The engine's numbers never stand in for each other or for a bare int.
#include <map>
#include <type_traits>

#include <gtest/gtest.h>

#include "app/capture/TakeNumbers.h"

namespace lumra {
namespace {

// A swapped or bare argument must not compile.
static_assert(!std::is_convertible_v<StretchSerial, StopSerial>);
static_assert(!std::is_convertible_v<StopSerial, StretchSerial>);
static_assert(!std::is_convertible_v<StretchNumber, StretchSerial>);
static_assert(!std::is_convertible_v<StretchSerial, StretchNumber>);
static_assert(!std::is_convertible_v<int, StretchSerial>);
static_assert(!std::is_convertible_v<int, StopSerial>);
static_assert(!std::is_convertible_v<int, StretchNumber>);
static_assert(!std::is_convertible_v<StretchSerial, int>);
static_assert(!std::is_convertible_v<StretchNumber, int>);
static_assert(!std::is_constructible_v<StopSerial, StretchSerial>);
static_assert(!std::is_constructible_v<StretchNumber, StopSerial>);
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };
static_assert(!Comparable<StretchSerial, StopSerial>);
static_assert(!Comparable<StretchSerial, int>);
static_assert(Comparable<StretchSerial, StretchSerial>);
// next() keeps the kind.
static_assert(std::is_same_v<decltype(StopSerial().next()), StopSerial>);
static_assert(std::is_same_v<decltype(StretchNumber::first().next()), StretchNumber>);

TEST(TakeNumbers, CountOrderAndKeyAMap) {
    StretchSerial none;
    EXPECT_EQ(none.value(), 0) << "a serial starts at none";
    StretchSerial one = none.next(), two = one.next();
    EXPECT_EQ(two, StretchSerial(2));
    EXPECT_LT(one, two);
    EXPECT_NE(one, two);
    EXPECT_EQ(two.text(), "2");
    std::map<StretchSerial, const char*> late{{two, "b"}, {one, "a"}};
    EXPECT_EQ(late.begin()->second, std::string("a"));
    EXPECT_EQ(late.at(StretchSerial(2)), std::string("b"));
}

TEST(TakeNumbers, FirstAndLaterStretches) {
    struct Case {
        int n;
        bool first, later;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {7, false, true}};
    for (auto& c : cases) {
        EXPECT_EQ(StretchNumber(c.n).isFirst(), c.first) << c.n;
        EXPECT_EQ(StretchNumber(c.n).isLater(), c.later) << c.n;
    }
    EXPECT_EQ(StretchNumber::first(), StretchNumber(1));
    EXPECT_TRUE(StretchNumber::first().next().isLater());
}

}  // namespace
}  // namespace lumra
