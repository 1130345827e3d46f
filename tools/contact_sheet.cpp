// SPDX-License-Identifier: MIT
#include "tools/contact_sheet.h"

#include <cassert>

namespace {

constexpr std::uint8_t DarkGrey = 8;
constexpr std::uint8_t White = 15;

// Digits 0 to 9, 3 wide and 5 high; bit 2 is the left column.
constexpr std::uint8_t Digits[10][5] = {
    {07, 05, 05, 05, 07},  // 0
    {02, 06, 02, 02, 07},  // 1
    {06, 01, 02, 04, 07},  // 2
    {06, 01, 02, 01, 06},  // 3
    {05, 05, 07, 01, 01},  // 4
    {07, 04, 06, 01, 06},  // 5
    {03, 04, 07, 05, 07},  // 6
    {07, 01, 02, 02, 02},  // 7
    {07, 05, 07, 05, 07},  // 8
    {07, 05, 07, 01, 06},  // 9
};
// Each glyph cell becomes a 2 x 2 block, so a digit takes 6 x 10 sheet pixels.
constexpr int DigitScale = 2;

// The crop bounds are inclusive, hence the + 1: 296 - 32 + 1 = 265 columns, and likewise 125 rows.
constexpr int CropWidth = SheetCropRight - SheetCropLeft + 1;
constexpr int CropHeight = SheetCropBottom - SheetCropTop + 1;
constexpr int Columns = 4;
constexpr int Margin = 8;
// The digit's 10 rows with 4 free above and 4 below; ContactSheet adds the upper 4 itself when it
// places the digit.
constexpr int LabelHeight = 5 * DigitScale + 8;
// Each cell: the crop inside a one-pixel frame, then the label strip.
constexpr int CellWidth = CropWidth + 2;
constexpr int CellHeight = CropHeight + 2 + LabelHeight;

// Paints set bits only, so the background must be there already. Row value 06 is binary 110:
// columns 0 and 1 are painted, column 2 is skipped. `digit` indexes the table unchecked and must
// be 0 to 9.
void DrawDigit(IndexedImage& sheet, int digit, int left, int top) {
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
            if ((Digits[digit][row] >> (2 - col) & 1) == 0) continue;
            for (int dy = 0; dy < DigitScale; ++dy) {
                for (int dx = 0; dx < DigitScale; ++dx) {
                    sheet.at(left + col * DigitScale + dx, top + row * DigitScale + dy) = White;
                }
            }
        }
    }
}

void DrawFrameBorder(IndexedImage& sheet, int left, int top, int width, int height) {
    for (int x = left; x < left + width; ++x) {
        sheet.at(x, top) = DarkGrey;
        sheet.at(x, top + height - 1) = DarkGrey;
    }
    for (int y = top; y < top + height; ++y) {
        sheet.at(left, y) = DarkGrey;
        sheet.at(left + width - 1, y) = DarkGrey;
    }
}

}  // namespace

IndexedImage ContactSheet(const IndexedImage (&frames)[7]) {
    // Rounds up, so that a part-filled last row gets its space: (7 + 3) / 4 = 2.
    const int rows = (7 + Columns - 1) / Columns;
    IndexedImage sheet;
    // One margin leads and one follows each cell: 8 + 4 * (267 + 8) = 1108 wide, 8 + 2 * (145 + 8)
    // = 314 high.
    sheet.width = Margin + Columns * (CellWidth + Margin);
    sheet.height = Margin + rows * (CellHeight + Margin);
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height, 0);
    for (int k = 0; k < 7; ++k) {
        const IndexedImage& frame = frames[k];
        // Strictly greater, because the crop's last column and row are themselves read.
        assert(frame.width > SheetCropRight && frame.height > SheetCropBottom);
        // For example, k = 5 lands in column 1 of row 1, at left 283 and top 161.
        const int left = Margin + (k % Columns) * (CellWidth + Margin);
        const int top = Margin + (k / Columns) * (CellHeight + Margin);
        DrawFrameBorder(sheet, left, top, CellWidth, CropHeight + 2);
        for (int y = 0; y < CropHeight; ++y) {
            for (int x = 0; x < CropWidth; ++x) {
                sheet.at(left + 1 + x, top + 1 + y) = frame.at(SheetCropLeft + x, SheetCropTop + y);
            }
        }
        const int digit_left = left + (CellWidth - 3 * DigitScale) / 2;
        DrawDigit(sheet, k + 1, digit_left, top + CropHeight + 2 + 4);
    }
    return sheet;
}
