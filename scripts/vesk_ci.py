#!/usr/bin/env python3
"""`.ci/run`: every build and suite of the project, as stages run side by side.

The host's packages first (so that no two stages run apt at once), then:

    normal build ──> normal suites
        └──> sanitizer build ──> sanitizer suites
                 └──> thread build ──> thread suites
                          └──> fuzz build ──> fuzzing
    package test, Debian 12 ─────────────────────────┐ (its packages)
    package test, Debian 13 ── ... waits for them ───┴──> the exchange and the fleet
    Debian 13 root ──> Debian 13 normal build and its display suites

On each release every suite runs once: the headless ones in the package test's build
(VESK_TESTS=HEADLESS, as a site's build runs them), the others in the normal build (Debian 12's
on the host, Debian 13's in its root; VESK_TESTS=DISPLAY).

The run is bound by the processors, which do less with each second the more programs share
them: the host's builds and the Debian 13 build start no compiler run while the load average is
past one and a half times the processors (the Makefile's LOAD), and the package tests build with
three quarters of the jobs. The host's builds follow one another at a lower priority (nice 10)
than the package tests, whose chain is the longest. Each stage runs in a session of its own;
where the kernel shares the processors among sessions (autogroup, as Debian's kernels do), each stage (and
each of the package tests' builds, in sessions of their own) gets a session's share and the
priority orders processes only within their session. Each stage's output goes to build/ci/STAGE.log;
each prints its start, its end, its wall time and the processor time all its processes used
(counted by a control group of its own, sandboxes included).
The first failure stops the other stages (SIGTERM, then SIGKILL after 120 s), unless
--keep-going; the summary names the failed stages and shows the end of their logs. The Debian 13
root is made in a throwaway folder under /var/tmp, removed at the end. Runs as root (mmdebstrap,
bubblewrap), from any folder.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOGS = os.path.join(ROOT, "build", "ci")
GRACE = 120  # seconds a stopped stage is given to clean up (its roots, its daemons)
HOST_NICE = 10


class Accounts:
    """Processor time by stage, from a control group of each stage's own, which also counts what
    runs in the sandboxes' PID namespaces; where no control group can be made, from the stage's
    waited children alone (Stage.cpu then leaves out what a sandbox's init reaped)."""

    def __init__(self):
        self.base = None
        for folder, usage in (("/sys/fs/cgroup", "cpu.stat"), ("/sys/fs/cgroup/cpuacct",
                                                                "cpuacct.usage")):
            if not os.path.exists(os.path.join(folder, usage)):
                continue
            try:
                self.base = tempfile.mkdtemp(prefix="vesk-ci-", dir=folder)
                self.usage = usage
                return
            except OSError:
                pass

    def add(self, name):
        """The folder of a control group for the stage name, or None."""
        if self.base is None:
            return None
        folder = os.path.join(self.base, name.replace(" ", "-"))
        try:
            os.mkdir(folder)
        except OSError:
            return None
        return folder

    def seconds(self, folder):
        try:
            with open(os.path.join(folder, self.usage)) as f:
                text = f.read()
        except OSError:
            return None
        if self.usage == "cpu.stat":
            for line in text.splitlines():
                key, _, value = line.partition(" ")
                if key == "usage_usec":
                    return int(value) / 1e6
            return None
        return int(text) / 1e9

    def close(self):
        if self.base is None:
            return
        for name in os.listdir(self.base):
            path = os.path.join(self.base, name)
            if os.path.isdir(path):
                try:
                    os.rmdir(path)
                except OSError:  # a process a stage left still runs in it
                    pass
        try:
            os.rmdir(self.base)
        except OSError:
            pass


class Stage:
    def __init__(self, name, args, after=(), nice=0):
        self.name = name
        self.args = args
        self.after = list(after)
        self.nice = nice
        self.log = os.path.join(LOGS, name.replace(" ", "-") + ".log")
        self.proc = None
        self.started = None
        self.seconds = None
        self.cpu = None
        self.group = None  # its control group's folder
        self.status = None  # None: not ended; 0: passed
        self.stopped = False

    def ready(self, stages):
        return all(stages[a].status == 0 for a in self.after)


def clock(began):
    seconds = int(time.monotonic() - began)
    return "%02d:%02d" % (seconds // 60, seconds % 60)


def say(began, text):
    print("[ci %s] %s" % (clock(began), text), flush=True)


def stages(jobs, debian13root, fuzzseconds):
    # The host's builds and the Debian 13 build start no compiler run while the load average is
    # past one and a half times the processors: they take what the package tests leave.
    load = jobs * 3 // 2
    make = ["make", "-C", ROOT, "JOBS=%d" % jobs, "LOAD=%d" % load]
    host = ["nice", "-n", str(HOST_NICE)]
    # The package tests' builds: 4 jobs for the README's, 2 for the others.
    package = max(1, jobs * 3 // 4)
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    return [
        Stage("host packages", [os.path.join(ROOT, "scripts", "install-deps.sh"),
                                "--package-test"]),
        Stage("normal build", host + make + ["build", "TESTS=DISPLAY"], ["host packages"]),
        Stage("normal suites", make + ["test-normal", "TESTS=DISPLAY"], ["normal build"]),
        Stage("sanitizer build", host + make + ["build-asan"], ["normal build"]),
        Stage("sanitizer suites", make + ["test-asan"], ["sanitizer build"]),
        Stage("thread build", host + make + ["build-tsan"], ["sanitizer build"]),
        Stage("thread suites", make + ["test-tsan"], ["thread build"]),
        Stage("fuzz build", host + make + ["build-fuzz"], ["thread build"]),
        Stage("fuzzing", make + ["fuzz", "FUZZ_SECONDS=%d" % fuzzseconds], ["fuzz build"]),
        Stage("package test Debian 12", [os.path.join(ROOT, "scripts", "package-test.sh"),
                                         "--jobs", str(package)], ["host packages"]),
        # Its exchange and fleet wait for the Debian 12 packages (at most 90 minutes).
        Stage("package test Debian 13", [os.path.join(ROOT, "scripts", "package-test.sh"),
                                         "--release", "13", "--jobs", str(package),
                                         "--wait-debian12", "5400"], ["host packages"]),
        Stage("Debian 13 root", [python, os.path.join(ROOT, "scripts", "vesk_debian13.py"),
                                 "--keep-root", debian13root, "--root-only"], ["host packages"]),
        Stage("Debian 13 suites", [python, os.path.join(ROOT, "scripts", "vesk_debian13.py"),
                                   "--root", debian13root, "--no-package", "--display-suites",
                                   "--jobs", str(jobs), "--load", str(load)], ["Debian 13 root"]),
    ]


def start(stage, began, accounts):
    stage.group = accounts.add(stage.name)
    procs = os.path.join(stage.group, "cgroup.procs") if stage.group else None

    def enter():
        if procs:
            with open(procs, "w") as f:
                f.write("0")

    with open(stage.log, "wb") as out:
        out.write(("$ %s\n" % " ".join(stage.args)).encode())
        out.flush()
        stage.proc = subprocess.Popen(stage.args, cwd=ROOT, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT,
                                      start_new_session=True, preexec_fn=enter)
    stage.started = time.monotonic()
    say(began, "%s: started (log: %s)" % (stage.name, os.path.relpath(stage.log, ROOT)))


def stop(stage, began):
    if stage.proc is None or stage.status is not None:
        return
    stage.stopped = True
    say(began, "%s: stopped" % stage.name)
    try:
        os.killpg(stage.proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def tail(path, lines=40):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError as why:
        return "(no log: %s)\n" % why


def run(all_stages, keepgoing, began, accounts):
    stages = {s.name: s for s in all_stages}
    running = {}  # pid -> stage
    failed = False
    stopping_since = None
    while True:
        if not failed or keepgoing:
            for stage in all_stages:
                if stage.proc is None and stage.status is None and stage.ready(stages):
                    start(stage, began, accounts)
                    running[stage.proc.pid] = stage
        if not running:
            return failed
        pid, status, usage = os.wait4(-1, os.WNOHANG)
        if pid == 0:
            if stopping_since is not None and time.monotonic() - stopping_since > GRACE:
                for other in running.values():
                    try:
                        os.killpg(other.proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            time.sleep(1)
            continue
        stage = running.pop(pid, None)
        if stage is None:
            continue
        stage.status = stage.proc.returncode = os.waitstatus_to_exitcode(status)
        stage.seconds = time.monotonic() - stage.started
        stage.cpu = usage.ru_utime + usage.ru_stime
        if stage.group:
            stage.cpu = accounts.seconds(stage.group) or stage.cpu
        verdict = "passed" if stage.status == 0 else (
            "stopped" if stage.stopped else "FAILED (status %d)" % stage.status)
        say(began, "%s: %s in %.0f s (%.1f min), processor %.0f s"
            % (stage.name, verdict, stage.seconds, stage.seconds / 60, stage.cpu))
        if stage.status != 0 and not stage.stopped and not failed:
            failed = True
            if not keepgoing:
                for other in running.values():
                    stop(other, began)
                stopping_since = time.monotonic()


def summary(all_stages, began):
    say(began, "summary")
    for stage in all_stages:
        if stage.status is None and stage.proc is None:
            state, seconds, cpu = "not run", "", ""
        else:
            state = {0: "passed"}.get(stage.status,
                                      "stopped" if stage.stopped else "FAILED")
            seconds = "%7.0f s" % stage.seconds
            cpu = "processor %6.0f s" % stage.cpu
        print("   %-26s %-8s %9s  %s" % (stage.name, state, seconds, cpu))
    print("   %-26s %-8s %7.0f s (%.1f min)" % ("whole run", "", time.monotonic() - began,
                                                (time.monotonic() - began) / 60), flush=True)
    for stage in all_stages:
        if stage.status not in (None, 0) and not stage.stopped:
            print("\n== %s failed; the end of %s:\n%s" % (stage.name, stage.log, tail(stage.log)),
                  flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="the compiler runs of each build, and ctest's")
    parser.add_argument("--keep-going", action="store_true",
                        help="a failure stops no other stage")
    parser.add_argument("--fuzz-seconds", type=int, default=30)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("ci: run as root (the package tests and the Debian 13 root need it)",
              file=sys.stderr)
        return 1
    began = time.monotonic()
    os.makedirs(LOGS, exist_ok=True)
    # Packages a stopped earlier run left: the Debian 13 package test must wait for this run's.
    for stale in glob.glob(os.path.join(ROOT, "build-package-test", "vesk_*.deb*")):
        os.remove(stale)
    folder = tempfile.mkdtemp(prefix="vesk-ci-debian13-", dir="/var/tmp")
    all_stages = stages(args.jobs, os.path.join(folder, "root"), args.fuzz_seconds)

    def interrupted(number, _frame):
        raise KeyboardInterrupt("signal %d" % number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    failed = True
    accounts = Accounts()
    try:
        failed = run(all_stages, args.keep_going, began, accounts)
    except KeyboardInterrupt:
        say(began, "interrupted: the stages are stopped")
        for stage in all_stages:
            stop(stage, began)
        for stage in all_stages:
            if stage.proc is not None and stage.status is None:
                try:
                    stage.status = stage.proc.wait(GRACE)
                except subprocess.TimeoutExpired:
                    os.killpg(stage.proc.pid, signal.SIGKILL)
                    stage.status = stage.proc.wait()
                stage.seconds = time.monotonic() - stage.started
                stage.cpu = 0.0  # not measured
    finally:
        accounts.close()
        shutil.rmtree(folder, ignore_errors=True)
        if os.path.lexists(folder):
            print("ci: %s could not be removed" % folder, file=sys.stderr)
    summary(all_stages, began)
    ok = not failed and all(s.status == 0 for s in all_stages)
    say(began, "PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
