#!/usr/bin/env python3
"""`make test-debian13`: the project built and tested on Debian 13, whatever release the host runs.

1. mmdebstrap makes a Debian 13 (trixie) build root (the buildd variant: build-essential and apt)
   from the mirrors the host's apt uses, in a throwaway folder or the one given; its
   /etc/os-release must say 13. The sources git lists are copied to /src in it, and the project's
   own scripts/install-deps.sh runs there, so that its package list is tried on Debian 13.
2. In the root (the build in /build), through bubblewrap as root (the root as "/", /proc, a fresh /dev, /sys read-only,
   a private /tmp, its own process and network namespaces): `make test-normal`, the normal build
   and all its suites, the Qt layer's, the windows' and the end-to-end test's with the Xvfb and
   D-Bus they start themselves; with --display-suites (CI, beside the package test, whose build
   runs the headless suites on Debian 13), those the package's build leaves out alone.
3. scripts/vesk_package_test.py --release 13: the package built by the README's steps on a fresh
   Debian 13 build machine of its own (the essential set, apt and build-essential, then the
   Build-Depends), installed and played on a bare Debian 13 root, the programs' outputs exchanged
   with Debian 12's.
4. The root is removed, also on Ctrl-C, unless --keep-root names it.

Logs go to build/debian13/logs/. Runs as root (mmdebstrap, bubblewrap; scripts/debian13.sh uses
sudo).
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vesk_package_test import (ARCHIVE, PATH_IN_ROOT, ROOT, SECURITY, SOURCES, Failed,  # noqa: E402
                               Interrupted, copysources, mirrors, removetree, say, sayfailed)

SUITE = "trixie"
LOGS = os.path.join(ROOT, "build", "debian13", "logs")


def log(name, fresh=False):
    path = os.path.join(LOGS, name)
    if fresh and os.path.exists(path):
        os.remove(path)
    return path


def stopgroup(proc):
    """Every process of proc's group ended: SIGTERM, SIGKILL to what is left after 30 s."""
    for number, seconds in ((signal.SIGTERM, 30), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, number)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            proc.poll()  # the leader reaped, else the group lasts as long as it
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.2)


def run(args, logpath, what, env=None):
    """args in a process group of their own, their output appended to logpath; Failed when they
    fail. Interrupted, the whole group is ended (mmdebstrap's dpkg and apt with it) before the
    root is removed."""
    with open(logpath, "ab") as out:
        out.write(("$ %s\n" % " ".join(args)).encode())
        out.flush()
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                                start_new_session=True)
    try:
        status = proc.wait()
    except BaseException:
        stopgroup(proc)
        proc.wait()
        raise
    if status != 0:
        raise Failed("%s (status %d)" % (what, status), logpath)


def release(root):
    try:
        with open(os.path.join(root, "etc", "os-release"), encoding="utf-8") as f:
            return dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', f.read(), re.M))
    except OSError:
        return {}


def inroot(root, args, logname, what, network=True):
    """args run as root inside the root through bubblewrap, all capabilities kept."""
    # /dev/shm writable by all, as on a machine: squid's workers, dropped to the user "proxy",
    # make their shared memory there.
    run(["bwrap", "--bind", root, "/", "--proc", "/proc", "--dev", "/dev",
         "--perms", "1777", "--tmpfs", "/dev/shm",
         "--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", "/tmp",
         "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf", "--unshare-pid"]
        + ([] if network else ["--unshare-net"])
        + ["--die-with-parent", "--cap-add", "ALL", "--"] + args, log(logname),
        what, env={"PATH": PATH_IN_ROOT, "HOME": "/root", "LANG": "C.UTF-8",
                   "DEBIAN_FRONTEND": "noninteractive"})


class Debian13:
    def __init__(self, rootdir, keep, jobs, display=False, load=None):
        self.rootdir = rootdir
        self.keep = keep
        self.jobs = jobs
        self.load = load  # the Makefile's LOAD, or None
        self.display = display  # only the suites a package's build leaves out
        self.made = None  # what to remove at the end
        self.bootstrapped = False  # the root made by this run
        self.times = []
        self.began = time.monotonic()

    def timed(self, stage, started):
        self.times.append((stage, time.monotonic() - started))

    def makeroot(self):
        if self.rootdir is None:
            self.made = tempfile.mkdtemp(prefix="vesk-debian13-")
            self.rootdir = os.path.join(self.made, "root")
        else:
            # Never a folder that is not a Debian 13 root: it would be removed at the end.
            reuse = release(self.rootdir).get("VERSION_ID") == "13"
            if not reuse and os.path.lexists(self.rootdir):
                raise Failed("%s exists and holds no Debian 13 root" % self.rootdir)
            if not self.keep:
                self.made = self.rootdir
            if reuse:
                say("using the Debian 13 root already in %s" % self.rootdir)
                return
        sources = next((s for s in SOURCES if os.path.exists(s)), None)
        archive, security = mirrors(sources) if sources else (ARCHIVE, SECURITY)
        say("making a Debian 13 build root in %s from %s (log: %s)"
            % (self.rootdir, archive, log("mmdebstrap.log", fresh=True)))
        started = time.monotonic()
        run(["mmdebstrap", "--variant=buildd", "--mode=root", "--format=directory",
             "--skip=cleanup/apt/lists", "--dpkgopt=force-unsafe-io", SUITE, self.rootdir,
             "deb %s %s main" % (archive, SUITE), "deb %s %s-updates main" % (archive, SUITE),
             "deb %s %s-security main" % (security, SUITE)], log("mmdebstrap.log"),
            "mmdebstrap")
        self.timed("the root made (mmdebstrap)", started)
        self.bootstrapped = True
        found = release(self.rootdir)
        if found.get("ID") != "debian" or found.get("VERSION_ID") != "13":
            raise Failed("the root is not Debian 13: its os-release says ID=%s VERSION_ID=%s"
                         % (found.get("ID"), found.get("VERSION_ID")), log("mmdebstrap.log"))
        say("the root is %s" % found.get("PRETTY_NAME"))

    def sources(self):
        """The sources at /src in the root, afresh (the build at /build stays, for a kept root);
        install-deps.sh run there."""
        started = time.monotonic()
        src = os.path.join(self.rootdir, "src")
        removetree(src)
        copysources(src)
        # A root made by an earlier run keeps that run's log: what install-deps.sh installed.
        say("scripts/install-deps.sh in the root (log: %s)"
            % log("install-deps.log", fresh=self.bootstrapped))
        inroot(self.rootdir, ["/src/scripts/install-deps.sh"], "install-deps.log",
               "scripts/install-deps.sh in the root")
        self.timed("the sources copied, install-deps.sh", started)

    def suites(self):
        started = time.monotonic()
        say("make test-normal in the root%s (log: %s)"
            % (", the display suites alone" if self.display else "",
               log("test-normal.log", fresh=True)))
        try:
            # Which suites, said each time: a kept root's build keeps what it was configured with.
            inroot(self.rootdir, ["make", "-C", "/src", "test-normal", "BUILD=/build",
                                  "TESTS=%s" % ("DISPLAY" if self.display else "ON"),
                                  "JOBS=%d" % self.jobs]
                   + (["LOAD=%d" % self.load] if self.load else []),
                   "test-normal.log", "make test-normal in the root", network=False)
        finally:
            self.timed("the normal build and its suites", started)
            with open(log("test-normal.log"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if re.match(r"\d+% tests passed|faults\.\w+: ", line):
                        say("ctest on Debian 13: " + line.strip())

    def package(self):
        script = os.path.join(ROOT, "scripts", "vesk_package_test.py")
        started = time.monotonic()
        say("the package test on Debian 13 (scripts/vesk_package_test.py --release 13)")
        done = subprocess.run([sys.executable, script, "--release", "13", "--jobs", str(self.jobs)],
                              stdin=subprocess.DEVNULL)
        self.timed("the package test on Debian 13", started)
        if done.returncode != 0:
            raise Failed("the package test on Debian 13 (status %d)" % done.returncode)

    def close(self):
        if self.made is not None:
            started = time.monotonic()
            removetree(self.made)
            self.timed("clean-up", started)
            if os.path.lexists(self.made):
                raise Failed("%s could not be removed" % self.made)
        elif self.rootdir is not None and os.path.lexists(self.rootdir):
            say("the root stays in %s" % self.rootdir)

    def summary(self):
        say("summary")
        for stage, seconds in self.times:
            print("   %-44s %6.1f s" % (stage, seconds))
        print("   %-44s %6.1f s" % ("whole run", time.monotonic() - self.began), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--root", help="the root's folder, removed at the end: a Debian 13 root "
                       "already there is used, else one is made there")
    where.add_argument("--keep-root", help="as --root, but the root is kept")
    parser.add_argument("--root-only", action="store_true",
                        help="stop once the root is made and install-deps.sh has run in it")
    parser.add_argument("--no-package", action="store_true",
                        help="no package test: the root and the normal suites alone")
    parser.add_argument("--display-suites", action="store_true",
                        help="with --no-package: only the suites the package's build leaves out "
                        "(VESK_TESTS=DISPLAY), for a run beside a package test, whose build runs "
                        "the others on Debian 13")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--load", type=int,
                        help="the normal build starts no compiler run while the load average "
                        "is LOAD or more (the Makefile's LOAD)")
    args = parser.parse_args()
    if args.display_suites and not args.no_package:
        parser.error("--display-suites: with --no-package, else the headless suites run in no "
                     "build")
    if args.root_only and not args.keep_root:
        parser.error("--root-only: with --keep-root, else the root made is removed at once")
    if os.geteuid() != 0:
        print("debian13: run as root (scripts/debian13.sh uses sudo)", file=sys.stderr)
        return 1
    rootdir = args.keep_root or args.root
    test = Debian13(os.path.abspath(rootdir) if rootdir else None, bool(args.keep_root),
                    args.jobs, args.display_suites, args.load)
    os.makedirs(LOGS, exist_ok=True)

    def interrupted(number, _frame):
        raise Interrupted("interrupted by signal %d" % number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    status = 0
    try:
        try:
            test.makeroot()
            test.sources()
            if not args.root_only:
                test.suites()
                if not args.no_package:
                    test.package()
        finally:
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            test.close()
    except (Failed, OSError, subprocess.SubprocessError) as why:
        sayfailed(why)
        status = 1
    except (Interrupted, KeyboardInterrupt) as why:
        print("== STOPPED: %s" % (why or "interrupted"), file=sys.stderr, flush=True)
        status = 1
    test.summary()
    say("PASSED" if status == 0 else "FAILED")
    return status


if __name__ == "__main__":
    sys.exit(main())
