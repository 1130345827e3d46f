// One whole frame of the figure: the seven components in drawing order.
#pragma once

// Calls Frame`k` of Head, Body, Legs, Eye, Ears, Whiskers and Tail, in that
// order. k is 1 to 7.
void DrawFigureFrame(int k);
