"""The console test: boots Debian 12 guests in QEMU, one per display device,
installs the package there with apt and runs the cases against each.

    run.py --deb build/morph_X_amd64.deb --frames DIR [--display NAME ...]
    run.py --deb ... shell [--display NAME]     boot one guest, serial on this terminal
    run.py --deb ... --frames DIR measure [--display NAME ...]
                                              line-to-frame times and wake-ups, no cases

Results, screens and serial logs go under --out (build/console-test)."""

import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402
import guest  # noqa: E402
import machine  # noqa: E402


def shell(base, disk, display, out_dir):
    """A guest for a person: the serial line on this terminal (Ctrl-A X
    quits), QMP on a socket for screendump/send-key."""
    qmp = os.path.join(out_dir, "qmp.sock")
    command = ["qemu-system-x86_64", *machine.ACCEL, "-m", "1024", "-display", "none",
               *machine.DISPLAYS[display], "-nic", "none", "-no-reboot",
               "-kernel", base.kernel, "-initrd", base.initrd, "-append", machine.KERNEL_LINE,
               "-drive", f"file={base.disk},format=raw,if=virtio,snapshot=on",
               "-drive", f"file={disk},format=raw,if=virtio,snapshot=on",
               "-serial", "mon:stdio", "-qmp", f"unix:{qmp},server=on,wait=off"]
    print(f"console-test: QMP on {qmp}; in the guest: {cases.INSTALL}", flush=True)
    return subprocess.call(command)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--deb", required=True)
    parser.add_argument("--frames", help="the folder of frame-1.png .. frame-7.png")
    parser.add_argument("--show", help="the layer's test program (display_show), for the "
                        "palette case; without it that case is left out")
    parser.add_argument("--out", default="build/console-test")
    parser.add_argument("--cache", default="build/console-test/cache")
    parser.add_argument("--display", action="append", choices=sorted(machine.DISPLAYS))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                        help="guests run at once (each takes one core)")
    parser.add_argument("--with", dest="extra", action="append", default=[], metavar="PACKAGE",
                        help="a Debian package to install in the guest beside morph")
    parser.add_argument("--case", dest="cases", action="append", default=[], metavar="TEXT",
                        help="only the cases whose name contains TEXT (again for more)")
    parser.add_argument("what", nargs="?", choices=["shell", "measure"])
    args = parser.parse_args()

    # Ended by a signal, the guests are stopped on the way out all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    started = time.monotonic()
    base = guest.base(args.cache)
    os.makedirs(args.out, exist_ok=True)
    try:
        disk = guest.package_disk(base, args.deb, args.out, args.extra, args.show)
    except RuntimeError as error:
        # The mirror moves on: a kept system whose package versions are gone
        # from it cannot fetch dependencies. Made again once.
        print(f"console-test: {error}; making the guest system again", flush=True)
        shutil.rmtree(base.directory)
        base = guest.base(args.cache)
        disk = guest.package_disk(base, args.deb, args.out, args.extra, args.show)

    displays = args.display or ["virtio", "virtio-1080", "std", "cirrus"]
    if args.what == "shell":
        return shell(base, disk, displays[0], args.out)
    if not args.frames:
        parser.error("--frames is needed to run the cases")

    frames = cases.load_frames(args.frames)
    if args.what == "measure":
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            runs = {d: pool.submit(cases.measure, base, disk, d, frames,
                                   os.path.join(args.out, d)) for d in displays}
            for display, run in runs.items():
                for what, figure in run.result():
                    print(f"  {display:12} {what:48} {figure}", flush=True)
        return 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = {d: pool.submit(cases.battery, base, disk, d, frames,
                               os.path.join(args.out, d), args.cases, bool(args.show))
                for d in displays}
        results = {d: f.result() for d, f in runs.items()}

    passed = failed = 0
    print("\nconsole-test: results", flush=True)
    for display, outcome in results.items():
        for name, error, seconds, note in outcome:
            mark = "ok  " if error is None else "FAIL"
            print(f"  {mark} {display:12} {name:36} {seconds:6.1f} s"
                  + (f"  ({note})" if note else "")
                  + ("" if error is None else f"\n         {error}"))
            if error is None:
                passed += 1
            else:
                failed += 1
    if failed:
        print(f"console-test: screens and serial logs are in {args.out}/<display>/")
    print(f"console-test: {time.monotonic() - started:.0f} s in all")
    print(f"console: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
