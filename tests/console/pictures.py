"""Pictures as flat RGB bytes: the frames morph-frames writes (PNG), QEMU's
screendumps (PPM), where a frame lands on a display, and what differs."""

import struct
import zlib


class Picture:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = bytes(rgb)  # 3 bytes a pixel, rows top to bottom

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, height, stride, bpp):
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = data[at]
        row = bytearray(data[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                upleft = previous[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + _paeth(left, up, upleft)) & 0xFF
            elif kind != 0:
                raise ValueError(f"PNG row filter {kind} is not one of 0-4")
        rows.append(row)
        previous = row
    return rows


def read_png(path):
    """A non-interlaced PNG of 8-bit RGB/RGBA/grey or 1/2/4/8-bit palette."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    at = 8
    idat = bytearray()
    palette = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace:
        raise ValueError(f"{path}: interlaced PNG")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    if colour != 3 and depth != 8:
        raise ValueError(f"{path}: {depth}-bit samples")
    bits = channels * depth
    stride = (width * bits + 7) // 8
    rows = _unfilter(zlib.decompress(bytes(idat)), height, stride, max(1, bits // 8))
    out = bytearray()
    for row in rows:
        if colour == 3:
            per_byte = 8 // depth
            mask = (1 << depth) - 1
            for x in range(width):
                shift = 8 - depth * (x % per_byte + 1)
                out += bytes(palette[(row[x // per_byte] >> shift) & mask])
        elif colour == 2:
            out += row
        elif colour == 6:
            for x in range(width):
                out += row[4 * x:4 * x + 3]
        else:
            step = channels
            for x in range(width):
                out += bytes([row[step * x]] * 3)
    return Picture(width, height, out)


def read_ppm(path):
    """A binary PPM (P6, maximum 255), as QEMU's screendump writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return Picture(width, height, data[at:at + width * height * 3])


def write_png(path, picture):
    """An 8-bit RGB PNG, for a person to look at what was seen."""
    raw = bytearray()
    line = picture.width * 3
    for y in range(picture.height):
        raw.append(0)
        raw += picture.rgb[y * line:(y + 1) * line]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def placement(width, height, display_width, display_height):
    """The largest whole factor that fits (at least 1) and the top-left corner
    that centres the scaled picture, rounded down."""
    scale = max(1, min(display_width // width, display_height // height))
    return scale, (display_width - width * scale) // 2, (display_height - height * scale) // 2


def placed(frame, display_width, display_height):
    """The frame as a display of that size shows it: scaled, centred on black."""
    scale, left, top = placement(frame.width, frame.height, display_width, display_height)
    out = bytearray(display_width * display_height * 3)
    line = frame.width * 3
    for y in range(frame.height):
        row = frame.rgb[y * line:(y + 1) * line]
        if scale > 1:
            row = b"".join(row[i:i + 3] * scale for i in range(0, line, 3))
        # Clipped at the display's edge when even scale 1 does not fit.
        visible = row[:max(0, (display_width - max(left, 0)) * 3)]
        for copy in range(scale):
            dy = top + y * scale + copy
            if 0 <= dy < display_height:
                start = (dy * display_width + max(left, 0)) * 3
                out[start:start + len(visible)] = visible
    return Picture(display_width, display_height, out)


def difference(seen, expected):
    """None when equal, otherwise a sentence: how many pixels differ, where,
    and the first one."""
    if (seen.width, seen.height) != (expected.width, expected.height):
        return (f"the screen is {seen.width}x{seen.height}, "
                f"expected {expected.width}x{expected.height}")
    if seen.rgb == expected.rgb:
        return None
    count = 0
    first = None
    x0, y0, x1, y1 = seen.width, seen.height, -1, -1
    a, b = seen.rgb, expected.rgb
    line = seen.width * 3
    for y in range(seen.height):
        if a[y * line:(y + 1) * line] == b[y * line:(y + 1) * line]:
            continue
        for x in range(seen.width):
            i = y * line + x * 3
            if a[i:i + 3] != b[i:i + 3]:
                count += 1
                if first is None:
                    first = (x, y, tuple(a[i:i + 3]), tuple(b[i:i + 3]))
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
    x, y, got, want = first
    return (f"{count} pixels differ, within ({x0},{y0})-({x1},{y1}); "
            f"first at ({x},{y}): {got} where {want} was expected")
