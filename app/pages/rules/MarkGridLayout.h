#pragma once
// The arithmetic of a capture's marks: how the grid of mark tiles fills a
// width, and how many pixels a still's thumbnail needs to fill its box.

#include <cstddef>

namespace lumra {

struct MarkGridLayout {
    static constexpr double gap = 8;           // between columns and between rows
    static constexpr double leastColumn = 124;  // a column is never narrower (unless it is the only one)
    static constexpr double stillRatio = 32.0 / 57.0;  // picture height per width
    static constexpr double inset = 5;          // picture inside its card
    static constexpr double timeGap = 6;        // card to the time line
    static constexpr double timeLine = 14;

    struct Frame {
        double x = 0, y = 0, width = 0, height = 0;
    };

    // At least 1; a further column only while every column stays leastColumn wide.
    static int columns(double width);
    static double tileWidth(double width);
    static double tileHeight(double width);
    // Tile i (from 0), row by row from the top left.
    static Frame frame(std::size_t index, double width);
    // The grid's height for `count` tiles; 0 without width or tiles.
    static double height(std::size_t count, double width);
};

struct StillPixels {
    // The longest side a thumbnail needs so that an image of w × h pixels fills
    // a box of boxWidth × boxHeight points on a screen of `scale`, never more
    // than the image has. 0 for an empty image.
    static int forBox(int w, int h, double boxWidth, double boxHeight, double scale);
};

}  // namespace lumra
