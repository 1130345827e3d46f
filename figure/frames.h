// SPDX-License-Identifier: MIT
// The seven frames: which component operations draw each, in drawing order.
#pragma once

#include <cstdint>

using FrameOperation = void (*)();

inline constexpr int FrameCount = 7;
inline constexpr int ComponentCount = 7;

// The colour the figure is drawn in.
inline constexpr std::uint16_t FigureColour = 2;

// Row k - 1: frame k of Head, Body, Legs, Eye, Ears, Whiskers and Tail.
extern const FrameOperation Schedule[FrameCount][ComponentCount];

// Frame k's components in their order, over whatever the screen holds and in
// the current colour. k is 1 to FrameCount.
void DrawFrame(int k);

// Frame k alone: the screen cleared, the figure colour set, the components
// drawn. Graphics must be open.
void RenderFrame(int k);
