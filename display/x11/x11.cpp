// SPDX-License-Identifier: MIT
// The X11 back end, on XCB: one window over the whole screen, showing the
// screen through a window-sized image that is kept between paints, so that
// an exposed part is sent again without being painted again. The image is
// shared with the server (MIT-SHM) where it can be, and sent by plain image
// requests otherwise.
//
// The start sends everything it can before it waits for anything: detect
// connects and sends the first batch (atoms, extension queries, the window
// and its names), open waits for those answers once, sends the second batch
// (the window manager's mark, the rest of the properties, the shared image)
// and waits once more, then maps the window. Its pixels go out at the first
// Expose.
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/backend.h"
#include "display/paint.h"
#include "display/x11/connect.h"
#include "display/x11/keyboard.h"
#include "graphics/failure.h"
#include "window_icon.h"

namespace graphics {

namespace x11 {

namespace {

constexpr char Title[] = "morph";

enum Atom {
    WmProtocols,
    WmDeleteWindow,
    NetWmState,
    NetWmStateFullscreen,
    NetWmName,
    Utf8String,
    NetWmPid,
    NetWmIcon,
    NetSupportingWmCheck,
    AtomCount
};
constexpr const char* AtomNames[AtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_NAME",
    "UTF8_STRING",  "_NET_WM_PID",      "_NET_WM_ICON",  "_NET_SUPPORTING_WM_CHECK",
};

// The window's pixels as the server lays them out.
struct Image {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::size_t size = 0;
    xcb_shm_seg_t segment = 0;  // 0: the process's own memory
};

struct State {
    xcb_connection_t* c = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_intern_atom_cookie_t atom_cookies[AtomCount]{};
    xcb_atom_t atoms[AtomCount]{};
    // The pixel layout: bytes per pixel, rows padded to `pad` bytes, the
    // channels' masks, and whether the server stores the highest byte first.
    int bytes = 4;
    int pad = 4;
    std::uint32_t masks[3]{};
    bool high_first = false;
    std::size_t max_request = 0;  // bytes
    std::uint8_t shm_event = 0;   // the shared-memory extension's first event, 0: none
    std::uint8_t shm_opcode = 0;
    bool shm = false;  // images go into shared memory
    Image image;
    // A shared-memory put that the server may not have finished reading.
    bool put_pending = false;
    std::uint32_t last_put = 0;
    bool opened = false;
    bool mapped = false;       // until then an Expose will send the whole window
    bool close_asked = false;  // during the start, for the first wait
    // The screen's size, and whether a window manager's frame holds the window.
    std::uint16_t root_width = 0;
    std::uint16_t root_height = 0;
    bool framed = false;
    // Whether a window manager was left to map the window, whether it has,
    // and until when it may take to.
    bool managed = false;
    bool shown = false;
    std::chrono::steady_clock::time_point manage_deadline{};
    Surface screen_pixels{};
    std::uint32_t colour[256]{};
    std::uint32_t black = 0;
    ScreenPainter painter;
    Keys keys;
    std::vector<std::uint8_t> rows;  // a part of the image, rows packed, for a plain put
};

State x;

// One channel of 8 bits into the bits of `mask`.
std::uint32_t Channel(std::uint8_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const std::uint32_t v = bits <= 8 ? value >> (8 - bits) : std::uint32_t{value} << (bits - 8);
    return (v << shift) & mask;
}

std::uint32_t PixelOf(const Rgb& c) {
    std::uint32_t v =
        Channel(c.r, x.masks[0]) | Channel(c.g, x.masks[1]) | Channel(c.b, x.masks[2]);
    if (!x.high_first) return v;
    // The painter stores the lowest byte first: reversed here, once.
    switch (x.bytes) {
        case 4:
            return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        case 3:
            return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        case 2:
            return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
        default:
            return v;
    }
}

void FreeImage() {
    Image& i = x.image;
    if (i.pixels != nullptr) {
        if (i.segment != 0) {
            shmdt(i.pixels);
        } else {
            munmap(i.pixels, i.size);
        }
    }
    i = Image{};
}

// Forgets the connection and frees what is ours, without a word to the
// server, which may be gone.
void Forget() {
    x.keys.Forget();
    FreeImage();
    if (x.c != nullptr) xcb_disconnect(x.c);
    x.c = nullptr;
    x.opened = false;
    x.mapped = false;
    x.put_pending = false;
    x.shm = false;
}

[[noreturn]] void Lost() {
    Forget();
    EndOnLostDisplay();
}

// Memory for a window-sized image, shared with the server when it can be.
// The segment is marked for removal at once, so that it goes with the
// process however that ends.
bool AllocateImage(int width, int height) {
    Image i;
    i.width = width;
    i.height = height;
    i.pitch = (width * x.bytes + x.pad - 1) / x.pad * x.pad;
    i.size = std::max<std::size_t>(static_cast<std::size_t>(i.pitch) * height, 1);
    if (x.shm) {
        const int id = shmget(IPC_PRIVATE, i.size, IPC_CREAT | 0600);
        void* memory = id < 0 ? nullptr : shmat(id, nullptr, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        if (memory != nullptr && reinterpret_cast<std::intptr_t>(memory) != -1) {
            i.pixels = static_cast<std::uint8_t*>(memory);
            i.segment = xcb_generate_id(x.c);
            xcb_shm_attach(x.c, i.segment, static_cast<std::uint32_t>(id), 1);
        } else {
            x.shm = false;
        }
    }
    if (i.pixels == nullptr) {
        void* memory =
            mmap(nullptr, i.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        i.pixels = static_cast<std::uint8_t*>(memory);
    }
    x.image = i;
    return true;
}

WindowPixels Pixels() {
    return {x.image.pixels, x.image.width, x.image.height, x.image.pitch, x.bytes};
}

// Waits until the server has read the shared image, before it is written.
// Events that come meanwhile stay queued for the wait for input.
void AwaitPutsRead() {
    if (!x.put_pending) return;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr);
    if (reply == nullptr) Lost();
    std::free(reply);
    x.put_pending = false;
}

// Sends the image's pixels within `r` to the window.
void Send(WindowRect r) {
    const Image& i = x.image;
    r.w = std::min(r.x + r.w, i.width) - std::max(r.x, 0);
    r.h = std::min(r.y + r.h, i.height) - std::max(r.y, 0);
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    if (r.w <= 0 || r.h <= 0 || i.pixels == nullptr) return;
    const auto depth = x.screen->root_depth;
    if (i.segment != 0) {
        const auto cookie = xcb_shm_put_image(
            x.c, x.window, x.gc, static_cast<std::uint16_t>(i.width),
            static_cast<std::uint16_t>(i.height), static_cast<std::uint16_t>(r.x),
            static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.w),
            static_cast<std::uint16_t>(r.h), static_cast<std::int16_t>(r.x),
            static_cast<std::int16_t>(r.y), depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, i.segment, 0);
        x.put_pending = true;
        x.last_put = cookie.sequence;
        return;
    }
    // Plain puts, as many rows each as the server's request limit takes.
    const int row = (r.w * x.bytes + x.pad - 1) / x.pad * x.pad;
    const bool whole_rows = r.x == 0 && row == i.pitch;
    const int per_put = std::max(1, static_cast<int>((x.max_request - 24) / row));
    for (int y = r.y; y < r.y + r.h; y += per_put) {
        const int n = std::min(per_put, r.y + r.h - y);
        const std::uint8_t* data = i.pixels + static_cast<std::size_t>(y) * i.pitch;
        if (!whole_rows) {
            x.rows.resize(static_cast<std::size_t>(row) * n);
            for (int k = 0; k < n; ++k) {
                std::memcpy(x.rows.data() + static_cast<std::size_t>(k) * row,
                            i.pixels + static_cast<std::size_t>(y + k) * i.pitch +
                                static_cast<std::size_t>(r.x) * x.bytes,
                            static_cast<std::size_t>(r.w) * x.bytes);
            }
            data = x.rows.data();
        }
        xcb_put_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.window, x.gc,
                      static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(n),
                      static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(y), 0, depth,
                      static_cast<std::uint32_t>(row) * n, data);
    }
}

// The server cannot use our shared memory after all (a remote display, a
// container): the image moves to our own memory and is sent whole.
void StopSharing() {
    x.shm = false;
    if (x.image.segment == 0) return;
    const Image shared = x.image;
    x.image = Image{};
    if (!AllocateImage(shared.width, shared.height)) Lost();
    std::memcpy(x.image.pixels, shared.pixels, shared.size);
    shmdt(shared.pixels);
    x.put_pending = false;
    if (x.mapped) Send({0, 0, x.image.width, x.image.height});
}

// The window has a new size: a new image, painted whole. The server exposes
// the whole window after a resize, and that sends it.
void Resize(int width, int height) {
    if (width == x.image.width && height == x.image.height) return;
    AwaitPutsRead();
    if (x.image.segment != 0) xcb_shm_detach(x.c, x.image.segment);
    FreeImage();
    if (!AllocateImage(width, height)) Lost();
    x.painter.PaintWhole(Pixels(), x.screen_pixels, x.colour, x.black);
}

// Asks for the window to cover the screen, on top.
void CoverScreen() {
    const std::uint32_t place[] = {0, 0, x.root_width, x.root_height, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x.c, x.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         place);
}

// Maps the window past any window manager. Without one that knows full
// screen, nobody else would place the window or keep decorations off it.
void MapUnmanaged() {
    const std::uint32_t on = 1;
    xcb_change_window_attributes(x.c, x.window, XCB_CW_OVERRIDE_REDIRECT, &on);
    xcb_map_window(x.c, x.window);
    xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_PARENT, x.window, XCB_CURRENT_TIME);
    x.managed = false;
}

// A window manager that has neither framed nor mapped the window by then
// has lost it: openbox drops a map asked for while it is starting, and
// ignores one for a window id it wrongly believes it manages already.
constexpr auto ManageBound = std::chrono::seconds(2);

// Milliseconds until the window manager's time is up; -1: nothing to await.
int UntilManageBound() {
    if (!x.managed || x.shown || x.framed) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        x.manage_deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Shows the window itself if the window manager's time is up.
void TakeOverIfLost() {
    if (UntilManageBound() != 0) return;
    MapUnmanaged();
    CoverScreen();
}

// Acts on one event; what it means for the wait for input.
KeyMeaning Handle(const xcb_generic_event_t& e) {
    const std::uint8_t type = e.response_type & 0x7F;
    switch (type) {
        case 0: {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(e);
            if (x.shm_opcode != 0 && error.major_code == x.shm_opcode) {
                StopSharing();
            } else if ((error.error_code == XCB_WINDOW || error.error_code == XCB_DRAWABLE) &&
                       error.resource_id == x.window) {
                Lost();
            }
            return KeyMeaning::None;
        }
        case XCB_EXPOSE: {
            const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(e);
            Send({expose.x, expose.y, expose.width, expose.height});
            return KeyMeaning::None;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            if (configure.window == x.window) {
                Resize(configure.width, configure.height);
                // Unframed, nobody else keeps the window over the screen.
                const bool covers = configure.x == 0 && configure.y == 0 &&
                                    configure.width == x.root_width &&
                                    configure.height == x.root_height;
                if (!x.framed && !covers) CoverScreen();
            } else if (configure.window == x.screen->root) {
                // The screen changed size: the window follows (a window
                // manager may do it first, or instead).
                x.root_width = configure.width;
                x.root_height = configure.height;
                if (configure.width != x.image.width || configure.height != x.image.height) {
                    CoverScreen();
                }
            }
            return KeyMeaning::None;
        }
        case XCB_REPARENT_NOTIFY: {
            // A window manager frames the window, or gives it back as it leaves.
            const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
            if (reparent.window != x.window) return KeyMeaning::None;
            x.framed = reparent.parent != x.screen->root;
            if (!x.framed) CoverScreen();
            return KeyMeaning::None;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t&>(e).window == x.window) {
                x.shown = true;
            }
            return KeyMeaning::None;
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window == x.window) Lost();
            return KeyMeaning::None;
        case XCB_CLIENT_MESSAGE: {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(e);
            const bool close = message.type == x.atoms[WmProtocols] && message.format == 32 &&
                               message.data.data32[0] == x.atoms[WmDeleteWindow];
            return close ? KeyMeaning::Interrupt : KeyMeaning::None;
        }
        case XCB_KEY_PRESS:
            // Reading the map waits on the server: never during the start.
            if (!x.mapped) return KeyMeaning::None;
            return x.keys.Press(reinterpret_cast<const xcb_key_press_event_t&>(e));
        case XCB_KEY_RELEASE:
            x.keys.Release(reinterpret_cast<const xcb_key_release_event_t&>(e));
            return KeyMeaning::None;
        default:
            if (x.shm_event != 0 && type == x.shm_event + XCB_SHM_COMPLETION) {
                if (e.full_sequence == x.last_put) x.put_pending = false;
            } else {
                x.keys.Handle(e);
            }
            return KeyMeaning::None;
    }
}

// Handles every event that has come. Returns the first key or close that
// ends a wait; later events stay queued.
KeyMeaning Drain(bool enter_ends_line) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
        const KeyMeaning meaning = Handle(*e);
        std::free(e);
        if (meaning == KeyMeaning::Interrupt) return meaning;
        if (meaning == KeyMeaning::LineEnd && enter_ends_line) return meaning;
    }
    if (xcb_connection_has_error(x.c) != 0) Lost();
    return KeyMeaning::None;
}

void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                 const void* data) {
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, x.window, property, type, format, count, data);
}

// Frame 1 as the window's icon, for task bars and window switchers: its
// width and height, then its pixels, each a CARDINAL.
void SetIcon() {
    constexpr std::uint32_t Side = WindowIconSize;
    std::uint32_t icon[2 + Side * Side] = {Side, Side};
    std::copy(std::begin(WindowIcon), std::end(WindowIcon), icon + 2);
    SetProperty(x.atoms[NetWmIcon], XCB_ATOM_CARDINAL, 32, 2 + Side * Side, icon);
}

// Waits for every answer to what was sent so far: false, with the reason
// noted, when the display fell silent.
bool AwaitAnswers() {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Answer answer = AwaitReply(x.c, xcb_get_input_focus(x.c).sequence, &reply, &error);
    std::free(reply);
    std::free(error);
    if (answer == Answer::Lost) Lost();
    if (answer == Answer::Silent) {
        NoteFailure("the %s did not answer within %d s", DisplayName(), SilenceLimitMs / 1000);
        return false;
    }
    return true;
}

// The screen and its pixel layout; false, with the reason noted, when it
// has none this back end can show.
bool TakeScreen(int number) {
    const xcb_setup_t* setup = xcb_get_setup(x.c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        NoteFailure("the %s has no screen %d", DisplayName(), number);
        return false;
    }
    x.screen = screens.data;
    x.root_width = x.screen->width_in_pixels;
    x.root_height = x.screen->height_in_pixels;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(x.screen); d.rem > 0 && visual == nullptr;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == x.screen->root_visual) visual = v.data;
        }
    }
    int bits = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == x.screen->root_depth) {
            bits = f.data->bits_per_pixel;
            x.pad = std::max(1, f.data->scanline_pad / 8);
        }
    }
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || bits % 8 != 0 ||
        bits < 8 || bits > 32) {
        NoteFailure("the %s has no true-colour screen", DisplayName());
        return false;
    }
    x.bytes = bits / 8;
    x.masks[0] = visual->red_mask;
    x.masks[1] = visual->green_mask;
    x.masks[2] = visual->blue_mask;
    x.high_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    x.max_request = std::size_t{setup->maximum_request_length} * 4;
    return true;
}

// The first batch: what needs no answer to be asked for.
void SendFirstBatch() {
    xcb_connection_t* c = x.c;
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    Keys::Prefetch(c);
    for (int i = 0; i < AtomCount; ++i) {
        x.atom_cookies[i] = xcb_intern_atom(
            c, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])), AtomNames[i]);
    }
    const xcb_window_t root = x.screen->root;
    // An invisible pointer over the window: a cursor whose mask is all clear.
    const xcb_pixmap_t blank = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, blank, root, 1, 1);
    const xcb_gcontext_t clear = xcb_generate_id(c);
    const std::uint32_t zero = 0;
    xcb_create_gc(c, clear, blank, XCB_GC_FOREGROUND, &zero);
    const xcb_rectangle_t dot{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, blank, clear, 1, &dot);
    xcb_free_gc(c, clear);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_cursor(c, cursor, blank, blank, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_pixmap(c, blank);

    x.window = xcb_generate_id(c);
    const std::uint32_t values[] = {x.screen->black_pixel,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                                    cursor};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, x.window, root, 0, 0, x.screen->width_in_pixels,
                      x.screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_CURSOR,
                      values);
    xcb_free_cursor(c, cursor);
    x.gc = xcb_generate_id(c);
    xcb_create_gc(c, x.gc, x.window, 0, nullptr);
    // The screen's size changes reach the root window.
    const std::uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &root_events);

    SetProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof Title - 1, Title);
    constexpr char Class[] = "morph\0morph";  // instance and class
    SetProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof Class, Class);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    SetProperty(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(std::strlen(host)), host);
    const std::uint32_t hints[9] = {1, 1};  // InputHint: the window takes keys
    SetProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_flush(c);
}

bool Detect() {
    Forget();
    int number = 0;
    x.c = Connect(number);
    if (x.c == nullptr) return false;
    if (!TakeScreen(number)) {
        Forget();
        return false;
    }
    SendFirstBatch();
    return true;
}

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    if (x.c == nullptr || x.opened) return false;
    if (!AwaitAnswers()) return false;
    xcb_connection_t* c = x.c;
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, x.atom_cookies[i], nullptr);
        x.atoms[i] = atom == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : atom->atom;
        std::free(atom);
    }
    if (const auto* shm = xcb_get_extension_data(c, &xcb_shm_id); shm != nullptr && shm->present) {
        x.shm = true;
        x.shm_event = shm->first_event;
        x.shm_opcode = shm->major_opcode;
    }

    // The second batch, the window manager's mark last: its answer comes
    // after any error of the rest.
    x.keys.Start(c);
    constexpr std::uint32_t Length = sizeof Title - 1;
    SetProperty(x.atoms[NetWmName], x.atoms[Utf8String], 8, Length, Title);
    const auto pid = static_cast<std::uint32_t>(getpid());
    SetProperty(x.atoms[NetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    SetProperty(x.atoms[WmProtocols], XCB_ATOM_ATOM, 32, 1, &x.atoms[WmDeleteWindow]);
    SetProperty(x.atoms[NetWmState], XCB_ATOM_ATOM, 32, 1, &x.atoms[NetWmStateFullscreen]);
    SetIcon();
    if (!AllocateImage(x.screen->width_in_pixels, x.screen->height_in_pixels)) {
        NoteFailure("not enough memory for a window on the %s", DisplayName());
        return false;
    }
    const auto mark = xcb_get_property(c, 0, x.screen->root, x.atoms[NetSupportingWmCheck],
                                       XCB_ATOM_WINDOW, 0, 1);
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Answer got = AwaitReply(c, mark.sequence, &answer, &error);
    std::free(error);
    if (got == Answer::Lost) {
        std::free(answer);
        Lost();
    }
    if (got == Answer::Silent) {
        NoteFailure("the %s did not answer within %d s", DisplayName(), SilenceLimitMs / 1000);
        return false;
    }
    const auto* property = static_cast<xcb_get_property_reply_t*>(answer);
    const bool managed = property != nullptr && property->format == 32 &&
                         xcb_get_property_value_length(property) == 4;
    std::free(answer);

    x.screen_pixels = screen;
    x.framed = false;
    const int colours = std::clamp(mode.colours, 0, 256);
    for (int i = 0; i < 256; ++i) x.colour[i] = PixelOf(i < colours ? palette[i] : Rgb{0, 0, 0});
    x.black = PixelOf({0, 0, 0});
    x.opened = true;
    // Errors of the batches (no shared memory), the window destroyed or
    // asked to close.
    x.close_asked = Drain(false) == KeyMeaning::Interrupt;
    x.shown = false;
    if (managed) {
        xcb_map_window(c, x.window);
        x.managed = true;
        x.manage_deadline = std::chrono::steady_clock::now() + ManageBound;
    } else {
        MapUnmanaged();
    }
    x.mapped = true;
    x.painter.PaintWhole(Pixels(), x.screen_pixels, x.colour, x.black);
    xcb_flush(c);
    return true;
}

void Present(const ClipRect& dirty) {
    if (!x.opened) return;
    AwaitPutsRead();
    WindowRect rects[ScreenPainter::MaxRects];
    const int count = x.painter.PaintChanged(Pixels(), x.screen_pixels, dirty, x.colour, rects);
    for (int i = 0; i < count; ++i) Send(rects[i]);
    xcb_flush(x.c);
}

InputWait AwaitEvents(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (!x.opened) return PollInput(input_fd, interrupt_fd, -1);
    if (x.close_asked) {
        x.close_asked = false;
        return InputWait::Interrupt;
    }
    for (;;) {
        // Events that came while the frame was drawn count first, as lines
        // typed ahead at the terminal do.
        switch (Drain(window_enter_ends_line)) {
            case KeyMeaning::Interrupt:
                return InputWait::Interrupt;
            case KeyMeaning::LineEnd:
                return InputWait::LineEnd;
            case KeyMeaning::None:
                break;
        }
        TakeOverIfLost();
        xcb_flush(x.c);
        const Readiness readable =
            WaitReadable(input_fd, interrupt_fd, xcb_get_file_descriptor(x.c), UntilManageBound());
        if (readable.interrupt) return InputWait::Interrupt;
        if (readable.display) continue;
        if (readable.input) return InputWait::Ready;
    }
}

// A window manager still taking the window when it vanishes can keep it on
// its list for good (openbox does), and the next start, given the same
// window id by the server, is then never mapped. So a window left to a
// manager is only let go once the manager has mapped it, or after a bound.
void AwaitShown() {
    constexpr auto Bound = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    xcb_flush(x.c);
    while (!x.shown && xcb_connection_has_error(x.c) == 0) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            const auto& map = *reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && map.window == x.window) {
                x.shown = true;
            }
            std::free(e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (x.shown || left.count() <= 0) return;
        pollfd fd{xcb_get_file_descriptor(x.c), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) == 0) return;
    }
}

// The server frees the window, its GC and the shared image's attachment
// when the connection ends: nothing else needs asking for.
void Close() {
    if (x.opened && x.managed) AwaitShown();
    Forget();
}

bool Named() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

}  // namespace x11

extern const Backend X11Backend{"X11",        x11::Named,       x11::Detect, x11::Open,
                                x11::Present, x11::AwaitEvents, x11::Close};

}  // namespace graphics
