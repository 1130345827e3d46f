// SPDX-License-Identifier: MIT
// What the display is told, seen through a stand-in display that only counts:
// whatever is drawn between two waits for input is presented once, before
// the second wait, however the input arrives.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/graph.h"
#include "graphics/input_wait.h"

namespace {

std::vector<graphics::ClipRect> presents;

const graphics::Display Counting = {
    [] { return "VGA"; },
    [](const graphics::DriverMode&, const graphics::Rgb*, const graphics::Surface&) {
        return true;
    },
    [](const graphics::ClipRect& dirty) { presents.push_back(dirty); },
    [](int input_fd, int interrupt_fd, bool) {
        return graphics::PollInput(input_fd, interrupt_fd);
    },
    [] {},
};

using graphics::AwaitInput;
using graphics::InputBlockBytes;
using graphics::InputWait;

class Present : public testing::Test {
protected:
    void SetUp() override {
        graphics::UseDisplay(&Counting);
        ASSERT_EQ(pipe(fds_), 0);
        std::int16_t driver = Detect, mode = 0;
        InitGraph(driver, mode, VGA_DRIVER_DIR);
        ASSERT_GT(driver, 0);
        presents.clear();
    }
    void TearDown() override {
        CloseGraph();
        close(fds_[0]);
        close(fds_[1]);
    }

    // One wait, and the block it allows read.
    void WaitAndRead() {
        ASSERT_EQ(AwaitInput(fds_[0], -1, false), InputWait::Ready);
        char block[InputBlockBytes];
        ASSERT_GT(read(fds_[0], block, sizeof block), 0);
    }

    int fds_[2] = {-1, -1};
};

std::string Text(const graphics::ClipRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// A line of 1 KB through a pipe: the first wait learns that more blocks are
// waiting, and the waits for them are skipped, but not once something has
// been drawn since.
TEST_F(Present, WhatIsDrawnWhileALongLineIsReadIsShownBeforeTheNextRead) {
    const std::string line = std::string(1023, 'x') + "\n";
    ASSERT_EQ(write(fds_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    WaitAndRead();
    EXPECT_TRUE(presents.empty()) << "nothing was drawn yet";

    Line(10, 20, 30, 25);
    Circle(100, 100, 5);
    WaitAndRead();
    ASSERT_EQ(presents.size(), 1u) << "the drawing is shown once, before the wait";
    EXPECT_EQ(Text(presents[0]), "10,20 - 105,105");

    WaitAndRead();
    EXPECT_EQ(presents.size(), 1u) << "nothing new to show";

    ClearDevice();
    WaitAndRead();
    ASSERT_EQ(presents.size(), 2u) << "the clear is shown";
    EXPECT_EQ(Text(presents[1]), "10,20 - 105,105");
}

}  // namespace
