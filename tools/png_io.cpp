// SPDX-License-Identifier: MIT
#include "tools/png_io.h"

#include <png.h>

#include <cassert>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// libpng reports an error through OnPngError, which keeps the message and
// jumps back to the setjmp of the phase in progress. Each phase below is a
// function of its own with only plain locals, so the jump skips no C++
// object's life.
struct PngErrorText {
    // Holds at most 199 characters and the terminator; a longer message is cut. Text that is still
    // empty after a failure means libpng never reported an error.
    char text[200];
};

// libpng does not allow an error handler to return, hence the jump. The error pointer is the
// `message` local that WritePng or ReadPng handed over when creating the struct.
void OnPngError(png_structp png, png_const_charp message) {
    auto* keep = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(keep->text, sizeof keep->text, "%s", message);
    png_longjmp(png, 1);
}

// Empty rather than null, because with a null handler libpng falls back to its own, which prints
// warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

bool WritePhase(png_structp png, png_infop info, std::FILE* file, int width, int height,
                const png_color* colours, png_bytepp rows) {
    // setjmp gives 0 on the first pass and 1 when OnPngError jumps here. Each phase has to set it
    // again, since jumping into a function that has already returned is undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 16);
    png_write_info(png, info);
    // Has to follow png_write_info, which sets the depth of 4 that packing works from. Pixels 3
    // and 10 then leave as the single byte 0x3A.
    png_set_packing(png);  // one byte per pixel in, four bits per pixel out
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// A file that is not paletted still returns true, with width and height left as they were; the
// caller tells the case by `colour_type`.
bool ReadHeaderPhase(png_structp png, png_infop info, std::FILE* file, int& width, int& height,
                     int& colour_type) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    colour_type = png_get_color_type(png, info);
    if (colour_type != PNG_COLOR_TYPE_PALETTE) return true;
    png_set_packing(png);  // one byte per pixel out, whatever the bit depth
    // Makes the packing take effect, so that a row is exactly `width` bytes, which is how ReadPng
    // sizes its buffer.
    png_read_update_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    return true;
}

bool ReadRowsPhase(png_structp png, png_infop info, png_bytepp rows, Palette* palette) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    if (palette != nullptr) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        // Black goes in first because the file's count may differ from 16: with 4 colours entries
        // 4 to 15 stay black, with 256 only the first 16 are taken.
        palette->fill({0, 0, 0});
        for (int i = 0; i < count && i < static_cast<int>(palette->size()); ++i) {
            (*palette)[static_cast<std::size_t>(i)] = {colours[i].red, colours[i].green,
                                                       colours[i].blue};
        }
    }
    return true;
}

// The pointers lead into `image.pixels` and hold only until that vector is resized. With a width
// of 320, row 2 starts at pixel 640.
std::vector<png_bytep> RowPointers(IndexedImage& image) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        rows[static_cast<std::size_t>(y)] =
            &image.pixels[static_cast<std::size_t>(y) * image.width];
    }
    return rows;
}

// The file opened in `mode`, or null with "cannot <verb> <path>: <why>" in
// `error`.
std::FILE* OpenFile(const std::string& path, const char* mode, const char* verb,
                    std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr)
        error = std::string("cannot ") + verb + " " + path + ": " + std::strerror(errno);
    return file;
}

}  // namespace

IndexedImage ImageOf(const ScreenView& screen) {
    IndexedImage image;
    image.width = screen.width;
    image.height = screen.height;
    image.pixels.assign(screen.pixels,
                        screen.pixels + static_cast<std::size_t>(screen.width) * screen.height);
    return image;
}

bool WritePng(const std::string& path, const IndexedImage& image, const Palette& palette,
              std::string& error) {
    // Preconditions on the caller, checked only where asserts are compiled in; without them `p`
    // goes unused, hence the attribute.
    assert(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height);
    for ([[maybe_unused]] std::uint8_t p : image.pixels) assert(p < 16);
    // libpng only reads through these row pointers when writing.
    std::vector<png_bytep> rows = RowPointers(const_cast<IndexedImage&>(image));

    std::FILE* file = OpenFile(path, "wb", "write", error);
    if (file == nullptr) return false;
    png_color colours[16];
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    }
    // Zeroed, so an empty text can be told from a libpng message when the error is composed below.
    PngErrorText message{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnPngError, OnPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // `rows` and `colours` belong to this function, not to the phase that is jumped out of, so
    // they are released normally after an error.
    const bool written = info != nullptr && WritePhase(png, info, file, image.width, image.height,
                                                       colours, rows.data());
    // Runs on success and failure alike; libpng accepts null structs here, so a failed creation
    // needs no branch of its own.
    png_destroy_write_struct(&png, &info);
    // A full disk may show only when the last buffered bytes go out.
    const bool closed = std::fclose(file) == 0;
    // A libpng failure is reported ahead of a failed close, as its message tells more. Opening
    // with "wb" has already emptied any earlier file at this path.
    if (!written) {
        error = "cannot write " + path + ": " + (message.text[0] ? message.text : "out of memory");
        return false;
    }
    if (!closed) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, IndexedImage& image, std::string& error, Palette* palette) {
    std::FILE* file = OpenFile(path, "rb", "read", error);
    if (file == nullptr) return false;
    PngErrorText message{};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnPngError, OnPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    int width = 0;
    int height = 0;
    int colour_type = 0;
    bool read = info != nullptr && ReadHeaderPhase(png, info, file, width, height, colour_type);
    // After a failed header `colour_type` may still be 0, so this can be false for a damaged file
    // too. That is why `read` is tested first below.
    const bool paletted = colour_type == PNG_COLOR_TYPE_PALETTE;
    if (read && paletted) {
        // The caller's image changes only once the header is known to be paletted. If the rows
        // then fail, it keeps the new size and whatever pixels had arrived.
        image.width = width;
        image.height = height;
        image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        std::vector<png_bytep> rows = RowPointers(image);
        read = ReadRowsPhase(png, info, rows.data(), palette);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!read) {
        error = "cannot read " + path + ": " + (message.text[0] ? message.text : "out of memory");
        return false;
    }
    if (!paletted) {
        error = "cannot read " + path + ": not a paletted image";
        return false;
    }
    return true;
}
