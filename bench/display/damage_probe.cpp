// SPDX-License-Identifier: MIT
#include "bench/display/damage_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <thread>

// Owns one X connection for its whole life and uses it both to watch the root window and to test
// for a window manager. The constructor stores the connection in display_ as its last step, so a
// non-null display_ means that setup finished; the other methods use it unchecked, and callers
// must see ok() first. WaitFor drives the measuring: it empties the event queue through
// DrainDamage, reads pixels through Holds, then sleeps on the connection's socket. That one queue
// is shared, and DrainDamage discards whatever else it finds there.
DamageProbe::DamageProbe(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        error_ = "cannot open display " + display;
        return;
    }
    int error_base = 0;
    if (!XDamageQueryExtension(d, &damage_event_, &error_base)) {
        error_ = "display " + display + " has no Damage extension";
        XCloseDisplay(d);
        return;
    }
    root_ = DefaultRootWindow(d);
    width_ = DisplayWidth(d, DefaultScreen(d));
    height_ = DisplayHeight(d, DefaultScreen(d));
    // Raw rectangles: one report per drawing, never folded into a region that
    // would have to be subtracted before the next one comes.
    damage_ = XDamageCreate(d, root_, XDamageReportRawRectangles);
    // Waits until the server has processed the create request, so drawing done after construction
    // is reported.
    XSync(d, False);
    display_ = d;
}

DamageProbe::~DamageProbe() {
    if (display_ == nullptr) return;
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
}

bool DamageProbe::DrainDamage() {
    bool damaged = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // The server assigns extension event numbers at run time, hence the offset from the
        // queried base. Several queued reports collapse into one true.
        if (event.type == damage_event_ + XDamageNotify) damaged = true;
    }
    return damaged;
}

bool DamageProbe::Holds(const std::vector<PixelCheck>& checks) {
    for (const PixelCheck& c : checks) {
        // Coordinates must lie on the screen: a pixel outside the root is a BadMatch error, which
        // ends the process under Xlib's default handler.
        XImage* image = XGetImage(display_, root_, c.x, c.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
        XDestroyImage(image);
        if (pixel != c.rgb) return false;
    }
    return true;
}

bool DamageProbe::WaitFor(const std::vector<PixelCheck>& checks, BenchClock::time_point deadline,
                          BenchClock::time_point& when, int give_up_fd, bool hold) {
    bool first = true;
    for (;;) {
        // Taken before the pixels are read, so those round trips don't count towards the frame's
        // time.
        const BenchClock::time_point arrived = BenchClock::now();
        const bool damaged = DrainDamage();
        if ((damaged || first) && Holds(checks) == hold) {
            when = arrived;
            return true;
        }
        first = false;
        // Events read while the pixels were fetched are already queued.
        if (XPending(display_) > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
        if (left.count() < 0) return false;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {give_up_fd, POLLIN, 0}};
        // The added 1 keeps a remainder below a millisecond from becoming a zero timeout that
        // spins: 0.7 ms left truncates to 0 and polls for 1.
        poll(fds, give_up_fd >= 0 ? 2 : 1,
             static_cast<int>(std::min<long long>(left.count(), 1000)) + 1);
        if (fds[1].revents != 0) return false;
    }
}

bool DamageProbe::WindowManagerRunning() {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A missing property also returns Success, but with type None, so the status alone proves
    // nothing.
    const int status = XGetWindowProperty(display_, root_, check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return status == Success && type == XA_WINDOW && count == 1;
}

bool DamageProbe::AtomExists(const std::string& name) {
    // True only looks the name up; False would create the atom and make later answers true.
    return XInternAtom(display_, name.c_str(), True) != None;
}

bool DamageProbe::WindowManagerManages(BenchClock::time_point deadline) {
    // A map the window manager takes shows as the window framed before it is
    // mapped; one it has not redirected maps the window at once (and a
    // window manager still starting may frame it later, or drop the maps
    // that came meanwhile).
    while (BenchClock::now() < deadline) {
        const Window w = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
        // Selected before mapping, or the reparent or map event could be missed.
        XSelectInput(display_, w, StructureNotifyMask);
        XMapWindow(display_, w);
        XSync(display_, False);
        int first = 0;
        for (const auto give_up = BenchClock::now() + std::chrono::milliseconds(200);
             first == 0 && BenchClock::now() < give_up;) {
            XEvent e;
            if (XCheckWindowEvent(display_, w, StructureNotifyMask, &e) &&
                (e.type == ReparentNotify || e.type == MapNotify)) {
                first = e.type;
            } else {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 10);
            }
        }
        XDestroyWindow(display_, w);
        XSync(display_, False);
        if (first == ReparentNotify) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
