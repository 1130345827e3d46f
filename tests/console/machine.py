"""One QEMU guest: booted from the kept disk with the package disk beside it,
driven through a root shell on its serial line and QEMU's QMP socket (screen
dumps, key presses at the emulated keyboard)."""

import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pictures

# What each display is called on the command line, and QEMU's options for it.
DISPLAYS = {
    "virtio": ["-vga", "none", "-device", "virtio-vga"],
    "virtio-1080": ["-vga", "none", "-device", "virtio-vga,xres=1920,yres=1080"],
    "std": ["-vga", "std"],
    "cirrus": ["-vga", "cirrus"],
}

# This machine's KVM boots only purpose-built kernels, so the guest is
# emulated, its clock counted by instructions (a single core of about 10^9
# instructions a second, whatever else the host is doing).
ACCEL = ["-accel", "tcg", "-cpu", "max", "-smp", "1", "-icount", "shift=0,sleep=on"]

# No blinking cursor: a screen that changes by itself would make "the console
# shows what was typed" pass for the wrong reason.
KERNEL_LINE = ("root=/dev/vda rw console=ttyS0,115200 panic=-1 mitigations=off "
               "vt.global_cursor_default=0 systemd.show_status=false")


class GuestError(Exception):
    pass


# send-key names for what the tests type at tty1.
_KEYS = {" ": "spc", "-": "minus", ".": "dot", "/": "slash", "\n": "ret", "=": "equal",
         ";": "semicolon", ",": "comma", "_": ("shift", "minus"), ">": ("shift", "dot"),
         "$": ("shift", "4"), "|": ("shift", "backslash"), "&": ("shift", "7"),
         "'": "apostrophe"}


def _qcodes(char):
    if char.isalpha() and char.islower() or char.isdigit():
        return [char]
    if char.isalpha():
        return ["shift", char.lower()]
    code = _KEYS[char]
    return list(code) if isinstance(code, tuple) else [code]


def _die_with_parent():
    # A guest outlives nothing: killed outright, the test takes QEMU along.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        while True:
            line = self.file.readline()
            if not line:
                raise GuestError("QEMU closed its QMP socket")
            message = json.loads(line)
            if "event" not in message:
                return message

    def command(self, name, **arguments):
        try:
            self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode()
                            + b"\n")
            self.file.flush()
        except OSError as error:
            # QEMU has gone (killed from outside): the case fails, not the run.
            raise GuestError(f"QMP {name}: QEMU is gone ({error})") from error
        reply = self._read()
        if "error" in reply:
            raise GuestError(f"QMP {name}: {reply['error'].get('desc')}")
        return reply.get("return")


class Serial:
    """The root shell on ttyS0. Everything read is kept (and QEMU logs it to
    a file too); commands end with a marker line carrying their status."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.text = ""
        self.lock = threading.Condition()
        self.closed = False
        self.count = 0
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed = True
                else:
                    self.text += data.decode("utf-8", "replace").replace("\r", "")
                self.lock.notify_all()
            if not data:
                return

    def write(self, text):
        self.sock.sendall(text.encode())

    def wait_for(self, pattern, timeout, start=0):
        """The match of `pattern` in what was read after offset `start`."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        with self.lock:
            while True:
                found = regex.search(self.text, start)
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.lock.wait(left)

    def mark(self):
        with self.lock:
            return len(self.text)

    def start(self, command):
        """Sends `command` with a marker after it; returns the marker's
        number for `finish`. The marker is split in the command line so that
        an echo of the line never matches it."""
        self.count += 1
        n = self.count
        self.write(f"{command}; echo \"@@done\"\"-{n} $?@@\"\n")
        return n

    def finish(self, n, timeout, start=0):
        found = self.wait_for(rf"@@done-{n} (\d+)@@\n?", timeout, start)
        if not found:
            return None
        return int(found.group(1))

    def run(self, command, timeout=60):
        """(status, output) of a shell command."""
        begin = self.mark()
        n = self.start(command)
        found = self.wait_for(rf"@@done-{n} (\d+)@@\n?", timeout, begin)
        if not found:
            raise GuestError(f"no answer within {timeout} s to: {command}")
        return int(found.group(1)), self.text[begin:found.start()]

    def check(self, command, timeout=60):
        status, output = self.run(command, timeout)
        if status != 0:
            shown = command if len(command) < 80 else command[:60] + " ..."
            raise GuestError(f"`{shown}` exited {status}: {output.strip()[-800:]}")
        return output


class Machine:
    def __init__(self, base, package_disk, display, out_dir, memory_mb=1024):
        self.display = display
        self.out_dir = out_dir
        os.makedirs(out_dir, exist_ok=True)
        # Socket paths have a short length limit: kept out of the tree.
        self.sockets = tempfile.mkdtemp(prefix=f"morph-vm-{display}-")
        self.serial_log = os.path.join(out_dir, "serial.log")
        qmp_path = os.path.join(self.sockets, "qmp")
        serial_path = os.path.join(self.sockets, "serial")
        command = ["qemu-system-x86_64", *ACCEL, "-m", str(memory_mb), "-display", "none",
                   *DISPLAYS[display], "-nic", "none", "-no-reboot", "-monitor", "none",
                   "-kernel", base.kernel, "-initrd", base.initrd, "-append", KERNEL_LINE,
                   "-drive", f"file={base.disk},format=raw,if=virtio,snapshot=on",
                   "-drive", f"file={package_disk},format=raw,if=virtio,snapshot=on",
                   "-chardev", f"socket,id=ser,path={serial_path},server=on,wait=off,"
                   f"logfile={self.serial_log}",
                   "-serial", "chardev:ser", "-qmp", f"unix:{qmp_path},server=on,wait=off"]
        self.qemu_log = open(os.path.join(out_dir, "qemu.log"), "w")
        self.qemu_log.write(" ".join(command) + "\n")
        self.qemu_log.flush()
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.qemu_log,
                                        stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 30
        while not (os.path.exists(qmp_path) and os.path.exists(serial_path)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise GuestError(f"QEMU did not start; see {self.qemu_log.name}")
            time.sleep(0.05)
        self.qmp = Qmp(qmp_path)
        self.serial = Serial(serial_path)
        self.dumps = 0

    def login(self, timeout=240):
        """Waits for the serial shell and makes it quiet: no line editing, no
        echo, no prompt, no kernel messages in between."""
        deadline = time.monotonic() + timeout
        if not self.serial.wait_for(r"root@guest:~# ", timeout):
            raise GuestError(f"no shell on the serial line within {timeout} s")
        setup = "set +o emacs +o vi; stty -echo; PS1= PS2=; PATH=$PATH:/usr/games; dmesg -n 1"
        while True:
            try:
                self.serial.run(setup, timeout=10)
                break
            except GuestError:
                if time.monotonic() > deadline:
                    raise
        return time.monotonic() - self.started

    def screendump(self, name=None):
        """The screen now, as QEMU's display device shows it."""
        self.dumps += 1
        path = os.path.join(self.sockets, f"screen-{self.dumps}.ppm")
        self.qmp.command("screendump", filename=path)
        picture = pictures.read_ppm(path)
        os.remove(path)
        if name:
            pictures.write_png(os.path.join(self.out_dir, name), picture)
        return picture

    def keys(self, *codes):
        """One press of `codes` together (e.g. "ctrl", "c")."""
        self.qmp.command("send-key", keys=[{"type": "qcode", "data": c} for c in codes],
                         **{"hold-time": 40})

    def type(self, text):
        for char in text:
            self.keys(*_qcodes(char))
            time.sleep(0.02)

    def stop(self):
        try:
            self.qmp.command("quit")
        except (GuestError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.qemu_log.close()
        for name in os.listdir(self.sockets):
            os.remove(os.path.join(self.sockets, name))
        os.rmdir(self.sockets)
