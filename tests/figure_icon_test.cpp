// SPDX-License-Identifier: MIT
// The icon of frame 1: what it crops, how it shrinks and grows, and that the
// window icon the back ends are built with is the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "figure/frames.h"
#include "graphics/testing.h"
#include "tools/icon.h"
#include "window_icon.h"

namespace {

IndexedImage Blank(int width, int height) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    return image;
}

// The icon as rows of '.' (0) and '#' (anything else).
std::string Art(const IndexedImage& icon) {
    std::string art;
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) art += icon.at(x, y) == 0 ? '.' : '#';
        art += '\n';
    }
    return art;
}

TEST(FrameIcon, CropsToTheLitPixelsAndGrowsByAWholeFactorCentred) {
    // An L of three pixels far from the origin: 2 wide, 2 high, grown 3 times
    // into 7 x 7 leaves one column and one row over, split as 0 and 1.
    IndexedImage frame = Blank(40, 30);
    frame.at(20, 10) = 2;
    frame.at(20, 11) = 2;
    frame.at(21, 11) = 5;
    const IndexedImage icon = FrameIcon(frame, 7);
    EXPECT_EQ(Art(icon),
              "###....\n"
              "###....\n"
              "###....\n"
              "######.\n"
              "######.\n"
              "######.\n"
              ".......\n");
    EXPECT_EQ(icon.at(3, 3), 5) << "each pixel keeps its colour";
}

TEST(FrameIcon, ShrunkAOnePixelLineStaysWholeAndTheShapeKeepsItsProportions) {
    // A frame 100 wide and 20 high, its outline one pixel thick, into 10 x 10:
    // ten screen pixels an icon pixel, so a lit pixel anywhere in that block
    // lights it; the outline becomes a 10 x 2 box in rows 4 and 5.
    IndexedImage frame = Blank(120, 40);
    for (int x = 10; x < 110; ++x) frame.at(x, 5) = frame.at(x, 24) = 2;
    for (int y = 5; y < 25; ++y) frame.at(10, y) = frame.at(109, y) = 2;
    EXPECT_EQ(Art(FrameIcon(frame, 10)),
              "..........\n"
              "..........\n"
              "..........\n"
              "..........\n"
              "##########\n"
              "##########\n"
              "..........\n"
              "..........\n"
              "..........\n"
              "..........\n");
}

TEST(FrameIcon, ACornerPixelOrNothingLitGivesASquareOfTheAskedSize) {
    IndexedImage dot = Blank(640, 480);
    dot.at(639, 479) = 2;
    for (const int size : {1, 2, 47}) {
        SCOPED_TRACE(size);
        std::string dark;
        for (int y = 0; y < size; ++y)
            dark += std::string(static_cast<std::size_t>(size), '.') + '\n';
        std::string lit = dark;
        for (char& c : lit) c = c == '.' ? '#' : c;
        EXPECT_EQ(Art(FrameIcon(dot, size)), lit) << "one pixel grown to the whole square";
        EXPECT_EQ(Art(FrameIcon(Blank(640, 480), size)), dark) << "nothing lit";
    }
}

TEST(TruckIcon, ShrunkFillsTheWidthGrownKeepsEveryPixelCrisp) {
    InitGraphInMemory(640, 480);
    RenderFrame(1);
    const IndexedImage frame = ImageOf(ViewScreen());
    CloseGraph();
    int left = frame.width, right = -1, top = frame.height, bottom = -1, lit = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (frame.at(x, y) == 0) continue;
            ++lit;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    const int span = std::max(right - left + 1, bottom - top + 1);
    ASSERT_EQ(span, right - left + 1) << "the truck is wider than high";
    ASSERT_LT(48, span);
    ASSERT_LE(span, 256);

    const IndexedImage small = TruckIcon(48);
    bool first = false;
    bool last = false;
    for (int y = 0; y < 48; ++y) {
        first = first || small.at(0, y) != 0;
        last = last || small.at(47, y) != 0;
    }
    EXPECT_TRUE(first && last) << Art(small);

    const IndexedImage large = TruckIcon(256);
    const int factor = 256 / span;
    int large_lit = 0;
    for (const std::uint8_t p : large.pixels) {
        EXPECT_TRUE(p == 0 || p == FigureColour);
        large_lit += p != 0;
    }
    EXPECT_EQ(large_lit, lit * factor * factor) << "every screen pixel a whole block";
}

TEST(WindowIcon, IsThe48PixelMenuIconInTheDriverFilesColours) {
    Palette palette;
    ASSERT_TRUE(DriverPalette(palette));
    const std::vector<std::uint32_t> expected = IconArgb(TruckIcon(48), palette);
    ASSERT_EQ(graphics::WindowIconSize, 48);
    const std::vector<std::uint32_t> header(std::begin(graphics::WindowIcon),
                                            std::end(graphics::WindowIcon));
    EXPECT_EQ(header, expected);
    EXPECT_EQ(graphics::WindowIcon[0], 0xFF000000u) << "opaque black background";
    bool green = false;
    for (const std::uint32_t p : header) green = green || p == 0xFF00AA00u;
    EXPECT_TRUE(green) << "the truck in colour 2";
}

}  // namespace
