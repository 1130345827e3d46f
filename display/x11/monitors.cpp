// SPDX-License-Identifier: MIT
#include "display/x11/monitors.h"

#include <xcb/randr.h>
#include <xcb/xcbext.h>
#include <xcb/xinerama.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace graphics::x11 {

namespace {

// The bytes of a reply: its fixed 32, then its length in 4-byte units.
std::size_t ReplyBytes(const void* reply) {
    const auto* generic = static_cast<const xcb_generic_reply_t*>(reply);
    return 32 + std::size_t{generic->length} * 4;
}

// Takes the answer to `sequence` if it has come: true when it has (the
// reply, or null after an error, in *reply), and `sequence` is then 0.
bool Take(xcb_connection_t* c, unsigned& sequence, void** reply) {
    *reply = nullptr;
    if (sequence == 0) return true;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, sequence, reply, &error) == 0) return false;
    std::free(error);
    sequence = 0;
    return true;
}

// `area` cut to a screen of the given size; empty when nothing of it is on
// the screen.
ScreenArea OnScreen(int x, int y, int width, int height, int screen_width, int screen_height) {
    const int left = std::clamp(x, 0, screen_width);
    const int top = std::clamp(y, 0, screen_height);
    const int right = std::clamp(x + width, 0, screen_width);
    const int bottom = std::clamp(y + height, 0, screen_height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
            static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)};
}

}  // namespace

void Monitors::Prefetch(xcb_connection_t* c) {
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_xinerama_id);
}

void Monitors::Ask(xcb_connection_t* c, xcb_window_t root, bool watch) {
    if (c != c_) {
        c_ = c;
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        const xcb_query_extension_reply_t* xinerama = xcb_get_extension_data(c, &xcb_xinerama_id);
        randr_ = randr != nullptr && randr->present != 0;
        randr_event_ = randr_ ? randr->first_event : 0;
        xinerama_ = xinerama != nullptr && xinerama->present != 0;
        // The version a client speaks is told once, before anything else.
        if (randr_) version_ = xcb_randr_query_version(c, 1, 5).sequence;
    }
    for (unsigned* pending : {&monitors_, &active_, &screens_}) {
        if (*pending != 0) xcb_discard_reply(c, *pending);
        *pending = 0;
    }
    // Xinerama is asked only where RandR tells no monitors (before 1.5,
    // GetMonitors is an error), once that answer has come: on Xvfb its
    // questions delay frame 1 by half a millisecond.
    xinerama_asked_ = false;
    if (randr_) {
        // A new screen size is told before the monitors on it change: their
        // CRTCs and outputs are told apart.
        if (watch) {
            xcb_randr_select_input(c, root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
        monitors_ = xcb_randr_get_monitors(c, root, 1).sequence;
    } else {
        AskXinerama(c);
    }
}

void Monitors::AskXinerama(xcb_connection_t* c) {
    xinerama_asked_ = true;
    if (!xinerama_) return;
    active_ = xcb_xinerama_is_active(c).sequence;
    screens_ = xcb_xinerama_query_screens(c).sequence;
}

bool Monitors::Answered(xcb_connection_t* c, std::uint16_t screen_width,
                        std::uint16_t screen_height) {
    void* reply = nullptr;
    if (!Take(c, version_, &reply)) return false;
    std::free(reply);

    if (monitors_ != 0) {
        if (!Take(c, monitors_, &reply)) return false;
        have_monitors_ = false;
        randr_told_ = false;
        if (reply != nullptr) {
            // Each monitor: 24 bytes, then its outputs; none may reach past
            // what was received.
            const std::size_t size = ReplyBytes(reply);
            const auto* head = static_cast<const xcb_randr_get_monitors_reply_t*>(reply);
            const auto* bytes = static_cast<const std::uint8_t*>(reply);
            std::size_t at = sizeof(xcb_randr_get_monitors_reply_t);
            int chosen = -1;
            xcb_randr_monitor_info_t pick{};
            int count = 0;
            for (std::uint32_t i = 0; i < head->nMonitors; ++i) {
                xcb_randr_monitor_info_t m{};
                if (size < at || size - at < sizeof m) break;
                std::memcpy(&m, bytes + at, sizeof m);
                const std::size_t outputs = std::size_t{m.nOutput} * 4;
                if (size - at - sizeof m < outputs) break;
                at += sizeof m + outputs;
                if ((chosen < 0 || (m.primary != 0 && pick.primary == 0)) && m.width > 0 &&
                    m.height > 0) {
                    chosen = count;
                    pick = m;
                }
                ++count;
            }
            randr_told_ = count > 0;
            if (chosen >= 0) {
                from_monitors_ =
                    OnScreen(pick.x, pick.y, pick.width, pick.height, screen_width, screen_height);
                have_monitors_ = from_monitors_.width > 0;
                monitors_index_ = chosen;
                monitors_count_ = count;
            }
            std::free(reply);
        }
    }

    // No monitors from RandR: Xinerama's screens, asked now.
    if (!randr_told_ && !xinerama_asked_) {
        AskXinerama(c);
        if (xinerama_) return false;
    }

    if (active_ != 0 || screens_ != 0) {
        if (!Take(c, active_, &reply)) return false;
        if (reply != nullptr) {
            xinerama_active_ = ReplyBytes(reply) >= sizeof(xcb_xinerama_is_active_reply_t) &&
                               static_cast<xcb_xinerama_is_active_reply_t*>(reply)->state != 0;
            std::free(reply);
        }
        if (!Take(c, screens_, &reply)) return false;
        from_screens_ = {};
        if (reply != nullptr) {
            const auto* head = static_cast<const xcb_xinerama_query_screens_reply_t*>(reply);
            const std::size_t room =
                (ReplyBytes(reply) - sizeof *head) / sizeof(xcb_xinerama_screen_info_t);
            screens_count_ = static_cast<int>(std::min<std::size_t>(head->number, room));
            screens_index_ = 0;
            if (screens_count_ > 0) {
                xcb_xinerama_screen_info_t s{};
                std::memcpy(&s, static_cast<const std::uint8_t*>(reply) + sizeof *head, sizeof s);
                from_screens_ =
                    OnScreen(s.x_org, s.y_org, s.width, s.height, screen_width, screen_height);
            }
            std::free(reply);
        }
    }

    // One monitor is taken as the whole screen: a server may tell a new
    // screen size before the monitor on it (Xephyr's monitor follows its
    // window only once a client probes the outputs).
    if (have_monitors_ && monitors_count_ > 1) {
        covered_ = from_monitors_;
        index_ = monitors_index_;
        count_ = monitors_count_;
    } else if (xinerama_active_ && screens_count_ > 1 && from_screens_.width > 0) {
        covered_ = from_screens_;
        index_ = screens_index_;
        count_ = screens_count_;
    } else {
        covered_ = {0, 0, screen_width, screen_height};
        index_ = 0;
        count_ = 1;
    }
    return true;
}

bool Monitors::IsChange(const xcb_generic_event_t& e) const {
    const int type = e.response_type & 0x7F;
    return randr_event_ != 0 && (type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                 type == randr_event_ + XCB_RANDR_NOTIFY);
}

}  // namespace graphics::x11
