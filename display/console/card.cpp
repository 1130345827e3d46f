// SPDX-License-Identifier: MIT
#include "display/console/card.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace graphics::console {

namespace {

// The card numbers under `dir`, in order: card0 before card1 before card10.
std::vector<int> CardNumbers(const char* dir) {
    std::vector<int> numbers;
    DIR* d = opendir(dir);
    // A directory that can't be opened counts as one without cards, so FindCard keeps its opening
    // reason.
    if (d == nullptr) return numbers;
    while (const dirent* entry = readdir(d)) {
        const char* name = entry->d_name;
        // The digit is checked here because strtol would also take leading blanks or a sign.
        if (std::strncmp(name, "card", 4) != 0 || name[4] < '0' || name[4] > '9') continue;
        char* end = nullptr;
        const long n = std::strtol(name + 4, &end, 10);
        // Text after the digits drops the entry: "card0-x" stops strtol at '-'. The bound is
        // tested while n is still a long, so a number too big for int, which strtol caps at
        // LONG_MAX, is dropped before the cast.
        if (*end == '\0' && n < 1000) numbers.push_back(static_cast<int>(n));
    }
    closedir(d);
    // readdir promises no order, and FindCard takes the first card that will do.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// How far a card got, to say why none would do: the card that got furthest
// names the cause.
enum class Stage { NoOutputs, NotConnected, Unreadable, Held };

// The CRTC that drives `connector` now, else the first one an encoder of
// it can use. 0 when there is none.
std::uint32_t CrtcFor(int fd, const drmModeRes& resources, const drmModeConnector& connector) {
    EncoderOffer current;
    bool has_current = false;
    if (drmModeEncoder* encoder = drmModeGetEncoder(fd, connector.encoder_id)) {
        current = {encoder->crtc_id, encoder->possible_crtcs};
        has_current = true;
        drmModeFreeEncoder(encoder);
    }
    std::vector<EncoderOffer> offers;
    for (int e = 0; e < connector.count_encoders; ++e) {
        // An encoder that can't be read is left out, so the count handed to PickCrtc is the size
        // of offers, not count_encoders.
        if (drmModeEncoder* encoder = drmModeGetEncoder(fd, connector.encoders[e])) {
            offers.push_back({encoder->crtc_id, encoder->possible_crtcs});
            drmModeFreeEncoder(encoder);
        }
    }
    return PickCrtc(has_current ? &current : nullptr, offers.data(),
                    static_cast<int>(offers.size()), resources.crtcs, resources.count_crtcs);
}

// Takes `fd`'s first connected output with a mode into `card`. False when
// it has none or no CRTC can drive it.
bool TakeOutput(int fd, Card& card) {
    drmModeRes* resources = drmModeGetResources(fd);
    if (resources == nullptr) return false;
    bool found = false;
    for (int i = 0; i < resources->count_connectors && !found; ++i) {
        drmModeConnector* connector = drmModeGetConnector(fd, resources->connectors[i]);
        if (connector == nullptr) continue;
        if (connector->connection == DRM_MODE_CONNECTED && connector->count_modes > 0) {
            const std::uint32_t crtc = CrtcFor(fd, *resources, *connector);
            drmModeCrtc* saved = crtc != 0 ? drmModeGetCrtc(fd, crtc) : nullptr;
            // The result points into the connector's mode list or into `saved`, so the mode is
            // copied into the card before the connector is freed below.
            const drmModeModeInfo* mode =
                PickMode(connector->modes, connector->count_modes,
                         saved != nullptr && saved->mode_valid != 0 ? &saved->mode : nullptr);
            if (saved != nullptr && mode != nullptr) {
                card.connector = connector->connector_id;
                card.crtc = crtc;
                card.mode = *mode;
                // The card owns the saved state from here on; ReleaseCard frees it.
                card.saved = saved;
                found = true;
            } else if (saved != nullptr) {
                drmModeFreeCrtc(saved);
            }
        }
        drmModeFreeConnector(connector);
    }
    drmModeFreeResources(resources);
    return found;
}

}  // namespace

// The bits of `possible` stand for positions in `crtcs`, not for ids. With possible = 6 (binary
// 110) and crtcs {40, 41, 42}, bit 0 is clear and bit 1 is set, so the result is 41.
std::uint32_t PickCrtc(const EncoderOffer* current, const EncoderOffer* encoders, int count,
                       const std::uint32_t* crtcs, int crtc_count) {
    if (current != nullptr && current->crtc != 0) return current->crtc;
    for (int e = 0; e < count; ++e) {
        // The mask has 32 bits, and shifting 1u by 32 or more would be undefined.
        for (int c = 0; c < crtc_count && c < 32; ++c) {
            if ((encoders[e].possible & (1u << c)) != 0) return crtcs[c];
        }
    }
    return 0;
}

drmModeClip WidenForDriver(drmModeClip clip, std::uint16_t width) {
    // Less than this left out of a row, and the whole row is one block.
    constexpr int Column = 64;
    clip.x1 = 0;
    // The subtraction is done in int, so an x2 beyond the width gives a negative number and is
    // pulled back to the width. In a row of 800, x2 = 740 leaves out 60 and becomes 800, while x2
    // = 736 leaves out 64 and stays.
    if (width - clip.x2 < Column) clip.x2 = width;
    return clip;
}

const drmModeModeInfo* PickMode(const drmModeModeInfo* modes, int count,
                                const drmModeModeInfo* current) {
    if (count <= 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        if ((modes[i].type & DRM_MODE_TYPE_PREFERRED) != 0) return &modes[i];
    }
    if (current != nullptr && current->hdisplay > 0 && current->vdisplay > 0) return current;
    return &modes[0];
}

bool FindCard(const char* dir, Card& card, char* reason, std::size_t reason_size) {
    std::snprintf(reason, reason_size, "no DRM device");
    bool reasoned = false;
    Stage furthest = Stage::NoOutputs;
    char why[160];
    const auto keep = [&](Stage stage) {
        // `furthest` starts at the lowest stage, so `reasoned` is what lets a first NoOutputs
        // through. On a tie the earlier card's reason stays: with card0 NotConnected, card1
        // Unreadable and card2 Unreadable, card1 is named.
        if (reasoned && stage <= furthest) return;
        std::snprintf(reason, reason_size, "%s", why);
        furthest = stage;
        reasoned = true;
    };
    for (const int number : CardNumbers(dir)) {
        // A fresh Card for each number: the caller's `card` is written only on success.
        Card found;
        std::snprintf(found.path, sizeof found.path, "%s/card%d", dir, number);
        found.number = number;
        found.fd = open(found.path, O_RDWR | O_CLOEXEC);
        if (found.fd < 0) {
            if (errno == EACCES || errno == EPERM) {
                std::snprintf(why, sizeof why, "permission denied on %s", found.path);
            } else {
                std::snprintf(why, sizeof why, "%s cannot be opened: %s", found.path,
                              std::strerror(errno));
            }
            keep(Stage::Unreadable);
            continue;
        }
        std::uint64_t dumb = 0;
        // MakeBuffer can only work with dumb buffers, so a card without them is passed over before
        // its outputs are looked at.
        if (drmGetCap(found.fd, DRM_CAP_DUMB_BUFFER, &dumb) != 0 || dumb == 0) {
            std::snprintf(why, sizeof why, "%s has no display outputs", found.path);
            keep(Stage::NoOutputs);
        } else if (!TakeOutput(found.fd, found)) {
            std::snprintf(why, sizeof why, "no output is connected to %s", found.path);
            keep(Stage::NotConnected);
        } else if (drmIsMaster(found.fd) == 0 && drmSetMaster(found.fd) != 0) {
            std::snprintf(why, sizeof why, "another program holds the display (%s)", found.path);
            keep(Stage::Held);
        } else {
            // A plain copy hands over the descriptor and the saved CRTC, and returning here skips
            // the release below. Whatever `card` held before is overwritten, not released, so the
            // caller lets go of it first, as Detect does through Close.
            card = found;
            return true;
        }
        // Nothing has been shown on this card yet, so there is no CRTC to set back.
        ReleaseCard(found, false);
    }
    return false;
}

// Each step stores its result in the card at once, so that after a failure halfway ReleaseCard can
// undo just the steps that were done.
bool MakeBuffer(Card& card, char* reason, std::size_t reason_size) {
    drm_mode_create_dumb create{};
    create.width = card.mode.hdisplay;
    create.height = card.mode.vdisplay;
    create.bpp = 32;
    if (drmIoctl(card.fd, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) {
        std::snprintf(reason, reason_size, "no %ux%u buffer can be made on %s: %s", create.width,
                      create.height, card.path, std::strerror(errno));
        return false;
    }
    card.handle = create.handle;
    // The driver chooses the pitch, which may be more than width * 4: a row of 1366 pixels needs
    // 5464 bytes, and a driver that aligns to 64 makes it 5504. Rows must be stepped by the pitch.
    card.pitch = create.pitch;
    card.size = create.size;
    // Depth 24 in 32 bits: the top byte of a pixel carries no colour.
    if (drmModeAddFB(card.fd, create.width, create.height, 24, 32, card.pitch, card.handle,
                     &card.framebuffer) != 0) {
        std::snprintf(reason, reason_size, "%s takes no 32-bit buffer: %s", card.path,
                      std::strerror(errno));
        return false;
    }
    drm_mode_map_dumb map{};
    map.handle = card.handle;
    // Starting from MAP_FAILED lets one test below catch both a refused ioctl and a failed mmap,
    // with errno from the one that failed.
    void* pixels = MAP_FAILED;
    if (drmIoctl(card.fd, DRM_IOCTL_MODE_MAP_DUMB, &map) == 0) {
        pixels = mmap(nullptr, card.size, PROT_READ | PROT_WRITE, MAP_SHARED, card.fd,
                      static_cast<off_t>(map.offset));
    }
    if (pixels == MAP_FAILED) {
        std::snprintf(reason, reason_size, "the buffer on %s cannot be mapped: %s", card.path,
                      std::strerror(errno));
        return false;
    }
    card.pixels = static_cast<std::uint8_t*>(pixels);
    return true;
}

bool ShowBuffer(Card& card) {
    std::uint32_t connector = card.connector;
    if (drmModeSetCrtc(card.fd, card.crtc, card.framebuffer, 0, 0, &connector, 1, &card.mode) !=
        0) {
        return false;
    }
    // Drivers that scan the buffer out as it is have no use for the changed
    // rectangles, and say so the first time.
    if (card.wants_dirty && drmModeDirtyFB(card.fd, card.framebuffer, nullptr, 0) == -ENOSYS) {
        // The flag stays off for as long as the card is held, and MarkDirty then returns without a
        // call to the driver.
        card.wants_dirty = false;
    }
    return true;
}

bool MarkDirty(Card& card, drmModeClip* clips, int count) {
    // An empty list must not reach the driver, which takes no clips to mean the whole buffer, as
    // ShowBuffer uses it.
    if (!card.wants_dirty || count == 0) return true;
    for (int i = 0; i < count; ++i) clips[i] = WidenForDriver(clips[i], card.mode.hdisplay);
    const int result =
        drmModeDirtyFB(card.fd, card.framebuffer, clips, static_cast<std::uint32_t>(count));
    if (result == -ENOSYS) card.wants_dirty = false;
    // Only a missing device counts as the card being gone, since Present ends the run on false;
    // other errors are passed over.
    return result != -ENODEV;
}

int WatchDevices() {
    // SOCK_NONBLOCK is what lets CardRemoved read until the queue is empty and then return instead
    // of waiting.
    const int fd =
        socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events, not udev's
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool CardRemoved(int socket, const Card& card) {
    // An event starts "remove@<device path>", the card's path ending in
    // "/drm/cardN"; the fields after it are not needed.
    char ending[32];
    // The leading slash and the match at the very end keep similar paths apart: for card1, neither
    // ".../drm/card11" nor ".../drm/card1/card1-x" fits.
    std::snprintf(ending, sizeof ending, "/drm/card%d", card.number);
    const std::size_t ending_size = std::strlen(ending);
    bool removed = false;
    char event[8192];
    for (;;) {
        // One byte is kept back for the terminator written below.
        const ssize_t n = recv(socket, event, sizeof event - 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return removed;
        event[n] = '\0';
        // The fields are separated by zero bytes, so strlen measures the first one alone, the
        // action and its path.
        const std::size_t head = std::strlen(event);
        // A match is remembered and reading goes on, so that no old event is left to wake the wait
        // again. The length test keeps the comparison from starting before the buffer.
        removed = removed || (std::strncmp(event, "remove@", 7) == 0 && head >= ending_size &&
                              std::strcmp(event + head - ending_size, ending) == 0);
    }
}

void RestoreCrtc(const Card& card) {
    if (card.fd < 0 || card.saved == nullptr) return;
    drmModeCrtc saved = *card.saved;
    // The call wants a pointer to a non-const id, and `card` is const here.
    std::uint32_t connector = card.connector;
    if (saved.mode_valid != 0 && saved.buffer_id != 0) {
        drmModeSetCrtc(card.fd, saved.crtc_id, saved.buffer_id, saved.x, saved.y, &connector, 1,
                       &saved.mode);
    } else {
        // The CRTC was off or had no buffer when found, so it is switched off: no buffer,
        // connector or mode.
        drmModeSetCrtc(card.fd, saved.crtc_id, 0, 0, 0, nullptr, 0, nullptr);
    }
}

void ReleaseCard(Card& card, bool restore) {
    // The reset at the end puts fd back to -1, so a second call, as when the exit hook runs Close
    // again, does nothing.
    if (card.fd < 0) return;
    // This comes first: it needs the saved state and the open descriptor, and it takes our
    // framebuffer off the CRTC before that is removed.
    if (restore) RestoreCrtc(card);
    if (card.pixels != nullptr) munmap(card.pixels, card.size);
    if (card.framebuffer != 0) drmModeRmFB(card.fd, card.framebuffer);
    if (card.handle != 0) {
        drm_mode_destroy_dumb destroy{};
        destroy.handle = card.handle;
        drmIoctl(card.fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    }
    if (card.saved != nullptr) drmModeFreeCrtc(card.saved);
    // Closing the last descriptor of the master also gives the kernel's own
    // console its picture back, whatever state the CRTC was left in.
    close(card.fd);
    card = Card{};
}

}  // namespace graphics::console
