// Outside JSON is refused when it nests too deeply, whatever its strings hold.

#include "platform/store/Json.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, DepthIsLimitedButStringsDoNotCount) {
    EXPECT_TRUE(Json::parse(nested(Json::maxDepth)));
    std::string reason;
    EXPECT_FALSE(Json::parse(nested(Json::maxDepth + 1), &reason));
    EXPECT_EQ(reason, "nested too deeply");
    EXPECT_FALSE(Json::parse(nested(100000)));
    // Brackets and escaped quotes inside strings are text, not nesting.
    auto text = Json::parse("{\"a\":\"" + std::string(1000, '[') + "\\\"[[\"}");
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["a"].get<std::string>().size(), 1003u);
    EXPECT_FALSE(Json::parse("{\"a\":"));
    EXPECT_FALSE(Json::parse("[1,]", &reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace lumra
