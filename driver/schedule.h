// Which component operations draw each frame, in drawing order.
#pragma once

using FrameOperation = void (*)();

inline constexpr int FrameCount = 7;
inline constexpr int ComponentCount = 7;

// Row k - 1: frame k of Head, Body, Legs, Eye, Ears, Whiskers and Tail.
extern const FrameOperation Schedule[FrameCount][ComponentCount];
