/*
 * Runs row k - 1 of the schedule, entry after entry.
 */
#include "tools/frame_draw.h"

#include <cassert>

#include "driver/schedule.h"

void DrawFigureFrame(int k) {
    assert(k >= 1 && k <= FrameCount);
    for (FrameOperation draw : Schedule[k - 1]) draw();
}
