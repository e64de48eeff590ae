#include "app/pages/rules/MarkGridLayout.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(MarkGridLayout, ColumnsAndTileSizesPerWidth) {
    struct Case {
        double width;
        int columns;
        double tileWidth;
    };
    const Case cases[] = {
        {400, 3, 128}, {610, 4, 146.5}, {680, 5, 129.6}, {100, 1, 100}, {256, 2, 124}, {255, 1, 255},
        {124, 1, 124}, {1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(MarkGridLayout::columns(c.width), c.columns);
        EXPECT_NEAR(MarkGridLayout::tileWidth(c.width), c.tileWidth, 1e-9);
        // Every column keeps its least width once there are two.
        if (c.columns > 1) {
            EXPECT_GE(MarkGridLayout::tileWidth(c.width), MarkGridLayout::leastColumn);
        }
    }
}

TEST(MarkGridLayout, TilesFillRowsFromTheTopLeftAndTheHeightFollows) {
    // 400 wide, 5 tiles: 3 columns of 128 × ~96.25, two rows.
    EXPECT_NEAR(MarkGridLayout::tileHeight(400), 118 * 32.0 / 57.0 + 30, 1e-9);
    EXPECT_NEAR(MarkGridLayout::tileHeight(400), 96.25, 0.01);
    EXPECT_NEAR(MarkGridLayout::height(5, 400), 200.49, 0.01);
    struct Case {
        std::size_t index;
        double x, y;
    };
    const double h = MarkGridLayout::tileHeight(400);
    const Case cases[] = {{0, 0, 0}, {1, 136, 0}, {2, 272, 0}, {3, 0, h + 8}, {4, 136, h + 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto f = MarkGridLayout::frame(c.index, 400);
        EXPECT_NEAR(f.x, c.x, 1e-9);
        EXPECT_NEAR(f.y, c.y, 1e-9);
        EXPECT_NEAR(f.width, 128, 1e-9);
        EXPECT_NEAR(f.height, h, 1e-9);
    }
    // The last tile ends exactly at the grid's width and height.
    const auto last = MarkGridLayout::frame(5, 400);
    EXPECT_NEAR(last.x + last.width, 400, 1e-9);
    EXPECT_NEAR(last.y + last.height, MarkGridLayout::height(6, 400), 1e-9);
}

TEST(MarkGridLayout, NoWidthOrNoTilesHasNoHeight) {
    for (double width : {0.0, -20.0}) EXPECT_EQ(MarkGridLayout::height(3, width), 0);
    EXPECT_EQ(MarkGridLayout::height(0, 400), 0);
    EXPECT_NEAR(MarkGridLayout::height(1, 400), MarkGridLayout::tileHeight(400), 1e-9);
    // Thousands of tiles at a width that has room for one: one row each.
    EXPECT_NEAR(MarkGridLayout::height(3000, 200),
                3000 * MarkGridLayout::tileHeight(200) + 2999 * 8, 1e-6);
}

TEST(StillPixels, ThumbnailsFillTheirBoxAtTheSharpestScreenButNeverGrowTheImage) {
    const double tileHeight = 246 * 32.0 / 57.0;
    struct Case {
        const char* what;
        int w, h;
        double boxWidth, boxHeight, scale;
        int pixels;
    };
    const Case cases[] = {
        {"wide crop in a mark row", 1600, 900, 610, 320, 2, 1220},
        {"wide crop in a tile", 1600, 900, 246, tileHeight, 2, 492},
        {"small crop in a mark row", 300, 200, 610, 320, 2, 300},
        {"tall crop fills the width", 400, 1000, 246, tileHeight, 1, 615},
        {"tall crop at scale 1 in a row", 1000, 4000, 610, 320, 1, 2440},
        {"no pixels", 0, 900, 610, 320, 2, 0},
        {"negative size", -5, 900, 610, 320, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StillPixels::forBox(c.w, c.h, c.boxWidth, c.boxHeight, c.scale), c.pixels);
    }
}

}  // namespace
}  // namespace lumra
