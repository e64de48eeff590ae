#include "app/session/OrderedJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumra {
namespace {

using V = OrderedJSON::Value;

TEST(OrderedJSON, Numbers) {
    struct Row {
        double in;
        const char* want;
    };
    const Row rows[] = {
        {0, "0"},           {30.0, "30"},         {-7, "-7"},          {2.5, "2.5"},
        {0.1234, "0.123"},  {12.3456, "12.346"},  {7.0004, "7"},       {1e15, "1000000000000000"},
        {-0.0004, "-0"},    {-0.0, "0"},          {1.5, "1.5"},        {100.0004, "100"},
        {123456.78, "123456.78"},
        {std::nan(""), "0"}, {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& r : rows) EXPECT_EQ(OrderedJSON::number(r.in), r.want) << r.in;
}

TEST(OrderedJSON, Quoting) {
    EXPECT_EQ(OrderedJSON::quote("a\"b\\c\td\x07" "e"), R"("a\"b\\c\td\u0007e")");
    EXPECT_EQ(OrderedJSON::quote("\n\r\x1b/\x7f"), "\"\\n\\r\\u001b/\x7f\"");
    EXPECT_EQ(OrderedJSON::quote("café 👍"), "\"café 👍\"");
    EXPECT_EQ(OrderedJSON::quote("bad \xFF\xC3"), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(OrderedJSON, ArraysAndObjects) {
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Array{})), "[]");
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Object{})), "{}");
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Array{0, 1.5})), "[0, 1.5]");
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Array{1, 2, 3, 4})), "[1, 2, 3, 4]");
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Array{1, 2, 3, 4, 5})), "[\n  1,\n  2,\n  3,\n  4,\n  5\n]");
    EXPECT_EQ(OrderedJSON::render(V(OrderedJSON::Array{1, "x"})), "[\n  1,\n  \"x\"\n]");
    // Keys keep the given order, duplicates too.
    V obj(OrderedJSON::Object{{"z", true}, {"a", V()}, {"z", false}});
    EXPECT_EQ(OrderedJSON::render(obj), "{\n  \"z\": true,\n  \"a\": null,\n  \"z\": false\n}");
    V nested(OrderedJSON::Object{{"list", OrderedJSON::Array{OrderedJSON::Object{{"k", 1}}}}});
    EXPECT_EQ(OrderedJSON::render(nested), "{\n  \"list\": [\n    {\n      \"k\": 1\n    }\n  ]\n}");
}

}  // namespace
}  // namespace lumra
