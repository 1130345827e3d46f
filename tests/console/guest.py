"""The guest's disks: a Debian 12 system made once with debootstrap and kept
(keyed by what goes into it), and per run a small disk with the package and
the dependencies apt will want, so that the guest, which has no network,
installs the package with apt as a user would."""

import hashlib
import os
import shutil
import subprocess
import time

MIRROR = "http://deb.debian.org/debian"
SUITE = "bookworm"
# What a minimal console system needs to boot and to be driven: a kernel, an
# init, device nodes, the console tools (openvt, kbd_mode) and pgrep.
PACKAGES = ["linux-image-amd64", "systemd-sysv", "udev", "kbd", "procps"]

# Written into the system before its disk is made. Both shells log in as
# root by themselves: ttyS0 is the test's control line, tty1 the console a
# user sits at.
FILES = {
    "etc/fstab": "/dev/vda / ext4 rw,errors=remount-ro 0 1\n",
    "etc/hostname": "guest\n",
    "etc/hosts": "127.0.0.1 localhost guest\n",
    "etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf":
        "[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin root --noclear"
        " --keep-baud 115200,57600,38400,9600 - $TERM\n",
    "etc/systemd/system/getty@tty1.service.d/autologin.conf":
        "[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin root --noclear - $TERM\n",
}
# Nothing in the guest should wake up on a timer and compete for its one
# emulated core while cases run.
MASKED = ["apt-daily.timer", "apt-daily-upgrade.timer", "e2scrub_all.timer",
          "fstrim.timer", "systemd-tmpfiles-clean.timer", "e2scrub_reap.service"]

# The command a user at tty1 runs (the package puts morph with the games,
# which root's PATH leaves out): morph, its standard error kept apart, and
# how it ended. A bash script, since bash goes on after a child that caught
# SIGINT and exited by itself.
TTY1_RUNNER = """#!/bin/bash
PATH=$PATH:/usr/games
rm -f /run/morph.status /run/morph.err
morph "$@" 2>/run/morph.err
echo $? >/run/morph.status
"""

# The same for morph started through another command (su, setsid), which
# leaves tty1 not its controlling terminal.
THROUGH_RUNNER = """#!/bin/bash
rm -f /run/morph.status /run/morph.err
"$@" 2>/run/morph.err
echo $? >/run/morph.status
"""


def _log(message):
    print(f"console-test: {message}", flush=True)


# Room left on the guest's disk for the package and what it brings.
ROOM = 1 << 30


def base_key():
    text = repr((SUITE, MIRROR, PACKAGES, sorted(FILES.items()), MASKED, ROOM))
    return hashlib.sha256(text.encode()).hexdigest()[:12]


class Base:
    """The kept system: its tree (for resolving dependencies on the host),
    its disk image, kernel and initial ramdisk."""

    def __init__(self, directory):
        self.directory = directory
        self.tree = os.path.join(directory, "tree")
        self.disk = os.path.join(directory, "root.img")
        self.kernel = os.path.join(directory, "vmlinuz")
        self.initrd = os.path.join(directory, "initrd.img")


def _run(command, log, **options):
    with open(log, "a") as out:
        out.write(f"$ {' '.join(command)}\n")
        out.flush()
        result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **options)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}); see {log}")


def _size_of(tree):
    total = 0
    for root, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                total += os.lstat(path).st_size
    return total


def make_disk(tree, image, log, spare):
    """A raw ext4 image holding `tree`, made without mounting anything."""
    size_mb = (_size_of(tree) * 5 // 4 + spare) >> 20
    if os.path.exists(image):
        os.remove(image)
    _run(["mkfs.ext4", "-q", "-F", "-E", "root_owner=0:0", "-d", tree, image,
          f"{size_mb}M"], log)


def base(cache_dir):
    """The kept system, made first if the cache has none for this key."""
    directory = os.path.join(cache_dir, f"bookworm-{base_key()}")
    made = Base(directory)
    if os.path.exists(os.path.join(directory, "done")):
        return made
    started = time.monotonic()
    _log(f"making the guest system in {directory} (once, kept for later runs)")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    log = os.path.join(directory, "make.log")
    debootstrap = ["debootstrap", "--variant=minbase", f"--include={','.join(PACKAGES)}", SUITE,
                   made.tree, MIRROR]
    try:
        _run(debootstrap, log)
    except RuntimeError as error:
        # A download cut short by the network is worth one more try.
        _log(f"{error}; trying once more")
        shutil.rmtree(made.tree, ignore_errors=True)
        _run(debootstrap, log)
    for path, text in FILES.items():
        target = os.path.join(made.tree, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)
    for unit in MASKED:
        link = os.path.join(made.tree, "etc/systemd/system", unit)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink("/dev/null", link)
    _run(["chroot", made.tree, "apt-get", "clean"], log)
    boot = os.path.join(made.tree, "boot")
    names = os.listdir(boot)
    shutil.copy(os.path.join(boot, next(n for n in names if n.startswith("vmlinuz-"))),
                made.kernel)
    shutil.copy(os.path.join(boot, next(n for n in names if n.startswith("initrd.img-"))),
                made.initrd)
    make_disk(made.tree, made.disk, log, spare=ROOM)
    with open(os.path.join(directory, "done"), "w") as f:
        f.write(f"{time.monotonic() - started:.0f} s\n")
    _log(f"guest system made in {time.monotonic() - started:.0f} s")
    return made


def package_disk(made, deb, directory, extra=(), show=None):
    """A disk (the guest's /dev/vdb) with the package, the .deb files of
    what it depends on that the guest lacks, as apt inside the kept system
    resolves them, and the tty1 runners. `extra` packages come along too,
    listed in the file "extra" for the guest to install beside it; `show`,
    the layer's test program, as display-show."""
    started = time.monotonic()
    staging = os.path.join(directory, "packages")
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    log = os.path.join(directory, "packages.log")
    if os.path.exists(log):
        os.remove(log)
    name = os.path.basename(deb)
    shutil.copy(deb, os.path.join(staging, name))
    # Resolved in the kept tree itself, against the package lists its disk
    # holds too (never updated: the guest's apt must find these very
    # versions), so that the set is exactly what the guest lacks. The
    # downloads go to a folder of their own there.
    inside = f"/var/cache/morph-deps-{os.getpid()}"  # runs at once keep apart
    fetched = os.path.join(made.tree, inside.lstrip("/"))
    shutil.rmtree(fetched, ignore_errors=True)
    os.makedirs(os.path.join(fetched, "partial"))
    shutil.copy(deb, os.path.join(fetched, name))
    try:
        # Only reading the kept lists and writing a folder of its own: no
        # lock, which another run at once would hold.
        _run(["chroot", made.tree, "apt-get", "-y", "--download-only", "--no-install-recommends",
              "-o", "Debug::NoLocking=true", "-o", f"Dir::Cache::archives={inside}", "install",
              f"{inside}/{name}", *extra], log)
        for entry in os.listdir(fetched):
            if entry.endswith(".deb") and entry != name:
                shutil.copy(os.path.join(fetched, entry), os.path.join(staging, entry))
    finally:
        shutil.rmtree(fetched, ignore_errors=True)
    with open(os.path.join(staging, "extra"), "w") as f:
        f.write(" ".join(extra) + "\n")
    with open(os.path.join(staging, "m"), "w") as f:
        f.write(TTY1_RUNNER)
    os.chmod(os.path.join(staging, "m"), 0o755)
    with open(os.path.join(staging, "through"), "w") as f:
        f.write(THROUGH_RUNNER)
    os.chmod(os.path.join(staging, "through"), 0o755)
    if show:
        shutil.copy(show, os.path.join(staging, "display-show"))
    image = os.path.join(directory, "packages.img")
    make_disk(staging, image, log, spare=16 << 20)
    count = sum(1 for e in os.listdir(staging) if e.endswith(".deb")) - 1
    _log(f"package disk: {name} and {count} dependencies in {time.monotonic() - started:.0f} s")
    return image
