// Driver files: a few lines of plain text, read strictly. The format is the
// README's "Driver files" section:
//
//   BGI-DRIVER 1
//   driver <name> <code>
//   mode <number> <width> <height> <colours> <aspect>     (1 to 8 lines)
//   colour <index> <red> <green> <blue>                   (indices 0, 1, 2, ... in order)
//
// Lines end with LF, fields are separated by single spaces, numbers are
// decimal digits only. Empty lines and lines starting with '#' are skipped
// after the first line. Anything else makes the file invalid.
#include "graphics/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "graphics/graph.h"

namespace graphics {

namespace {

// Far more than any real driver needs (the VGA file is under 1 KiB), and
// small enough to read in one go from any file that claims the name.
constexpr std::size_t MaxFileSize = 4096;

constexpr std::string_view Magic = "BGI-DRIVER 1";
constexpr std::size_t MaxNameLength = 8;
constexpr std::size_t MaxFields = 6;

// The space-separated fields of one line. False when there are too many, or
// when two spaces (or a space at either end) leave an empty one.
bool SplitFields(std::string_view line, std::string_view* fields, std::size_t& count) {
    count = 0;
    for (;;) {
        const std::size_t space = line.find(' ');
        const std::string_view field = line.substr(0, space);
        if (field.empty() || count == MaxFields) return false;
        fields[count++] = field;
        if (space == std::string_view::npos) return true;
        line.remove_prefix(space + 1);
    }
}

// A decimal number within [low, high]; digits only, at most 5 of them, so no
// sign, no blank and no overflow get through.
bool ParseNumber(std::string_view text, long low, long high, long& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Section { Driver, Modes, Colours };

// The file's state while its lines are read in order.
struct Reader {
    DriverInfo& info;
    const char* name;
    Section section = Section::Driver;
    int palette_size = 0;  // the most colours of any mode: the entries the palette needs
    int colours_seen = 0;

    bool DriverLine(const std::string_view* f, std::size_t n) {
        long code;
        if (n != 3 || f[0] != "driver" || f[1].size() > MaxNameLength || f[1] != name ||
            !ParseNumber(f[2], 1, 32767, code)) {
            return false;
        }
        info.code = static_cast<std::int16_t>(code);
        section = Section::Modes;
        return true;
    }

    bool ModeLine(const std::string_view* f, std::size_t n) {
        long number, width, height, colours, aspect;
        if (n != 6 || info.mode_count == MaxDriverModes || !ParseNumber(f[1], 0, 32767, number) ||
            !ParseNumber(f[2], 1, 4096, width) || !ParseNumber(f[3], 1, 4096, height) ||
            !ParseNumber(f[4], 2, 256, colours) || !ParseNumber(f[5], 1, 65535, aspect)) {
            return false;
        }
        for (int i = 0; i < info.mode_count; ++i) {
            if (info.modes[i].number == number) return false;
        }
        info.modes[info.mode_count++] = {static_cast<std::int16_t>(number), static_cast<int>(width),
                                         static_cast<int>(height), static_cast<int>(colours),
                                         static_cast<int>(aspect)};
        if (colours > palette_size) palette_size = static_cast<int>(colours);
        return true;
    }

    bool ColourLine(const std::string_view* f, std::size_t n) {
        long index, r, g, b;
        if (n != 5 || !ParseNumber(f[1], 0, 255, index) || index != colours_seen ||
            index >= palette_size || !ParseNumber(f[2], 0, 255, r) ||
            !ParseNumber(f[3], 0, 255, g) || !ParseNumber(f[4], 0, 255, b)) {
            return false;
        }
        info.palette[colours_seen++] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b)};
        return true;
    }

    bool TakeLine(std::string_view line) {
        if (line.empty() || line.front() == '#') return true;
        std::string_view f[MaxFields];
        std::size_t n;
        if (!SplitFields(line, f, n)) return false;
        // Each section starts with its first line and ends at the next one's.
        if (section == Section::Driver) return DriverLine(f, n);
        if (section == Section::Modes && f[0] == "mode") return ModeLine(f, n);
        if (f[0] != "colour" || info.mode_count == 0) return false;
        section = Section::Colours;
        return ColourLine(f, n);
    }
};

}  // namespace

std::int16_t ParseDriverFile(const unsigned char* data, std::size_t size, const char* name,
                             DriverInfo& info) {
    if (name == nullptr || *name == '\0' || size > MaxFileSize) return DriverFileInvalid;
    for (const char* c = name; *c != '\0'; ++c) {
        if (!IsNameChar(*c)) return DriverFileInvalid;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Only printable ASCII and LF: no CR, tab, NUL or other bytes anywhere.
    for (const char c : text) {
        if (c != '\n' && (c < ' ' || c > '~')) return DriverFileInvalid;
    }
    // A last line without its LF is a file cut short.
    if (text.empty() || text.back() != '\n') return DriverFileInvalid;

    info = DriverInfo{};
    Reader reader{info, name};
    const std::size_t first_end = text.find('\n');
    if (text.substr(0, first_end) != Magic) return DriverFileInvalid;
    text.remove_prefix(first_end + 1);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!reader.TakeLine(text.substr(0, end))) return DriverFileInvalid;
        text.remove_prefix(end + 1);
    }
    if (reader.section != Section::Colours || reader.colours_seen != reader.palette_size) {
        return DriverFileInvalid;
    }
    return 0;
}

std::int16_t LoadDriverFile(const char* dir, const char* name, DriverInfo& info) {
    std::string path = dir == nullptr ? "" : dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    path += ".BGI";

    // Only a regular file is looked at. The stat comes first so that a device
    // or FIFO under that name is never even opened; the descriptor's own
    // fstat then closes the gap between the two. O_NONBLOCK keeps an open of
    // a FIFO swapped in meanwhile from waiting for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? DriverFileMissing : DriverFileInvalid;
    }
    if (!S_ISREG(st.st_mode)) return DriverFileInvalid;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? DriverFileMissing : DriverFileInvalid;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(MaxFileSize)) {
        close(fd);
        return DriverFileInvalid;
    }
    // One byte more than allowed, so that a file that grew is caught too.
    unsigned char data[MaxFileSize + 1];
    std::size_t size = 0;
    while (size < sizeof data) {
        const ssize_t n = read(fd, data + size, sizeof data - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return DriverFileInvalid;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    close(fd);
    return ParseDriverFile(data, size, name, info);
}

}  // namespace graphics
