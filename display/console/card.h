// SPDX-License-Identifier: MIT
// The console's display card through the kernel's mode-setting interface
// (libdrm): finding a card with a connected output, becoming its master,
// and one 32-bit dumb buffer shown on one CRTC. Knows nothing of terminals.
#pragma once

#include <xf86drmMode.h>

#include <cstddef>
#include <cstdint>

namespace graphics::console {

// The card this program shows its screen on. `fd` is -1 when there is none.
struct Card {
    int fd = -1;
    char path[64] = {};
    std::uint32_t connector = 0;
    std::uint32_t crtc = 0;
    drmModeModeInfo mode{};
    // The CRTC as found, given back when the card is let go.
    drmModeCrtc* saved = nullptr;
    // The dumb buffer: `size` bytes mapped at `pixels`, rows `pitch` apart.
    std::uint32_t handle = 0;
    std::uint32_t framebuffer = 0;
    std::uint32_t pitch = 0;
    std::uint64_t size = 0;
    std::uint8_t* pixels = nullptr;
    // Whether the driver wants to be told which pixels changed.
    bool wants_dirty = true;
    int number = -1;  // cardN
};

// The mode to show on a connector with `count` modes: its preferred one,
// else the one its CRTC shows now (`current`: null or not valid when none),
// else its first. Null when it has none.
const drmModeModeInfo* PickMode(const drmModeModeInfo* modes, int count,
                                const drmModeModeInfo* current);

// What one encoder of a connector offers: the CRTC it drives now (0: none)
// and, bit i for the card's CRTC i, those it can drive.
struct EncoderOffer {
    std::uint32_t crtc = 0;
    std::uint32_t possible = 0;
};

// The CRTC to drive a connector with: the one its current encoder (null when
// it has none) drives, else the first of the card's `crtcs` that one of its
// `encoders` can drive. 0 when there is none.
std::uint32_t PickCrtc(const EncoderOffer* current, const EncoderOffer* encoders, int count,
                       const std::uint32_t* crtcs, int crtc_count);

// The changed rectangle as the driver is told of it, in a buffer `width`
// pixels wide: widened to start at the row's start, and to the whole row
// when less than 64 pixels would be left out. A driver that converts the
// pixels for its card (cirrus-drm, to 24 bits) places a rectangle that
// starts anywhere else too far right, its colours shifted by a byte or two.
drmModeClip WidenForDriver(drmModeClip clip, std::uint16_t width);

// Opens the first card under `dir` (card0, card1, ... by number) that has a
// connected output with a mode, becomes its master and picks the CRTC and the
// mode, saving the CRTC's state. False when there is none, with the reason in
// `reason` (the most telling of all the cards') and nothing left open.
bool FindCard(const char* dir, Card& card, char* reason, std::size_t reason_size);

// Makes and maps the dumb buffer of the mode's size (zero, not yet shown).
// False (reason in `reason`) when the driver refuses.
bool MakeBuffer(Card& card, char* reason, std::size_t reason_size);

// Shows the buffer on the CRTC: at the start, and again when the card comes
// back from another program. False when the card refuses.
bool ShowBuffer(Card& card);

// Tells the driver that the buffer's pixels inside `clips` changed (widened
// in place as WidenForDriver says). False when the card is gone (unplugged).
bool MarkDirty(Card& card, drmModeClip* clips, int count);

// A socket that hears the kernel's device events, so that the wait learns
// at once that the card has gone (unplugged, or its driver unbound). -1
// when there is none to be had.
int WatchDevices();

// Reads every event waiting on `socket`; true when one removed `card`.
bool CardRemoved(int socket, const Card& card);

// Sets the CRTC back as it was found (the card must be ours).
void RestoreCrtc(const Card& card);

// Gives back the saved CRTC (when `restore` and the card is still ours),
// frees the buffer and closes the card. Safe on a card never found.
void ReleaseCard(Card& card, bool restore);

}  // namespace graphics::console
