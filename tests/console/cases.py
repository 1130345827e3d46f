"""The cases run against one guest, in one boot: install the package, then
start morph at tty1 as a user would (typed at the emulated keyboard) and end
it every way it can end, each time checking the screen against the frames
and that the text console and its keyboard are back."""

import os
import re
import shutil
import time

import machine
import pictures
from machine import GuestError

# Run on the serial shell: the package disk's .deb files into apt's cache,
# then the package itself installed with apt, which finds nothing to fetch.
INSTALL = ("mkdir -p /mnt/packages && mount -o ro /dev/vdb /mnt/packages && "
           "cp /mnt/packages/*.deb /var/cache/apt/archives/ && "
           "install -m 755 /mnt/packages/m /mnt/packages/through /usr/local/bin/ && "
           "{ [ ! -e /mnt/packages/display-show ] || "
           "install -m 755 /mnt/packages/display-show /usr/local/bin/; } && "
           "DEBIAN_FRONTEND=noninteractive apt-get install -q -y --no-download "
           "--no-install-recommends -o Dpkg::Use-Pty=0 /var/cache/apt/archives/morph_*.deb $(cat /mnt/packages/extra)")

# The mode each display device offers first (QEMU's EDID puts 1280x800
# first on the standard VGA too), and so the scale it shows.
MODES = {"virtio": (1280, 800), "virtio-1080": (1920, 1080), "std": (1280, 800),
         "cirrus": (1024, 768)}

FRAMES = 7


class Failure(Exception):
    pass


def load_frames(directory):
    return [pictures.read_png(os.path.join(directory, f"frame-{n}.png"))
            for n in range(1, FRAMES + 1)]


class Guest:
    """One booted guest and what the cases do with it."""

    def __init__(self, vm, frames, out_dir):
        self.vm = vm
        self.frames = frames
        self.out_dir = out_dir
        self.placed = {}
        self.case = "boot"

    def sh(self, command, timeout=60):
        return self.vm.serial.check(command, timeout)

    def expected(self, n, size):
        if size not in self.placed:
            self.placed[size] = [pictures.placed(f, *size) for f in self.frames]
        return self.placed[size][n - 1]

    def save(self, name, picture):
        path = os.path.join(self.out_dir, f"{self.case}-{name}.png")
        pictures.write_png(path, picture)
        return path

    def wait_frame(self, n, timeout, ended=None):
        """Waits until the screen is frame n, exactly; the time it took.
        `ended` says why it never will, when it can tell."""
        started = time.monotonic()
        while True:
            seen = self.vm.screendump()
            want = self.expected(n, (seen.width, seen.height))
            problem = pictures.difference(seen, want)
            if problem is None:
                return time.monotonic() - started
            why = ended() if ended else None
            if why or time.monotonic() - started > timeout:
                seen_at = self.save(f"frame-{n}-seen", seen)
                self.save(f"frame-{n}-expected", want)
                raise Failure(why if why else
                              f"frame {n} not shown within {timeout} s: {problem} "
                              f"(seen: {seen_at})")
            time.sleep(0.25)

    def holds_frame(self, n, seconds, why):
        """The screen stays frame n for `seconds`."""
        time.sleep(seconds)
        seen = self.vm.screendump()
        problem = pictures.difference(seen, self.expected(n, (seen.width, seen.height)))
        if problem is not None:
            seen_at = self.save(f"frame-{n}-after", seen)
            raise Failure(f"{why}: frame {n} no longer shows: {problem} (seen: {seen_at})")

    def tty1_ready(self, timeout=90):
        deadline = time.monotonic() + timeout
        while self.vm.serial.run("pgrep -t tty1 -x bash >/dev/null")[0] != 0:
            if time.monotonic() > deadline:
                raise Failure(f"no shell on tty1 within {timeout} s")
            time.sleep(0.5)

    def status(self, timeout):
        """The exit status the tty1 runner wrote."""
        deadline = time.monotonic() + timeout
        while True:
            code, out = self.vm.serial.run("cat /run/morph.status 2>/dev/null")
            if code == 0 and out.strip():
                return int(out.strip())
            if time.monotonic() > deadline:
                procs = self.vm.serial.run("pgrep -a morph")[1].strip() or "no morph process"
                raise Failure(f"morph did not end within {timeout} s ({procs})")
            time.sleep(0.3)

    def start_at_tty1(self, command="m"):
        """Types `command` (a runner) at tty1 and waits for frame 1; the time
        that took. A start that fails says how, at once."""
        self.tty1_ready()
        self.sh("rm -f /run/morph.status /run/morph.err")
        self.vm.type(command + "\n")
        return self.wait_frame(1, 60, ended=self.ended_early)

    def ended_early(self):
        code = self.vm.serial.run("cat /run/morph.status 2>/dev/null")[1].strip()
        if not code:
            return None
        err = self.vm.serial.run("cat /run/morph.err 2>/dev/null")[1].strip()
        return f"morph exited {code} at start" + (f", saying: {err[-600:]}" if err else "")

    def console_back(self, tag, last_frame):
        """After morph has ended: the text console shows again, keys typed
        at tty1 are echoed there and the line runs."""
        deadline = time.monotonic() + 15
        while True:
            before = self.vm.screendump()
            if pictures.difference(before, self.expected(last_frame, (before.width,
                                                                      before.height))):
                break
            if time.monotonic() > deadline:
                raise Failure(f"frame {last_frame} still shows 15 s after morph ended")
            time.sleep(0.3)
        line = f"echo {tag} >/run/typed"
        self.vm.type(line)
        deadline = time.monotonic() + 15
        while self.vm.serial.run(f"grep -q -F -- '{line}' /dev/vcs1")[0] != 0:
            if time.monotonic() > deadline:
                screen = self.vm.serial.run("cat /dev/vcs1 | tr -s ' ' | tail -c 300")[1]
                seen_at = self.save("console", self.vm.screendump())
                raise Failure(f"keys typed at tty1 are not echoed there (tty1 holds: "
                              f"...{screen.strip()}; seen: {seen_at})")
            time.sleep(0.3)
        time.sleep(0.5)
        after = self.vm.screendump()
        if after.rgb == before.rgb:
            seen_at = self.save("console", after)
            raise Failure(f"tty1 echoes the typed keys but the screen does not change: "
                          f"the text console is not shown (seen: {seen_at})")
        self.vm.keys("ret")
        deadline = time.monotonic() + 15
        while self.vm.serial.run(f"grep -q -x {tag} /run/typed 2>/dev/null")[0] != 0:
            if time.monotonic() > deadline:
                raise Failure("the line typed at tty1 did not run")
            time.sleep(0.3)

    def reset(self):
        """After a failed case: no morph left, tty1's keyboard on and a new
        shell there, so that the next case starts from a usable console."""
        self.vm.serial.run("pkill -9 -x morph; sleep 0.5; chvt 1; kbd_mode -u -C /dev/tty1; "
                           "systemctl reset-failed getty@tty1; systemctl restart getty@tty1",
                           timeout=60)


def _check_size(display, seen_size):
    want = MODES[display]
    if seen_size != want:
        raise Failure(f"the display is {seen_size[0]}x{seen_size[1]}, "
                      f"expected {want[0]}x{want[1]}")


def _seven_frames(g, display):
    first = g.start_at_tty1()
    screen = g.vm.screendump()
    _check_size(display, (screen.width, screen.height))
    for n in range(2, FRAMES + 1):
        g.vm.keys("ret")
        g.wait_frame(n, 20)
        g.holds_frame(n, 1.0, "one Enter stepped more than once")
    g.vm.keys("ret")
    code = g.status(20)
    if code != 0:
        raise Failure(f"exit status {code} after the last frame, expected 0")
    g.console_back("after-exit", FRAMES)
    return f"first frame {first:.1f} s after Enter"


def _quiet(g, display):
    err = g.vm.serial.run("cat /run/morph.err 2>/dev/null")[1].strip()
    if err:
        raise Failure(f"standard error of a normal run: {err[-800:]}")


def _ended_by(how, want_status, held=False):
    """`held`: another program keeps the card open meanwhile, so that closing
    morph's descriptor does not give the kernel's console its picture back
    by itself: only the CRTC that morph set back does."""
    def case(g, display):
        g.start_at_tty1()
        if held:
            g.sh("sleep 600 </dev/dri/card0 >/dev/null 2>&1 & echo $! >/run/holder")
        g.vm.keys("ret")
        g.wait_frame(2, 20)
        if how == "ctrl-c":
            g.vm.keys("ctrl", "c")
        else:
            g.sh(f"kill -{how} $(pgrep -x morph)")
        code = g.status(20)
        try:
            if code != want_status:
                raise Failure(f"exit status {code}, expected {want_status}")
            g.console_back(f"after-{how.lower()}", 2)
        finally:
            if held:
                g.sh("kill $(cat /run/holder)")
    return case


def _from_serial(g, display):
    """Started from the serial shell: shown on the console, stepped by the
    serial line's Enter; Enter at tty1 goes to tty1's own shell only."""
    g.tty1_ready()
    begin = g.vm.serial.mark()
    n = g.vm.serial.start("morph 2>/run/serial.err")

    def ended():
        code = g.vm.serial.finish(n, 0, begin)
        if code is None:
            return None
        err = g.vm.serial.run("cat /run/serial.err")[1].strip()
        return f"morph exited {code} at start" + (f", saying: {err[-600:]}" if err else "")

    try:
        g.wait_frame(1, 60, ended=ended)
        g.vm.keys("ret")
        g.vm.keys("ret")
        g.holds_frame(1, 2.0, "Enter pressed at tty1 reached morph started from the serial line")
        g.vm.serial.write("\r")
        g.wait_frame(2, 20)
        g.vm.serial.write("\x03")
        code = g.vm.serial.finish(n, 20, begin)
        if code is None:
            raise Failure("Ctrl-C on the serial line did not end morph within 20 s")
        if code != 255:
            raise Failure(f"exit status {code} after Ctrl-C on the serial line, expected 255")
        # No virtual terminal to follow: nothing to say about one either.
        err = g.vm.serial.run("cat /run/serial.err")[1].strip()
        if err:
            raise Failure(f"standard error of a start from the serial line: {err[-600:]}")
    finally:
        # Whatever failed, the serial shell must get its line back: until
        # morph ends it reads what is sent there.
        if g.vm.serial.finish(n, 0, begin) is None:
            g.vm.serial.write("\x03")
            if g.vm.serial.finish(n, 10, begin) is None:
                g.vm.serial.write("\x1c")  # Ctrl-backslash: SIGQUIT
                g.vm.serial.finish(n, 10, begin)
    g.console_back("after-serial", 2)


def _show_tty2(g):
    """Ctrl-Alt-F2 gives tty2 with its login prompt on the screen, and what
    is typed there is seen."""
    g.vm.keys("ctrl", "alt", "f2")
    deadline = time.monotonic() + 15
    while g.vm.serial.run("test $(fgconsole) = 2 && grep -q login: /dev/vcs2")[0] != 0:
        if time.monotonic() > deadline:
            seen_at = g.save("tty2", g.vm.screendump())
            now = g.vm.serial.run("fgconsole")[1].strip()
            raise Failure(f"Ctrl-Alt-F2 did not give tty2 with its login prompt (the "
                          f"console shown is tty{now}; seen: {seen_at})")
        time.sleep(0.3)
    before = g.vm.screendump()
    g.vm.type("nobody")
    deadline = time.monotonic() + 15
    while g.vm.serial.run("grep -q 'login: nobody' /dev/vcs2")[0] != 0:
        if time.monotonic() > deadline:
            seen_at = g.save("tty2", g.vm.screendump())
            raise Failure(f"keys typed at tty2 are not echoed there (seen: {seen_at})")
        time.sleep(0.3)
    time.sleep(0.5)
    seen = g.vm.screendump()
    if not pictures.difference(seen, g.expected(2, (seen.width, seen.height))):
        raise Failure("tty2 echoes what is typed but the screen still shows frame 2")
    if seen.rgb == before.rgb:
        seen_at = g.save("tty2", seen)
        raise Failure(f"tty2 echoes what is typed but the screen does not change "
                      f"(seen: {seen_at})")


def _hidden_start(g, display):
    """Started on a terminal that is not shown (tty3, from the serial line):
    the card is left free, so that a second morph at tty1 shows and runs to
    its end; switching to tty3 then shows the first one's frame."""
    g.tty1_ready()
    g.sh("rm -f /run/hidden.status; openvt -f -c 3 -- sh -c "
         "'/usr/games/morph 2>/run/hidden.err; echo $? >/run/hidden.status'")
    deadline = time.monotonic() + 30
    while g.vm.serial.run("ls -l /proc/$(pgrep -t tty3 -x morph)/fd | grep -q /dev/dri/")[0]:
        if time.monotonic() > deadline:
            err = g.vm.serial.run("cat /run/hidden.err /run/hidden.status")[1].strip()
            raise Failure(f"morph on tty3 did not open the card within 30 s ({err[-400:]})")
        time.sleep(0.3)
    try:
        g.start_at_tty1()
        for n in range(2, FRAMES + 1):
            g.vm.keys("ret")
            g.wait_frame(n, 20)
        g.vm.keys("ret")
        code = g.status(20)
        if code != 0:
            raise Failure(f"the morph at tty1 exited {code}, expected 0")
        g.sh("chvt 3")
        g.wait_frame(1, 20)
        g.sh("kill -TERM $(pgrep -t tty3 -x morph)")
        deadline = time.monotonic() + 20
        while g.vm.serial.run("test -s /run/hidden.status")[0]:
            if time.monotonic() > deadline:
                raise Failure("morph on tty3 did not end within 20 s of SIGTERM")
            time.sleep(0.3)
        code = int(g.sh("cat /run/hidden.status").strip())
        if code != 255:
            raise Failure(f"morph on tty3 exited {code} after SIGTERM, expected 255")
    finally:
        g.vm.serial.run("pkill -9 -t tty3 -x morph; chvt 1")
    g.console_back("after-hidden", 1)


def _palette():
    """The colours of the driver file, by index."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "VGA.BGI")
    colours = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[:1] == ["colour"]:
                colours[int(fields[1])] = tuple(int(v) for v in fields[2:5])
    return colours


def _palette_step(g, display):
    """The layer's test program at tty1: its first step shows colours 1 to
    15 as bands (rows 20 + 28 c to 31 + 28 c, x 40 to 400, of the 640x480
    screen), each as the driver file's palette has it; three Enters end it
    with 0."""
    colours = _palette()
    g.tty1_ready()
    g.sh("rm -f /run/morph.status /run/morph.err")
    g.vm.type("through sh -c 'cd /usr/share/morph && exec display-show'\n")
    deadline = time.monotonic() + 60
    while True:
        seen = g.vm.screendump()
        scale, left, top = pictures.placement(640, 480, seen.width, seen.height)
        bands = {c: seen.pixel(left + 220 * scale, top + (26 + 28 * c) * scale)
                 for c in range(1, 16)}
        wrong = {c: got for c, got in bands.items() if got != colours[c]}
        if not wrong:
            break
        why = g.ended_early()
        if why or time.monotonic() > deadline:
            seen_at = g.save("palette-seen", seen)
            raise Failure(why or "bands not in the palette's colours: " + ", ".join(
                f"{c}: {got} where {colours[c]}" for c, got in sorted(wrong.items())) +
                f" (seen: {seen_at})")
        time.sleep(0.3)
    for _ in range(3):
        g.vm.keys("ret")
        time.sleep(0.5)
    code = g.status(20)
    if code != 0:
        raise Failure(f"the test program exited {code}, expected 0")


def _switched_away(command, ending):
    """Ctrl-Alt-F2 while the frames show gives tty2 its console, usable;
    Ctrl-Alt-F1 brings the frame back as it was, and Enter still steps.
    `command` starts morph at tty1; `ending` is "TERM" (SIGTERM, 255) or
    "enter" (Enter to the last frame and the end, 0)."""
    def case(g, display):
        if command != "m":
            g.sh("id v >/dev/null 2>&1 || useradd -m -G video v")
        g.sh("systemctl start getty@tty2")
        g.start_at_tty1(command)
        g.vm.keys("ret")
        g.wait_frame(2, 20)
        _show_tty2(g)
        g.vm.keys("ctrl", "alt", "f1")
        back = g.wait_frame(2, 20)
        g.vm.keys("ret")
        g.wait_frame(3, 20)
        if ending == "TERM":
            g.sh("kill -TERM $(pgrep -x morph)")
            want, last = 255, 3
        else:
            for n in range(4, FRAMES + 1):
                g.vm.keys("ret")
                g.wait_frame(n, 20)
            g.vm.keys("ret")
            want, last = 0, FRAMES
        code = g.status(20)
        g.sh("systemctl stop getty@tty2")
        if code != want:
            raise Failure(f"exit status {code}, expected {want}")
        g.console_back("after-switch", last)
        return f"frame back {back:.1f} s after Ctrl-Alt-F1"
    return case


CASES = [
    ("first start: 7 frames, exit 0", _seven_frames),
    ("nothing on standard error", _quiet),
    ("SIGTERM, card held: 255, console back", _ended_by("TERM", 255, held=True)),
    ("SIGINT: 255, console back", _ended_by("INT", 255)),
    ("SIGHUP: 255, console back", _ended_by("HUP", 255)),
    ("Ctrl-C at tty1: 255, console back", _ended_by("ctrl-c", 255)),
    ("kill -9: console, keyboard usable", _ended_by("KILL", 137)),
    ("from serial: tty1 keys ignored", _from_serial),
    ("Ctrl-Alt-F2 and back: repainted", _switched_away("m", "TERM")),
    # su and setsid start it in a session of its own: tty1 is not its
    # controlling terminal, and switching cannot be held back.
    ("su at tty1, Ctrl-Alt-F2 and back", _switched_away("through su v -c /usr/games/morph",
                                                         "enter")),
    ("setsid at tty1, Ctrl-Alt-F2 and back",
     _switched_away("through su v -c 'setsid -w /usr/games/morph'", "enter")),
    ("started on hidden tty3: card left free", _hidden_start),
    ("palette step: every colour right", _palette_step),
]

# Displays that need only some of the cases: the card's own quirks show in
# the frames. The setsid start takes the su start's path through morph, so
# one display will do: the one with the fewest cases.
DISPLAY_CASES = {"cirrus": ["first start: 7 frames, exit 0", "nothing on standard error",
                            "setsid at tty1, Ctrl-Alt-F2 and back"]}
CASE_DISPLAYS = {"setsid at tty1, Ctrl-Alt-F2 and back": ["cirrus"]}


def battery(base, disk, display, frames, out_dir, only=None, show=False):
    """[(case, error or None, seconds, note)] for one display; never raises.
    `only`: the case names to run, by any part of them (all when empty);
    `show`: whether the guest has the layer's test program."""
    results = []
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    started = time.monotonic()
    try:
        vm = machine.Machine(base, disk, display, out_dir)
    except GuestError as error:
        return [("boot", str(error), time.monotonic() - started, None)]
    g = Guest(vm, frames, out_dir)
    print(f"console-test: {display}: booting", flush=True)
    try:
        try:
            booted = vm.login()
            results.append(("boot to a serial shell", None, booted, None))
            begin = time.monotonic()
            g.case = "install"
            out = g.sh(INSTALL, timeout=600)
            with open(os.path.join(out_dir, "install.log"), "w") as f:
                f.write(out)
            results.append(("install the package with apt", None, time.monotonic() - begin,
                            None))
        except (GuestError, Failure) as error:
            results.append((g.case, f"{error} (serial log: {vm.serial_log})",
                            time.monotonic() - started, None))
            return results
        chosen = [(name, case) for name, case in CASES
                  if name in DISPLAY_CASES.get(display, [name])
                  and display in CASE_DISPLAYS.get(name, [display])
                  and (show or case is not _palette_step)
                  and (not only or any(part in name for part in only))]
        for name, case in chosen:
            g.case = name.split(":")[0].replace(" ", "-").lower()
            begin = time.monotonic()
            print(f"console-test: {display}: {name}", flush=True)
            try:
                note = case(g, display)
                results.append((name, None, time.monotonic() - begin, note))
            except (Failure, GuestError) as error:
                results.append((name, str(error), time.monotonic() - begin, None))
                try:
                    g.reset()
                except GuestError as stuck:
                    results.append(("reset after the failure", str(stuck), 0.0, None))
                    break
    finally:
        vm.stop()
    return results


# How long morph takes from a line to the next frame, two ways: from its own
# system calls as the guest's kernel traces them (guest time, counted in
# instructions, so the host's load does not show: from the read that returns
# the line to the wait that follows the drawing), and from the Enter pressed
# to the screen QEMU shows (host time: the keyboard, the terminal, morph, the
# card and QEMU's display together, to a screendump's resolution).
_TRACE = "/sys/kernel/tracing"
_TRACED = ["sys_exit_read", "sys_enter_poll", "sys_enter_ppoll"]


def _trace_on(g, pid):
    g.sh(f"mountpoint -q {_TRACE} || mount -t tracefs nodev {_TRACE}; "
         f"echo 0 >{_TRACE}/tracing_on; echo >{_TRACE}/trace; " +
         "; ".join(f"echo 'common_pid == {pid}' >{_TRACE}/events/syscalls/{e}/filter; "
                   f"echo 1 >{_TRACE}/events/syscalls/{e}/enable" for e in _TRACED) +
         f"; echo 1 >{_TRACE}/tracing_on")


def _trace_off(g):
    """The milliseconds from each line read to the next wait."""
    text = g.sh(f"echo 0 >{_TRACE}/tracing_on; cat {_TRACE}/trace; " +
                "; ".join(f"echo 0 >{_TRACE}/events/syscalls/{e}/enable" for e in _TRACED))
    times = []
    read_at = None
    # "sys_read -> 0x1" (or "sys_exit_read: 0x1") and "sys_poll(...)".
    event = re.compile(r" (\d+\.\d+): sys_(?:exit_)?(read|poll|ppoll)(?: -> |: |\()(\S*)")
    for line in text.splitlines():
        found = event.search(line)
        if not found:
            continue
        at, call, value = float(found.group(1)), found.group(2), found.group(3)
        if call == "read":
            # A line (not the end of input, nor an error's large value).
            if value.startswith("0x") and 0 < int(value, 16) < 1 << 20:
                read_at = at
        elif read_at is not None:
            times.append((at - read_at) * 1000)
            read_at = None
    return times


def _enter_to_screen(g, n):
    """The milliseconds from Enter to the screen showing frame n."""
    size = (g.vm.screendump().width, 0)
    want = None
    started = time.monotonic()
    g.vm.keys("ret")
    while True:
        seen = g.vm.screendump()
        if want is None:
            want = g.expected(n, (seen.width, seen.height)).rgb
        if seen.rgb == want:
            return (time.monotonic() - started) * 1000
        if time.monotonic() - started > 20:
            raise Failure(f"frame {n} not shown within 20 s of Enter ({size})")


def _wakeups(g, pid, seconds=10):
    def switches():
        out = g.sh(f"grep ctxt_switches /proc/{pid}/status")
        return sum(int(line.split()[1]) for line in out.splitlines() if line.strip())
    before = switches()
    time.sleep(seconds)
    return switches() - before


def _median(values):
    values = sorted(values)
    return (values[(len(values) - 1) // 2] + values[len(values) // 2]) / 2


def measure(base, disk, display, frames, out_dir, presses=12):
    """[(what, figure)] for one display: the medians over `presses` Enters
    at a start by root at tty1 and one through su, and the wake-ups while
    waiting 10 s in each."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    vm = machine.Machine(base, disk, display, out_dir)
    g = Guest(vm, frames, out_dir)
    figures = []
    try:
        vm.login()
        g.sh(INSTALL, timeout=600)
        g.sh("id v >/dev/null 2>&1 || useradd -m -G video v")
        for kind, command in [("root at tty1", "m"),
                              ("su at tty1", "through su v -c /usr/games/morph")]:
            traced = []
            shown = []
            wakeups = None
            while len(traced) < presses:
                g.start_at_tty1(command)
                pid = g.sh("pgrep -x morph").split()[0]
                if wakeups is None:
                    time.sleep(1)
                    wakeups = _wakeups(g, pid)
                _trace_on(g, pid)
                for n in range(2, FRAMES + 1):
                    shown.append(_enter_to_screen(g, n))
                traced += _trace_off(g)
                g.vm.keys("ret")
                g.status(20)
            traced, shown = traced[:presses], shown[:presses]
            figures.append((f"{kind}: line to next wait (guest), median of {presses}",
                            f"{_median(traced):.2f} ms ({min(traced):.2f} to {max(traced):.2f})"))
            figures.append((f"{kind}: Enter to screen (host), median of {presses}",
                            f"{_median(shown):.0f} ms ({min(shown):.0f} to {max(shown):.0f})"))
            figures.append((f"{kind}: wake-ups while waiting 10 s", str(wakeups)))
    finally:
        vm.stop()
    return figures
