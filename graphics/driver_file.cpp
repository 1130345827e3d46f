// SPDX-License-Identifier: MIT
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
// after the first line. Anything else makes the file invalid, and the reason
// is noted for the user with the line it was found on.
#include "graphics/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "graphics/failure.h"
#include "graphics/graph.h"

namespace graphics {

namespace {

constexpr std::string_view Magic = "BGI-DRIVER 1";
constexpr std::size_t MaxNameLength = 8;
constexpr std::size_t MaxFields = 6;
constexpr int MaxDigits = 5;  // no sign, no blank and no overflow get through

// Text quoted in a reason is cut to this many characters.
constexpr int QuoteLength = 24;

// Text from the file as a reason quotes it: cut short, so that a reason
// stays one readable line.
std::string Quote(std::string_view text) { return std::string(text.substr(0, QuoteLength)); }

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Section { Driver, Modes, Colours };

// The file's state while its lines are read in order.
struct Reader {
    DriverInfo& info;
    const char* name;
    int line = 1;  // the line being read, counted from 1 with the magic; 0 once all are read
    Section section = Section::Driver;
    int palette_size = 0;  // the most colours of any mode: the entries the palette needs
    int colours_seen = 0;

    // Notes why the file is invalid, at the line being read (none once the
    // whole file has been read); returns false.
    [[gnu::format(printf, 2, 3)]] bool Bad(const char* format, ...) const {
        char why[256];
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(why, sizeof why, format, args);
        va_end(args);
        if (line > 0) {
            NoteFailure("%s.BGI: line %d: %s", name, line, why);
        } else {
            NoteFailure("%s.BGI: %s", name, why);
        }
        return false;
    }

    // The space-separated fields of one line: all of them counted, the first
    // MaxFields kept, none empty (two spaces, or a space at either end,
    // would leave one).
    bool SplitFields(std::string_view text, std::string_view* fields, std::size_t& count) const {
        count = 0;
        for (;;) {
            const std::size_t space = text.find(' ');
            const std::string_view field = text.substr(0, space);
            if (field.empty()) return Bad("an empty field (two spaces, or a space at an end)");
            if (count < MaxFields) fields[count] = field;
            ++count;
            if (space == std::string_view::npos) return true;
            text.remove_prefix(space + 1);
        }
    }

    // The field `what` as a decimal number within [low, high].
    bool Number(std::string_view text, const char* what, long low, long high, long& value) const {
        bool digits = !text.empty() && text.size() <= MaxDigits;
        value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') digits = false;
            if (digits) value = value * 10 + (c - '0');
        }
        if (!digits) {
            return Bad("%s \"%s\" is not a number of 1 to %d digits", what, Quote(text).c_str(),
                       MaxDigits);
        }
        if (value < low || value > high) {
            return Bad("%s %ld out of range %ld..%ld", what, value, low, high);
        }
        return true;
    }

    bool Fields(std::string_view kind, std::size_t n, std::size_t wanted) const {
        if (n == wanted) return true;
        return Bad("%.*s line with %zu numbers, not %zu", static_cast<int>(kind.size()),
                   kind.data(), n - 1, wanted - 1);
    }

    bool DriverLine(const std::string_view* f, std::size_t n) {
        if (f[0] != "driver") return Bad("a driver line should come next");
        if (n != 3) return Bad("a driver line is \"driver <name> <code>\"");
        if (f[1] != name) {
            return Bad("driver \"%s\", but the file is for %s", Quote(f[1]).c_str(), name);
        }
        long code;
        if (!Number(f[2], "driver code", 1, 32767, code)) return false;
        info.code = static_cast<std::int16_t>(code);
        section = Section::Modes;
        return true;
    }

    bool ModeLine(const std::string_view* f, std::size_t n) {
        long number, width, height, colours, aspect;
        if (!Fields("mode", n, 6)) return false;
        if (info.mode_count == MaxDriverModes) return Bad("more than %d modes", MaxDriverModes);
        if (!Number(f[1], "mode number", 0, 32767, number) ||
            !Number(f[2], "mode width", 1, 4096, width) ||
            !Number(f[3], "mode height", 1, 4096, height) ||
            !Number(f[4], "mode colours", 2, 256, colours) ||
            !Number(f[5], "mode aspect", 1, 65535, aspect)) {
            return false;
        }
        for (int i = 0; i < info.mode_count; ++i) {
            if (info.modes[i].number == number) return Bad("mode number %ld twice", number);
        }
        info.modes[info.mode_count++] = {static_cast<std::int16_t>(number), static_cast<int>(width),
                                         static_cast<int>(height), static_cast<int>(colours),
                                         static_cast<int>(aspect)};
        if (colours > palette_size) palette_size = static_cast<int>(colours);
        return true;
    }

    bool ColourLine(const std::string_view* f, std::size_t n) {
        long index, r, g, b;
        if (!Fields("colour", n, 5) || !Number(f[1], "colour index", 0, 255, index)) return false;
        if (colours_seen == palette_size) {
            return Bad("a colour line after all %d colours of the widest mode", palette_size);
        }
        if (index >= palette_size) {
            return Bad("colour %ld beyond the %d colours of the widest mode", index, palette_size);
        }
        if (index != colours_seen) return Bad("colour %ld where %d is next", index, colours_seen);
        if (!Number(f[2], "colour red", 0, 255, r) || !Number(f[3], "colour green", 0, 255, g) ||
            !Number(f[4], "colour blue", 0, 255, b)) {
            return false;
        }
        info.palette[colours_seen++] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b)};
        return true;
    }

    bool TakeLine(std::string_view text) {
        if (text.empty() || text.front() == '#') return true;
        std::string_view f[MaxFields];
        std::size_t n;
        if (!SplitFields(text, f, n)) return false;
        // Each section starts with its first line and ends at the next one's.
        if (section == Section::Driver) return DriverLine(f, n);
        if (section == Section::Modes && f[0] == "mode") return ModeLine(f, n);
        if (f[0] == "colour" && info.mode_count > 0) {
            section = Section::Colours;
            return ColourLine(f, n);
        }
        if (f[0] == "driver") return Bad("a second driver line");
        if (f[0] == "mode") return Bad("a mode line after the palette");
        if (f[0] == "colour") return Bad("a colour line before any mode");
        return Bad("\"%s\" is no line of a driver file", Quote(f[0]).c_str());
    }

    // What the file lacks once its last line has been read: reasons that
    // belong to no line.
    bool Finish() {
        line = 0;
        if (section == Section::Driver) return Bad("no driver line");
        if (info.mode_count == 0) return Bad("no mode line");
        if (colours_seen < palette_size) {
            return Bad("the palette ends after %d of the %d colours of the widest mode",
                       colours_seen, palette_size);
        }
        return true;
    }
};

int LineOf(std::string_view text, std::size_t at) {
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
}

std::int16_t TooLarge(const char* name, unsigned long long size) {
    NoteFailure("%s.BGI: %llu bytes, more than the %zu a driver file can hold", name, size,
                MaxDriverFileSize);
    return DriverFileInvalid;
}

// The directory a driver file was sought in, as the user would look for it.
std::string WhereSought(const std::string& dir) {
    if (!dir.empty() && dir.front() == '/') return dir;
    char cwd[4096];
    std::string where = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    if (!dir.empty()) where += "/" + dir;
    return where;
}

std::int16_t Missing(const char* name, const std::string& dir) {
    std::string where = WhereSought(dir);
    if (where.size() > 1 && where.back() == '/') where.pop_back();
    NoteFailure(
        "%s.BGI: no such file in %s (start morph where its driver file is, or use the "
        "installed command)",
        name, where.c_str());
    return DriverFileMissing;
}

std::int16_t Unreadable(const char* name, int error) {
    NoteFailure("%s.BGI: cannot be read: %s", name, std::strerror(error));
    return DriverFileInvalid;
}

}  // namespace

std::int16_t ParseDriverFile(const unsigned char* data, std::size_t size, const char* name,
                             DriverInfo& info) {
    if (name == nullptr || *name == '\0') {
        NoteFailure("no driver name to look up");
        return DriverFileInvalid;
    }
    bool plain = std::strlen(name) <= MaxNameLength;
    for (const char* c = name; *c != '\0'; ++c) plain = plain && IsNameChar(*c);
    if (!plain) {
        NoteFailure("\"%s\" is no driver name (up to %zu letters, digits or _)",
                    Quote(name).c_str(), MaxNameLength);
        return DriverFileInvalid;
    }
    if (size > MaxDriverFileSize) return TooLarge(name, size);
    if (size == 0) {
        NoteFailure("%s.BGI: empty", name);
        return DriverFileInvalid;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Only printable ASCII and LF: no CR, tab, NUL or other bytes anywhere.
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < ' ' || c > '~')) {
            NoteFailure("%s.BGI: line %d: byte 0x%02X, where only printable ASCII belongs", name,
                        LineOf(text, i), c);
            return DriverFileInvalid;
        }
    }
    // A last line without its LF is a file cut short.
    if (text.back() != '\n') {
        NoteFailure("%s.BGI: line %d: cut short, with no line end", name, LineOf(text, size));
        return DriverFileInvalid;
    }

    info = DriverInfo{};
    Reader reader{info, name};
    const std::size_t first_end = text.find('\n');
    if (text.substr(0, first_end) != Magic) {
        reader.Bad("\"%s\" where \"%s\" belongs: not a driver file of this version",
                   Quote(text.substr(0, first_end)).c_str(), std::string(Magic).c_str());
        return DriverFileInvalid;
    }
    text.remove_prefix(first_end + 1);
    while (!text.empty()) {
        ++reader.line;
        const std::size_t end = text.find('\n');
        if (!reader.TakeLine(text.substr(0, end))) return DriverFileInvalid;
        text.remove_prefix(end + 1);
    }
    return reader.Finish() ? 0 : DriverFileInvalid;
}

std::int16_t LoadDriverFile(const char* dir, const char* name, DriverInfo& info) {
    const std::string directory = dir == nullptr ? "" : dir;
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    path += ".BGI";

    // Only a regular file is looked at. The stat comes first so that a device
    // or FIFO under that name is never even opened; the descriptor's own
    // fstat then closes the gap between the two. O_NONBLOCK keeps an open of
    // a FIFO swapped in meanwhile from waiting for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Missing(name, directory);
        return Unreadable(name, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        struct stat link;
        const bool linked = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        NoteFailure("%s.BGI: %s%s, not a regular file", name, linked ? "a link to " : "",
                    FileKind(st.st_mode));
        return DriverFileInvalid;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Missing(name, directory) : Unreadable(name, errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        NoteFailure("%s.BGI: changed while it was opened", name);
        return DriverFileInvalid;
    }
    if (st.st_size > static_cast<off_t>(MaxDriverFileSize)) {
        close(fd);
        return TooLarge(name, static_cast<unsigned long long>(st.st_size));
    }
    // One byte more than allowed, so that a file that grew is caught too.
    unsigned char data[MaxDriverFileSize + 1];
    std::size_t size = 0;
    while (size < sizeof data) {
        const ssize_t n = read(fd, data + size, sizeof data - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return Unreadable(name, error);
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    close(fd);
    return ParseDriverFile(data, size, name, info);
}

}  // namespace graphics
