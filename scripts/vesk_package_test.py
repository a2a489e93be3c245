#!/usr/bin/env python3
"""`make package-test`: the README's Installing run as written on fresh Debian 12 machines, the
package it builds installed on a throwaway Debian 12 and used there as the demonstration uses the
program, then upgraded and purged; with --release 13, the same for Debian 13.

1. mmdebstrap makes the machines at once, each a root in the throwaway folder from the mirrors the
   host uses, whatever release the host runs: the build machine (the essential set, apt and
   build-essential alone), the workstation where the client is played (minbase), and on Debian
   12 the repository machine and the README's workstation (minbase). Each root's os-release must
   name its release. The stand-in service starts on the host, its discovery endpoints on free
   ports. The machines clone the project's branch as published: its history (HEAD's) without a
   tag, the work tree's tracked files committed on top where they differ, the top entry released
   there by scripts/release.sh while it is UNRELEASED, and that release's tag removed.
2. The README's Installing, each command of its sections in order on the machine the section names,
   as root through bubblewrap, with only the documented placeholders substituted (the sources' URL,
   the discovery URLs, the certificate's path, FINGERPRINT, the repository's URL, the packages'
   paths): the repository machine's clone switched to the release's commit (found by its subject,
   checked) and the repository made under umask 077 (its key protected by the passphrase drawn into
   its conf/passphrase; what it serves must be readable by all) and its daily timer's units written
   and enabled (a stand-in systemctl), the build machine's clone switched likewise (checked: no
   tag, the commit the checks of the releases find, not the work on main after it), its
   Build-Depends installed and the +site1 package built with its suites (without a network once the
   Build-Depends are in), its programs checked by hardening-check. On Debian 12 the README's
   publishing line first puts there the package of the release below (below), which the README's
   workstation takes by apt. The certificate file has a private key appended in DER form, which
   must not reach the package. Each step is logged in logs/readme-steps.txt.
3. Beside the README's build, once the Build-Depends are in, on the build machine, one after the
   other, compiling through ccache in one folder (so that the later ones take from the cache what
   their sources share with the first): +site1 again from a clone of the same commit at another
   depth, with DEB_BUILD_OPTIONS=nocheck; on Debian
   12, the release below this one in debian/changelog (the project's own release commit, found
   by its subject) built +site1 by its own tree's package.sh, nocheck; and the site's update: a
   clone made by the README's clone line, its branch site at that release with a commit of the
   site's own, then docs/packaging.md's update line as written, with no git identity but the
   one that line gave the clone, then the README's cmake and make package lines as
   written but for +site2 and another site host, nocheck. The update's branch must be the merge of
   the site's commit and the release's, without main's later work; its commands and statuses go
   to logs/readme-steps.txt. The two +site1 builds must give the same bytes, the README's log must
   show its suites passing and the others none run; the +site1 package's fields, contents, site
   entry (dated as the commit built), lintian's verdict and the binaries' linking and hardening
   are checked. On Debian 12 the update's package is then published by the README's line and
   `apt update && apt upgrade -y` takes the README's workstation from the release below's package
   to it.
4. On Debian 12, the repository 15 days after its last signature (faketime on both machines): the
   workstation's apt refuses it as expired. The timer's ExecStart, as systemd runs the service (its
   environment, from "/", no terminal, no agent running) and under its restrictions (by systemd
   where it runs, else by bubblewrap, setpriv and a seccomp filter, checked first): with the
   passphrase's file moved away it fails, with a line at error level naming the repository, and
   nothing served changes; with it, it signs again and the workstation's apt takes the repository
   (logs/expired.txt).
5. On the played workstation: the package's Depends alone, then the root's file list is taken,
   then `apt-get install --no-install-recommends ./vesk_….deb`, which must add vesk and nothing
   else; the service's CA into the trust store, as a site's administrator puts it there; a normal
   user. Xvfb, a private session bus and an unlocked key chain run on the host, as that user's
   uid. The client starts with the menu entry's Exec command, as that user, inside the root
   through bubblewrap (the root as "/", with /proc, a fresh /dev, /sys, the X socket folder and
   the user's home and runtime folders): the web engine's sandbox stays on, and the environment
   its process really has (/proc/PID/environ) holds no VESK_* variable.
6. The demonstration's steps are played (scripts/vesk_demo.py's Played), with screenshots in
   build/package-test/; the main window's WM_CLASS must be the entry's StartupWMClass.
7. `apt-get install ./vesk_…+site2_….deb` upgrades it: the installed version is the new one,
   every installed file is the new package's (the client differs from the old build's), and
   nothing else appears or stays. Then `apt-get purge vesk`: the root's file list must be the one
   taken before the install, apart from the user, the site's CA, caches, logs and apt's and dpkg's
   records; the user's conversations, key and key chain stay.

With --release 13 the build machine and the played workstation are Debian 13's, and the README's
build machine steps alone are run (hardening-check also leaving aside branch protection, an
AArch64 feature; what the whole check finds is logged). The +site1 package is VERSION+deb13+site1
and its version must sort above Debian 12's; its Depends name Debian 13's libraries
(libmbedcrypto16, libcurl4t64), its Static-Built-Using gcc-14 at the build machine's version, its
programs load libmbedcrypto.so.16; Debian 13's lintian gets no exception. Once the package is
installed, its three programs (run in the root, read-only) and Debian 12's (built on the host from
these sources, or --debian12's .deb or folder, or, with --wait-debian12 SECONDS, those Debian 12's
package test leaves, awaited up to SECONDS; they must load libmbedcrypto.so.7) each write an
AES text, an AES file, a signature block and a sealed key, which the other side and openssl read
(scripts/vesk_exchange.py). Screenshots (vesk-package-13-*.png) and logs go to
build/package-test-13/, so that Debian 12's stay.

The Debian 13 run also tries a site's fleet, with the Debian 12 packages +deb12+site1 and
+deb12+site2 that make package-test left in build-package-test/: a site's key is made with gpg and
its repository with scripts/site-repository.sh, on the host; +deb12+site1 is published by the
README's Debian 12 publishing line; a minimal Debian 12 root, made beside the builds, takes the
repository's key and its one sources entry, then `apt-get install vesk` (+site1) and, once +site2
is published, `apt-get upgrade`; publishing +site1 again is refused. With the played user's home
(conversations, key) and the Debian 13 +site1 published by the README's Debian 13 line, Debian's
sources and the site's are moved to trixie and `apt-get full-upgrade` must end on Debian 13 with
vesk's Debian 13 build, whose three programs load libmbedcrypto.so.16 (ldd in the root);
`apt-get autoremove` must take libmbedcrypto7 away, the user's files must be as they were, and the
client, started from the menu entry as the user, must show its window
(vesk-package-13-upgraded.png) and end with its close.

Any failed step ends the run with status 1 and the end of the logs that tell why (all logs stay
in build/package-test/logs/). Whatever happens, also on Ctrl-C, everything started is stopped and
the throwaway folder, the roots with it, is removed. Runs as root (mmdebstrap, bubblewrap).
"""

import argparse
import base64
import email.utils
import gzip
import hashlib
import os
import pwd
import grp
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "packaging"))

import vesk_demo  # noqa: E402
import vesk_desktop  # noqa: E402
import vesk_exchange  # noqa: E402
import vesk_standalone  # noqa: E402
import releases  # noqa: E402

SOURCES = ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list")
ARCHIVE = "http://deb.debian.org/debian"
SECURITY = "http://deb.debian.org/debian-security"
# The site's values as the README's Installing gives them: its hosts (the second for the +site2
# build), its contact, the package's Maintainer, and its packager, who signs the site's entry.
SITE_HOSTS = ("www.example.org", "www2.example.org")
CONTACT = "Service informatique <informatique@example.org>"
PACKAGER = {"DEBFULLNAME": "Camille Martin", "DEBEMAIL": "c.martin@example.org"}
# Where a workstation reads the site's repository (its public folder, bound there).
REPOSITORY_IN_ROOT = "/srv/vesk-site"
README = os.path.join(ROOT, "README.md")
# The README's Installing: its sections that hold commands, each with the machine it names.
README_MACHINES = {"1. The repository": "repository",
                   "2. The build machines, one per release": "build",
                   "3. Publishing": "repository", "4. The workstations": "workstation"}
# Where the machines find Vesk's sources to clone (the test's repository of the sources tried,
# bound there), and the site's certificate.
UPSTREAM_IN_ROOT = "/srv/vesk.git"
CERT_IN_ROOT = "/srv/site/serveur.vesk.a.118.pem"
# The daily refresh's service, as scripts/site-repository.sh timer writes it on the repository
# machine, and the environment systemd gives such a service (User=root, its journal on standard
# error), with no one logged in.
TIMER_SERVICE = "/etc/systemd/system/vesk-refresh.service"
SERVICE_ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                       "HOME": "/root", "USER": "root", "LOGNAME": "root", "SHELL": "/bin/bash",
                       "JOURNAL_STREAM": "8:4242"}
# The README's publishing line of each release's package.
PUBLISHED = re.compile(r"/path/to/vesk_\S+(\+deb1[23])\+site1_amd64\.deb")
PACKAGING = os.path.join(ROOT, "docs", "packaging.md")
# The site's own commit on its branch, made before the next release is merged.
SITE_FILE = "site/hopital-exemple.txt"
# The work on main after the release, which the update must leave out.
AFTER_RELEASE = "docs/after-the-release.md"
# What may differ in the root between before the install and after the purge: the user made for
# the run, the site's CA, caches, logs, and apt's and dpkg's own records.
ALLOWED_CHANGES = ("etc/passwd", "etc/group", "etc/shadow", "etc/gshadow", "etc/subuid",
                   "etc/subgid", "usr/local/share/ca-certificates/", "etc/ssl/certs/",
                   "var/cache/", "var/log/", "var/lib/apt/", "var/lib/dpkg/")
# Mount points of bubblewrap's runs: not part of the installed system.
NOT_LISTED = ("proc", "sys", "dev", "tmp")
DESKTOP_ENTRY = "/usr/share/applications/fr.vesk.client.desktop"
USER_NAME = "camille"
CA_NAME = "vesk-service-ca.crt"
PATH_IN_ROOT = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NSS_WRAPPER = ("/usr/lib/x86_64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# Every file of a site's package but the icons.
PACKAGE_FILES = (
    "/usr/bin/vesk", "/usr/bin/tolvenaraes", "/usr/bin/tolvenarsign", "/usr/bin/tolvenaraescryptpub",
    "/usr/lib/vesk/vesk", "/usr/lib/vesk/VeskComposants/tolvenaraes",
    "/usr/lib/vesk/VeskComposants/tolvenarsign", "/usr/lib/vesk/VeskComposants/tolvenaraescryptpub",
    "/usr/lib/vesk/VeskComposants/veskimage",
    "/usr/lib/vesk/VeskComposants/serveur.vesk.a.118.pem",
    "/usr/share/applications/fr.vesk.client.desktop",
    "/usr/share/metainfo/fr.vesk.client.metainfo.xml",
    "/usr/share/man/man1/vesk.1.gz", "/usr/share/man/man1/tolvenaraes.1.gz",
    "/usr/share/man/man1/tolvenarsign.1.gz", "/usr/share/man/man1/tolvenaraescryptpub.1.gz",
    "/usr/share/doc/vesk/copyright", "/usr/share/doc/vesk/changelog.Debian.gz",
    "/usr/share/doc/vesk/README.Debian")
# lintian's overrides, which the Debian 12 package alone holds.
OVERRIDES = "/usr/share/lintian/overrides/vesk"


class Release:
    """What differs between the Debian releases the package is built for: the suite, the version's
    suffix, GCC's run-time packages, mbed TLS's package and soname, the libraries' package names
    the Depends must hold."""

    def __init__(self, number, suite, suffix, gcc, mbedcrypto, soname, curl, unchecked):
        self.number = number
        self.suite = suite
        self.suffix = suffix
        self.gcc = gcc
        self.soname = soname
        # What hardening-check leaves aside: control-flow protection, which the start files
        # lack (Debian's own /usr/bin/ls has none either); on Debian 13 also branch protection,
        # an AArch64 feature (BTI, PAC) its hardening-check looks for on every architecture.
        self.unchecked = unchecked
        self.depends = ("libc6", mbedcrypto, "libqt6webenginewidgets6", "libqt6webenginecore6-bin",
                        "libqt6multimedia6", "libsecret-1-0", "libseccomp2", curl, "ca-certificates")


RELEASES = {12: Release(12, "bookworm", "+deb12", "12", "libmbedcrypto7", "libmbedcrypto.so.7",
                        "libcurl4", ["--nocfprotection"]),
            13: Release(13, "trixie", "+deb13", "14", "libmbedcrypto16", "libmbedcrypto.so.16",
                        "libcurl4t64", ["--nocfprotection", "--nobranchprotection"])}


class Chain:
    """Commands run one after the other by a thread of their own, each with its environment and
    its log, each only once the one before it passed; step(i) is waited for as a process is.
    stop() ends the one under way and starts no other."""

    class Step:
        def __init__(self, chain, index):
            self.chain, self.index = chain, index

        def wait(self):
            self.chain.done[self.index].wait()
            return self.chain.statuses[self.index]

    def __init__(self, commands):
        self.statuses = [None] * len(commands)
        self.done = [threading.Event() for _ in commands]
        self.proc = None
        self.stopped = False
        self.lock = threading.Lock()
        threading.Thread(target=self.run, args=(commands,), daemon=True).start()

    def run(self, commands):
        failed = None
        for index, (argv, env, log) in enumerate(commands):
            with open(log, "wb") as out:
                with self.lock:
                    if failed is None and not self.stopped:
                        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                                     stderr=out, env=env)
                if self.proc is None:
                    out.write(("not run: %s\n" % ("stopped" if failed is None else
                                                   "%s failed before it" % failed)).encode())
                    status = 1
                else:
                    status = self.proc.wait()
                    self.proc = None
            if status != 0 and failed is None:
                failed = os.path.basename(log)
            self.statuses[index] = status
            self.done[index].set()

    def step(self, index):
        return Chain.Step(self, index)

    def stop(self):
        with self.lock:
            self.stopped = True
            if self.proc is not None:
                self.proc.terminate()


class Failed(Exception):
    """A failed step: what failed, and the logs whose end may tell why."""

    def __init__(self, text, *logs):
        super().__init__(text)
        self.logs = logs


class Interrupted(Exception):
    pass


def say(text):
    print("== " + text, flush=True)


def sayfailed(why):
    """A failure's line, then the end of each log it names."""
    print("== FAILED: %s" % why, file=sys.stderr, flush=True)
    for path in getattr(why, "logs", ()):
        tail = vesk_standalone.logtail(path, 30)
        if tail:
            print("-- end of %s:\n%s" % (path, tail), file=sys.stderr, flush=True)


# -- small helpers -----------------------------------------------------------------------------

def run(args, log, env=None, what=None, cwd=None):
    """args with their output appended to log; Failed when they fail."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(args)).encode())
        out.flush()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                              cwd=cwd)
    if done.returncode != 0:
        raise Failed("%s (status %d)" % (what or " ".join(args[:3]), done.returncode), log)
    return done


def installed(root):
    """The packages dpkg holds as installed in a root, with their versions."""
    names = {}
    with open(os.path.join(root, "var", "lib", "dpkg", "status"), encoding="utf-8") as f:
        for block in f.read().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", block, re.M))
            if fields.get("Status") == "install ok installed":
                names[fields["Package"]] = fields.get("Version")
    return names


def mirrors(sources):
    """The host's Debian archive and security mirrors, from its apt sources; Debian's own where
    the host names none."""
    archive, security = ARCHIVE, SECURITY
    try:
        with open(sources, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return archive, security
    if sources.endswith(".sources"):
        entries = [(dict(re.findall(r"^([A-Za-z-]+):\s*(.*)$", block, re.M)))
                   for block in re.split(r"\n\s*\n", text)]
        pairs = [(e.get("URIs", "").split()[:1], e.get("Suites", "")) for e in entries]
        pairs = [(uri[0], suites) for uri, suites in pairs if uri]
    else:
        pairs = [(m.group(1), m.group(2)) for m in
                 re.finditer(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+(\S+)", text, re.M)]
    for uri, suites in pairs:
        if any(s.endswith("-security") for s in suites.split()):
            security = uri
        elif "debian" in uri:
            archive = uri
    return archive, security


def copysources(target):
    """The files git tracks, as they are in the work tree, with their times."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached"],
                            capture_output=True, check=True).stdout
    for name in sorted(set(n.decode() for n in listed.split(b"\0") if n)):
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):
            continue
        os.makedirs(os.path.join(target, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, name), follow_symlinks=False)


def roottree(root):
    """Every path in a root, with its kind (d, l or f), but the mount points' contents."""
    found = set()
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            subfolders[:] = [s for s in subfolders if s not in NOT_LISTED]
            rel = ""
        for name in subfolders + files:
            path = os.path.join(rel, name)
            full = os.path.join(root, path)
            kind = "l" if os.path.islink(full) else "d" if os.path.isdir(full) else "f"
            found.add((path, kind))
    return found


def allowed(path):
    return any(path.startswith(a) for a in ALLOWED_CHANGES)


def debfield(deb, name):
    return subprocess.run(["dpkg-deb", "--field", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def debugpackage(deb):
    """vesk-dbgsym_V_A.deb beside vesk_V_A.deb."""
    folder, name = os.path.split(deb)
    return os.path.join(folder, "vesk-dbgsym_" + name[len("vesk_"):])


def extract(deb, target):
    os.makedirs(target, exist_ok=True)
    subprocess.run(["dpkg-deb", "--extract", deb, target], check=True)


def readbytes(path):
    """A file's bytes, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def samefile(first, second):
    data = readbytes(first)
    return data is not None and data == readbytes(second)


def packageversion():
    """The top entry's version of debian/changelog, which the site's revision follows."""
    return subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(ROOT, "debian", "changelog"),
                           "-S", "Version"], capture_output=True, text=True,
                          check=True).stdout.strip()


def readmesteps():
    """The README's Installing: {section: [command, ...]} for each section that holds commands,
    in order, each command as written (its lines ending in a backslash joined to the next).
    Failed when a section with commands names no machine the test knows."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^## Installing\n(.*?)^## ", text, re.M | re.S)
    if not found:
        raise Failed("README.md has no section Installing")
    parts = re.split(r"^### (.+)\n", found.group(1), flags=re.M)
    steps = {}
    for title, body in zip(parts[1::2], parts[2::2]):
        commands = []
        for line in body.split("\n"):
            if not line.startswith("    "):
                continue
            if commands and commands[-1].endswith("\\"):
                commands[-1] += "\n" + line
            else:
                commands.append(line[4:])
        if commands:
            steps[title] = commands
    if list(steps) != list(README_MACHINES):
        raise Failed("the README's Installing has the sections %s holding commands; the package "
                     "test knows the machines of %s" % (list(steps), list(README_MACHINES)))
    return steps


def execargv(entry):
    """The Exec key as an argument list, as a desktop starts it with no file: its quoting undone
    (a shell's double quotes), the field codes for files and URLs dropped."""
    return [arg for arg in shlex.split(entry.get("Exec", ""))
            if arg not in ("%f", "%F", "%u", "%U")]


def mountsunder(path):
    """Mount points at or below path, deepest first."""
    points = []
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        for line in f:
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4])
            if point == path or point.startswith(path + "/"):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def removetree(path):
    """path removed, without ever crossing into what is mounted below it."""
    if not os.path.lexists(path):
        return
    for point in mountsunder(path):
        subprocess.run(["umount", "--lazy", point], stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", "--one-file-system", path])


def rootview(root, mounts, own=("proc", "sys", "dev", "tmp")):
    """bubblewrap's arguments that show root read-only on a "/" of bubblewrap's own: each top
    folder bound at its name (a link made as a link), but those in own, which the caller mounts;
    and the arguments, to put after the caller's mounts, that make read-only what was made
    writable here ("/" last). The caller can then mount anything at each path of mounts, whatever
    its folders above: bubblewrap makes a missing mount point, which it cannot do inside a
    read-only folder, so the deepest folder of root on the way to one that root lacks is shown as
    a tmpfs holding that folder's entries, each bound read-only."""
    levels = set()
    for path in mounts:
        parts = [p for p in path.split("/") if p]
        if not parts or parts[0] in own:
            continue
        folder = ""
        for part in parts:
            inside = root + folder + "/" + part
            if os.path.islink(inside) or not os.path.isdir(inside):
                levels.add(folder)
                break
            folder += "/" + part
    args = []

    def show(folder, bound):
        """folder's entries, or where bound (folder bound already) only the tmpfs ones."""
        for name in sorted(os.listdir(root + (folder or "/"))):
            path = folder + "/" + name
            source = root + path
            if not folder and name in own:
                continue
            if path in levels:
                args.extend(["--tmpfs", path])
                show(path, False)
                continue
            if not bound:
                if any(m == path or m.startswith(path + "/") for m in mounts) and (
                        os.path.islink(source) or not os.path.isdir(source)):
                    continue  # on the way to a mount point: made a folder by bubblewrap
                if os.path.islink(source):
                    args.extend(["--symlink", os.readlink(source), path])
                elif os.path.isdir(source):
                    args.extend(["--ro-bind", source, path])
            if any(level.startswith(path + "/") for level in levels):
                show(path, True)
    show("", False)
    readonly = []
    for path in sorted(levels - {""}) + ["/"]:
        readonly += ["--remount-ro", path]
    return args, readonly


def familyfilter(allowed, out):
    """A seccomp filter in BPF, written to the open file out, as systemd's
    RestrictAddressFamilies=ALLOWED and RestrictNamespaces=yes make theirs: socket() refused
    with EAFNOSUPPORT for a family not allowed, a new namespace refused (setns, unshare or clone
    with a CLONE_NEW* flag: EPERM; clone3, whose flags a filter cannot read: ENOSYS, so that the
    C library falls back to clone). A call of another architecture kills the process (libseccomp's
    default), as SystemCallArchitectures=native does."""
    import errno
    import socket
    import seccomp
    numbers = set()
    for name in allowed:
        if not hasattr(socket, name):
            raise Failed("RestrictAddressFamilies names %s, which the package test does not know"
                         % name)
        numbers.add(int(getattr(socket, name)))
    rules = seccomp.SyscallFilter(seccomp.ALLOW)
    for family in range(64):
        if family not in numbers:
            rules.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                           seccomp.Arg(0, seccomp.EQ, family))
    rules.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.GE, 64))
    rules.add_rule(seccomp.ERRNO(errno.EPERM), "setns")
    # CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID, NEWNET (NEWTIME, which clone()
    # reads as part of the child's signal, by unshare alone).
    for flag in (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                 0x40000000, 0x00000080):
        for name in ("unshare", "clone") if flag != 0x00000080 else ("unshare",):
            rules.add_rule(seccomp.ERRNO(errno.EPERM), name,
                           seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
    rules.add_rule(seccomp.ERRNO(errno.ENOSYS), "clone3")
    rules.export_bpf(out)
    out.flush()
    out.seek(0)


def proctable():
    """pid -> (ppid, uid, argv) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/status" % name) as f:
                status = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        ppid = int(re.search(r"^PPid:\s+(\d+)", status, re.M).group(1))
        uid = int(re.search(r"^Uid:\s+(\d+)", status, re.M).group(1))
        table[int(name)] = (ppid, uid, argv)
    return table


def descendants(table, top):
    found, todo = set(), [top]
    while todo:
        pid = todo.pop()
        for child, (ppid, _, _) in table.items():
            if ppid == pid and child not in found:
                found.add(child)
                todo.append(child)
    return found


# -- the run -----------------------------------------------------------------------------------

class PackageTest:
    def __init__(self, build, shots, jobs, seconds, release=RELEASES[12], peer=None,
                 waitdebian12=None):
        self.release = release
        # The Debian 12 programs the Debian 13 ones exchange with: a .deb, a folder holding
        # the three, or None for a build of the three on the host.
        self.peer = peer
        # Debian 13: how long to wait for the Debian 12 packages a package test running beside
        # leaves (None: they must be there at the start).
        self.waitdebian12 = waitdebian12
        self.build = os.path.abspath(build)
        self.shots = os.path.abspath(shots)
        self.shotname = "vesk-package" + ("" if release.number == 12 else "-%d" % release.number)
        self.logs = os.path.join(self.shots, "logs")
        self.jobs = jobs
        self.seconds = seconds
        self.times = []  # (stage, seconds)
        self.base = None
        # The fresh machines, each a root made by mmdebstrap: name -> (process, folder, log,
        # suite, start); "workstation" is the one where the client is played.
        self.roots = {}
        self.rootdir = None
        self.cwd = {}  # a machine's folder after its last README command
        self.upstream = None  # the repository of the sources tried, which the machines clone
        self.releasecommit = None  # the commit of the release built there
        self.previous = None  # (version, commit) of the release below it
        self.sitecommit = None  # the site's own commit on its branch, before the update
        self.updatesteps = []
        self.cert = None  # the site's certificate file, a key appended
        self.placeholders = {}  # what the README says -> what the run uses
        self.substituted = set()
        self.service = None
        self.desktop = None
        self.client = None
        self.clientlog = None
        self.debs = {}  # "site1", "again", "site2" -> the package's path
        self.fleetdebs = None  # Debian 13: "site1", "site2" -> Debian 12's packages
        self.added = None
        self.before = {}
        self.baseline = None  # the root's file list before the install
        self.user = None
        self.home = None
        self.debbind = []  # the package, bound into the root while apt installs it
        self.began = time.monotonic()
        self.unclean = False
        self.gnupg = None
        self.chain = None  # the test's own package builds (sidebuilds)
        self.timer = None  # the command the daily timer runs on the repository machine
        self.unit = []  # its service's [Service] lines, (key, value) in order

    def log(self, name):
        return os.path.join(self.logs, name)

    def inbuild(self, args):
        """args as they run on the build machine, for the test's own builds and checks: in its
        root through bubblewrap, its folders read-only on a "/" of bubblewrap's own (where the
        mount points are made), the build folder and the throwaway folder read-write at their
        own paths wherever they lie (rootview), /tmp a folder of the throwaway one; without a
        network (loopback alone), as Debian's builders build. As root: the suites' checks of
        permissions expect root's capabilities when they run as root. In a session of its own:
        where the kernel shares the processors among sessions (autogroup), each build gets a
        session's share, not a slice of the package test's."""
        view, readonly = rootview(self.roots["build"][1], [self.build, self.base])
        scratch = os.path.join(self.base, "build-tmp")
        os.makedirs(scratch, exist_ok=True)
        return (["bwrap"] + view
                + ["--proc", "/proc", "--dev", "/dev", "--ro-bind", "/sys", "/sys",
                   "--bind", scratch, "/tmp", "--bind", self.build, self.build,
                   "--bind", self.base, self.base] + readonly
                + ["--unshare-pid", "--unshare-net", "--die-with-parent", "--new-session", "--"]
                + args)

    def buildenvironment(self, **values):
        """The environment of a command run on the build machine: a plain one (nothing of the
        host's paths but the service's cache)."""
        env = {"PATH": PATH_IN_ROOT, "HOME": "/tmp", "LANG": "C.UTF-8",
               "VESK_SERVICE_CACHE": os.environ["VESK_SERVICE_CACHE"]}
        env.update(values)
        return env

    def timed(self, stage, started):
        self.times.append((stage, time.monotonic() - started))

    # -- 1. the service, the machines and the sources -------------------------------------------

    def startservice(self):
        started = time.monotonic()
        os.environ["VESK_SERVICE_CACHE"] = os.path.join(self.build, "service-cache")
        ports = tuple(vesk_standalone.freeports(2))
        self.service = vesk_standalone.StandInService(
            os.path.join(self.base, "service"), log=self.log("service.log"),
            discovery_ports=ports)
        say("stand-in service: discovery on ports %d and %d" % ports)
        self.timed("stand-in service started", started)

    def startroots(self):
        """The fresh machines, made at once: the build machine (the essential set, apt and
        build-essential alone, to which the README's steps add the Build-Depends), the
        workstation where the client is played; on Debian 12 the repository machine and the
        workstation of the README's steps; on Debian 13 the Debian 12 workstation of the
        fleet."""
        machines = [("build", self.release.suite, ["--variant=apt", "--include=build-essential"]),
                    ("workstation", self.release.suite, ["--variant=minbase"])]
        if self.release.number == 12:
            machines += [("repository", "bookworm", ["--variant=minbase"]),
                         ("readme", "bookworm", ["--variant=minbase"])]
        else:
            machines += [("fleet", "bookworm", ["--variant=minbase"])]
        for name, suite, variant in machines:
            folder = os.path.join(self.base, "machine-" + name)
            logname = "mmdebstrap-%s.log" % name
            self.roots[name] = (self.bootstrapper(suite, folder, logname, variant), folder,
                                logname, suite, time.monotonic())
            self.cwd[name] = "/root"
        self.rootdir = self.roots["workstation"][1]
        self.fleetroot = self.roots.get("fleet", (None, None))[1]

    def bootstrapper(self, suite, folder, logname, variant):
        """mmdebstrap making a root of suite in folder, started."""
        sources = next((s for s in SOURCES if os.path.exists(s)), None)
        archive, security = mirrors(sources) if sources else (ARCHIVE, SECURITY)
        # The release tried whatever the host runs: the suites are named here, only the mirrors
        # are the host's.
        lines = ["deb %s %s main" % (archive, suite), "deb %s %s-updates main" % (archive, suite),
                 "deb %s %s-security main" % (security, suite)]
        say("making a Debian %s root (%s) in %s from %s (log: %s)"
            % (suite, " ".join(variant), folder, archive, self.log(logname)))
        with open(self.log(logname), "wb") as log:
            return subprocess.Popen(
                ["mmdebstrap"] + variant + ["--mode=root", "--format=directory",
                 "--skip=cleanup/apt/lists", "--dpkgopt=force-unsafe-io", suite, folder]
                + lines, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def waitroot(self, name):
        """The machine's root, once made: its os-release must name its release."""
        proc, folder, logname, suite, started = self.roots[name]
        if proc.returncode is None:
            proc.wait()
            # mmdebstrap's log was last written as it ended.
            made = os.path.getmtime(self.log(logname)) - (time.time() - time.monotonic())
            self.times.append(("root %s made (mmdebstrap, beside the rest)" % name,
                               made - started))
        if proc.returncode != 0:
            raise Failed("mmdebstrap failed for the %s machine (status %d)"
                         % (name, proc.returncode), self.log(logname))
        release = {}
        try:
            with open(os.path.join(folder, "etc", "os-release"), encoding="utf-8") as f:
                release = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', f.read(), re.M))
        except OSError:
            pass
        wanted = str(RELEASES[12 if suite == "bookworm" else 13].number)
        if release.get("ID") != "debian" or release.get("VERSION_ID") != wanted:
            raise Failed("the %s machine is not Debian %s: its os-release says ID=%s VERSION_ID=%s"
                         % (name, wanted, release.get("ID"), release.get("VERSION_ID")),
                         self.log(logname))
        return folder

    def makeupstream(self):
        """Vesk's sources as a site clones them: the project's branch as published, its history
        and no tag; the work tree's tracked files committed on top where they differ, and the top
        entry released there by scripts/release.sh while it is UNRELEASED (its tag removed). The
        release's commit is found as the checks of the releases find it."""
        folder = os.path.join(self.base, "upstream", "vesk")
        os.makedirs(folder)
        env = dict(os.environ, GIT_AUTHOR_NAME="Vesk", GIT_COMMITTER_NAME="Vesk",
                   GIT_AUTHOR_EMAIL="vesk@example.org", GIT_COMMITTER_EMAIL="vesk@example.org")
        log = self.log("upstream.log")
        for args in (["init", "-q"], ["fetch", "-q", "--no-tags", ROOT, "HEAD"],
                     ["checkout", "-q", "-b", "main", "FETCH_HEAD"]):
            run(["git", "-C", folder, "-c", "init.defaultBranch=main"] + args, log, env=env)
        copysources(folder)
        changed = subprocess.run(["git", "-C", folder, "status", "--porcelain"],
                                 capture_output=True, text=True, check=True).stdout
        if changed:
            for args in (["add", "-A"], ["commit", "-q", "--no-gpg-sign", "-m",
                                         "The work tree's changes"]):
                run(["git", "-C", folder] + args, log, env=env)
        version = packageversion()
        with open(os.path.join(folder, "debian", "changelog"), encoding="utf-8") as f:
            top = releases.vesks(f.read())[0]
        if not top.released:
            run([os.path.join(folder, "scripts", "release.sh"), version], log, env=env,
                what="scripts/release.sh %s in the copy of the sources" % version)
        tags = subprocess.run(["git", "-C", folder, "tag", "--list"], capture_output=True,
                              text=True, check=True).stdout.split()
        if tags:
            run(["git", "-C", folder, "tag", "-d"] + tags, log)
        with open(os.path.join(folder, "debian", "changelog"), encoding="utf-8") as f:
            found = releases.vesks(f.read())
        top = found[0]
        self.releasecommit = releases.releasecommit(folder, top)
        if top.version != version or self.releasecommit is None:
            raise Failed("the sources' top entry is %s, released by %s, not %s"
                         % (top.version, self.releasecommit, version), log)
        # The release below it, as the project's history holds it: where a site stands before
        # this release. Its commit is found by its subject, as a site's update finds one.
        below = next((e for e in found[1:] if e.released), None)
        if below is None:
            raise Failed("debian/changelog holds no release below %s" % version, log)
        self.previous = (below.version, releases.releasecommit(folder, below))
        named = subprocess.run(["git", "-C", folder, "log", "--format=%H", "-E",
                                "--grep=^Vesk %s released$" % re.sub(r"([.+])", r"\\\1", below.version)],
                               capture_output=True, text=True, check=True).stdout.split()
        if named != [self.previous[1]]:
            raise Failed("the release %s: its commit %s, and the commits whose subject names it: "
                         "%s" % (below.version, self.previous[1], named), log)
        # Work on main after the release, which neither the README's steps nor the update take.
        with open(os.path.join(folder, AFTER_RELEASE), "w", encoding="utf-8") as f:
            f.write("Work on main after the release.\n")
        for args in (["add", AFTER_RELEASE], ["commit", "-q", "--no-gpg-sign", "-m",
                                              "Work after the release"]):
            run(["git", "-C", folder] + args, log, env=env)
        self.upstream = folder
        count = subprocess.run(["git", "-C", folder, "rev-list", "--count", "HEAD"],
                               capture_output=True, text=True, check=True).stdout.strip()
        say("Vesk's sources: the project's branch as published (%s commits, %s, no tag), %s "
            "released at %s, one commit after it; the release below, %s, at %s"
            % (count, "the work tree's changes committed on top" if changed
               else "the work tree as committed", version, self.releasecommit[:12],
               self.previous[0], self.previous[1][:12]))

    def sitecert(self):
        """The site's certificate file: the service's, with a private key in DER form appended,
        which the package must leave out."""
        folder = os.path.join(self.base, "site")
        os.makedirs(folder, exist_ok=True)
        cert = os.path.join(folder, "serveur.vesk.a.118.pem")
        with open(self.service.servicecert, "rb") as f:
            wanted = f.read()
        with open(cert, "wb") as f:
            f.write(wanted + self.appendedkey(folder))
        return cert

    @staticmethod
    def appendedkey(folder):
        """A private key in DER form."""
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())

    # -- the README's steps --------------------------------------------------------------------

    def machinebinds(self, name):
        """What the machine is handed: Vesk's sources to clone, the site's certificate, the
        repository's public folder where a workstation's sources entry reads it."""
        binds = ["--ro-bind", self.upstream, UPSTREAM_IN_ROOT]
        if name == "build":
            binds += ["--ro-bind", os.path.dirname(self.cert), os.path.dirname(CERT_IN_ROOT)]
        if name == "readme":
            public = self.roots["repository"][1] + "/srv/vesk-apt/public"
            binds += ["--ro-bind", public, REPOSITORY_IN_ROOT]
        return binds

    def onmachine(self, name, command, log, network=True, env=None, environment=None):
        """A shell command as root on a machine, in the folder its last README command left,
        its output appended to log: its status (the folder it ends in kept). Its environment is
        an administrator's shell's with env added, or environment alone. Nothing it starts
        outlives it (its own process namespace): each command finds no agent running. In a
        session of its own, as the test's own builds (inbuild)."""
        root = self.roots[name][1]
        steps = os.path.join(self.base, "steps")
        os.makedirs(steps, exist_ok=True)
        state = os.path.join(steps, name + ".cwd")
        # The repository machine's administrator works under a closed umask (077): what its
        # steps make must still be served to all.
        script = ('%scd "$1" || exit 1\n%s\nstatus=$?\npwd > "$2"\nexit $status\n'
                  % ("umask 077\n" if name == "repository" else "", command))
        if environment is None:
            environment = {"PATH": PATH_IN_ROOT, "HOME": "/root", "LANG": "C.UTF-8",
                           "DEBIAN_FRONTEND": "noninteractive", "TERM": "dumb"}
            environment.update(env or {})
        args = (["bwrap", "--bind", root, "/", "--proc", "/proc", "--dev", "/dev",
                 "--perms", "1777", "--tmpfs", "/dev/shm",
                 "--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", "/tmp",
                 "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf", "--bind", steps, steps]
                + self.machinebinds(name) + ["--unshare-pid"]
                + ([] if network else ["--unshare-net"])
                + ["--die-with-parent", "--new-session", "--cap-add", "ALL", "--",
                   "/bin/bash", "-c", script, "step", self.cwd[name], state])
        with open(log, "ab") as out:
            out.write(("[%s:%s]$ %s\n" % (name, self.cwd[name], command)).encode())
            out.flush()
            # The administrator answers yes to apt's questions.
            done = subprocess.run(args, input=b"y\n" * 20, stdout=out, stderr=out,
                                  env=environment)
        try:
            with open(state, encoding="utf-8") as f:
                self.cwd[name] = f.read().strip() or self.cwd[name]
        except OSError:
            pass
        return done.returncode

    def readme(self, title, network=lambda command: True, env=None, after=None,
               elsewhere=lambda command: None, substitute=lambda command: command):
        """The commands of the README's section, in order, on the machine it names, each with
        the documented placeholders substituted (and what substitute changes); each logged in
        readme-steps.txt as written and as run. A command for which elsewhere gives a reason is
        not run here, and its line says so."""
        machine = {"workstation": "readme"}.get(README_MACHINES[title], README_MACHINES[title])
        log = self.log("readme-%s.log" % machine)
        for written in readmesteps()[title]:
            if elsewhere(written):
                with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
                    f.write("[%s, %s machine] %s\n    not run here: %s\n"
                            % (title, README_MACHINES[title], written, elsewhere(written)))
                continue
            command = substitute(written)
            for placeholder, value in self.placeholders.items():
                if placeholder in command:
                    command = command.replace(placeholder, value() if callable(value) else value)
                    self.substituted.add(placeholder)
            started = time.monotonic()
            status = self.onmachine(machine, command, log, network=network(written), env=env)
            with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
                f.write("[%s, %s machine] %s\n" % (title, README_MACHINES[title], written))
                if command != written:
                    f.write("    run as: %s\n" % command)
                f.write("    status %d, %.0f s%s\n" % (status, time.monotonic() - started,
                                                       "" if network(written) else
                                                       ", without a network"))
            if status != 0:
                raise Failed("the README's step %r failed on the %s machine (status %d)"
                             % (written, README_MACHINES[title], status), log)
            say("README, %s, %s machine: %s" % (title, README_MACHINES[title],
                                                 written.split("\n")[0]))
            if after:
                after(written)

    def fingerprint(self):
        """The site's key's fingerprint, as gpg lists it on the repository machine."""
        listed = self.roots["repository"][1] + "/root/fingerprint"
        status = self.onmachine("repository", "gpg --batch --with-colons --list-secret-keys "
                                "> /root/fingerprint", self.log("readme-repository.log"))
        with open(listed, encoding="utf-8") as f:
            found = re.search(r"^fpr:+([0-9A-F]{40}):", f.read(), re.M)
        os.remove(listed)
        if status != 0 or not found:
            raise Failed("no key's fingerprint in the repository machine's keyring",
                         self.log("readme-repository.log"))
        return found.group(1)

    def repositorymachine(self):
        """The README's repository, made first, on its own machine: its key protected by the
        passphrase drawn into the repository's conf/passphrase, the daily timer's units
        written. Its ExecStart is what the timer runs."""
        started = time.monotonic()
        root = self.waitroot("repository")
        # systemd does not run in the machine: systemd's mark of a running system and a
        # systemctl that records what it is asked, so that timer enables the timer as it would
        # there (VESK_SYSTEMD_RUNNING=1 says so too).
        asked = "/var/log/vesk-systemctl.log"
        with open(root + "/usr/local/sbin/systemctl", "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\necho "$*" >> %s\n' % asked)
        os.chmod(root + "/usr/local/sbin/systemctl", 0o755)
        os.makedirs(root + "/run/systemd/system", exist_ok=True)
        self.readme("1. The repository", env={"VESK_SYSTEMD_RUNNING": "1"})
        try:
            with open(root + TIMER_SERVICE, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = ""
        section = re.search(r"^\[Service\]\n((?:[^[\n].*\n?|\n)*)", text, re.M)
        self.unit = re.findall(r"^(\w+)=(.*)$", section.group(1) if section else "", re.M)
        service = dict(self.unit)
        if service.get("User") != "root" or not service.get("ExecStart"):
            raise Failed("the README's repository steps wrote no %s running as root: %s"
                         % (TIMER_SERVICE, service), self.log("readme-repository.log"))
        self.timer = service["ExecStart"]
        enabled = readbytes(root + asked) or b""
        if not {b"daemon-reload", b"enable --now vesk-refresh.timer"} <= set(enabled.split(b"\n")):
            raise Failed("the README's timer step did not enable vesk-refresh.timer: systemctl "
                         "was asked %r" % enabled.decode(errors="replace"),
                         self.log("readme-repository.log"))
        clone = root + self.cwd["repository"]
        head = subprocess.run(["git", "-C", clone, "rev-parse", "HEAD"], capture_output=True,
                              text=True).stdout.strip()
        if head != self.releasecommit:
            raise Failed("the README's repository machine's clone is at %s, not at the release's "
                         "commit %s" % (head[:12], self.releasecommit[:12]),
                         self.log("readme-repository.log"))
        say("the repository machine's clone is at the release's commit %s; its timer runs, as "
            "root: %s" % (head[:12], self.timer))
        self.timed("the README's repository made", started)

    def updateline(self):
        """docs/packaging.md's line that takes the latest release onto a site's branch."""
        with open(PACKAGING, encoding="utf-8") as f:
            found = re.findall(r"^    (git fetch origin && git merge .*)$", f.read(), re.M)
        if len(found) != 1:
            raise Failed("docs/packaging.md holds %d lines that merge a new release into the "
                         "site's branch, not one" % len(found))
        return found[0]

    def sitebranch(self, folder):
        """A site's clone as the release below left it, made by the README's build machine's
        clone line (which gives the clone its identity): its branch site at that release's
        commit (the project's own, not one made here), and a commit of the site's own on it."""
        env = dict(os.environ, GIT_AUTHOR_NAME="Camille Martin", GIT_COMMITTER_NAME="Camille Martin",
                   GIT_AUTHOR_EMAIL="c.martin@example.org", GIT_COMMITTER_EMAIL="c.martin@example.org")
        log = self.log("site-branch.log")
        cloning = [c for c in readmesteps()["2. The build machines, one per release"]
                   if c.startswith("git clone ")]
        if len(cloning) != 1 or not cloning[0].endswith(" && cd " + os.path.basename(folder)):
            raise Failed("the README's build machine steps hold %s, not one git clone line "
                         "making %s" % (cloning, os.path.basename(folder)))
        os.makedirs(os.path.dirname(folder))
        clone = cloning[0].replace("https://git.example.org/vesk.git", shlex.quote(self.upstream))
        with open(log, "ab") as out:
            out.write(("$ %s\n" % clone).encode())
            out.flush()
            status = subprocess.run(self.inbuild(["/bin/bash", "-c", "cd %s && %s" % (
                shlex.quote(os.path.dirname(folder)), clone)]), env=self.buildenvironment(),
                stdin=subprocess.DEVNULL, stdout=out, stderr=out).returncode
        if status != 0:
            raise Failed("the README's clone line for the site's branch (status %d)" % status, log)
        run(["git", "-C", folder, "switch", "-q", "-c", "site", self.previous[1]], log)
        os.makedirs(os.path.join(folder, os.path.dirname(SITE_FILE)))
        with open(os.path.join(folder, SITE_FILE), "w", encoding="utf-8") as f:
            f.write("Hopital Exemple: the site's own notes, kept on its branch.\n")
        run(["git", "-C", folder, "add", SITE_FILE], log, env=env)
        run(["git", "-C", folder, "commit", "-q", "--no-gpg-sign", "-m", "The site's notes"], log,
            env=env)
        return subprocess.run(["git", "-C", folder, "rev-parse", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()

    def updatescript(self, folder):
        """The site's update, as the documents give it, in its clone on the build machine: the
        update line as written, then the README's build as written (the site's values
        substituted; +site2 with the other site host, without the suites), each command and its
        status written to the log between @@ lines."""
        commands = readmesteps()["2. The build machines, one per release"]
        build = [c for c in commands if c.startswith("cmake ") or "make package" in c]
        if len(build) != 2:
            raise Failed("the README's build machine steps hold %d cmake and make package lines, "
                         "not one each" % len(build))
        steps = [self.updateline()]
        # The certificate at its path here: the side builds run on the build machine's files
        # from the throwaway folder.
        placeholders = dict(self.placeholders, **{"/path/to/serveur.vesk.a.118.pem": self.cert})
        for written in build:
            command = written
            for placeholder, value in placeholders.items():
                if placeholder in command:
                    command = command.replace(placeholder, value() if callable(value) else value)
            command = command.replace("-DVESK_SITE_HOST=" + SITE_HOSTS[0],
                                      "-DVESK_SITE_HOST=" + SITE_HOSTS[1])
            command = command.replace("-DVESK_SITE_REVISION=1", "-DVESK_SITE_REVISION=2")
            steps.append(command)
        if "-DVESK_SITE_REVISION=2" not in steps[1] or SITE_HOSTS[1] not in steps[1]:
            raise Failed("the README's cmake line no longer sets -DVESK_SITE_HOST=%s and "
                         "-DVESK_SITE_REVISION=1: %s" % (SITE_HOSTS[0], build[0]))
        script = ["cd %s || exit 1" % shlex.quote(folder)]
        for command in steps:
            script += ["printf '@@ %%s\\n' %s" % shlex.quote(re.sub(r"\\\n\s*", "", command)),
                       "{ %s\n}" % command, "status=$?", "printf '@@ status %d\\n' $status",
                       '[ "$status" -eq 0 ] || exit "$status"']
        return "\n".join(script), steps

    def sidebuilds(self):
        """The test's own builds, on the build machine once its Build-Depends are in, beside the
        README's, one after the other: +site1 again from a clone at another depth with nocheck;
        the release below (its own tree's build, nocheck), the package the site had; and the
        site's update, its branch at the release below with a commit of its own, taken to this
        release by docs/packaging.md's line, built by the README's lines as +site2 with the
        other site host, nocheck. Each in the throwaway folder. They compile through ccache
        (installed on the build machine for them), each in the same folder, the update's own
        build folder, with their packages moved out of it once built: the first fills the cache,
        the others take from it what their sources share with it. ccache runs the compiler as
        it was called, so an object it keeps is the one the compiler makes there; the README's
        build, against which the first is compared byte for byte, compiles alone."""
        share = max(1, self.jobs // 8)
        folder = os.path.join(self.base, "sitebranch", "vesk")
        self.sitecommit = self.sitebranch(folder)
        script, self.updatesteps = self.updatescript(folder)
        log = self.log("ccache.log")
        if self.onmachine("build", "apt-get install -y -q --no-install-recommends ccache",
                          log) != 0:
            raise Failed("apt-get could not install ccache on the build machine", log)
        shared = os.path.join(folder, "build")
        cached = dict(JOBS=str(2 * share), DEB_BUILD_OPTIONS="nocheck",
                      CCACHE_DIR=os.path.join(self.base, "ccache"),
                      CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache")
        chain = []
        builds = [("again", SITE_HOSTS[0], 1, os.path.join(self.base, "elsewhere", "deeper", "vesk"),
                   self.releasecommit),
                  ("previous", SITE_HOSTS[0], 1, os.path.join(self.base, "sources", "vesk-previous"),
                   self.previous[1])][:2 if self.release.number == 12 else 1]
        for name, host, revision, source, commit in builds:
            subprocess.run(["git", "clone", "-q", self.upstream, source], check=True,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["git", "-C", source, "switch", "-q", "-c", "site", commit], check=True)
            config = os.path.join(self.base, "config-" + name)
            output = os.path.join(self.base, name)
            made = " ".join(shlex.quote(shared) + "/" + pattern for pattern in (
                "vesk_*.deb", "vesk-dbgsym_*.deb", "vesk_*.buildinfo", "vesk_*.changes",
                "vesk-package.log"))
            steps = [["cmake", "-S", source, "-B", config, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                      "-DVESK_DISCOVERY_URLS=" + self.service.discoveryurls(),
                      "-DVESK_SITE_HOST=" + host, "-DVESK_SERVICE_CERT=" + self.cert,
                      "-DVESK_SITE_CONTACT=" + CONTACT, "-DVESK_SITE_REVISION=%d" % revision],
                     [os.path.join(source, "scripts", "package.sh"), config, shared],
                     ["mkdir", "-p", output]]
            command = " && ".join(" ".join(shlex.quote(a) for a in step) for step in steps)
            command += " && mv %s %s" % (made, shlex.quote(output))
            chain.append((name, ["/bin/sh", "-c", command],
                          self.buildenvironment(**cached, **PACKAGER), output))
        # No identity but the clone's: none in the environment nor in a global or system
        # configuration, and none guessed from the host's name, as on a machine without one.
        # Last: its package stays in its build folder, where the others are made.
        chain.append(("site2", ["/bin/bash", "-c", script],
                      self.buildenvironment(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_COUNT="1",
                                            GIT_CONFIG_KEY_0="user.useConfigOnly",
                                            GIT_CONFIG_VALUE_0="true", **cached, **PACKAGER),
                      shared))
        self.chain = Chain([(self.inbuild(argv), env, self.log("package-%s.log" % name))
                            for name, argv, env, _ in chain])
        say("beside the README's build, one after the other, through ccache: +site1 again "
            "(another folder, nocheck)%s, and the site's update from %s to this release by "
            "docs/packaging.md's line, built by the README's lines as +site2 (another site "
            "host, nocheck)" % (", %s's +site1 (nocheck)" % self.previous[0]
                                if self.release.number == 12 else "", self.previous[0]))
        return {name: (self.chain.step(i), output) for i, (name, _, _, output) in enumerate(chain)}

    def updated(self):
        """The site's update as run: each command and its status into readme-steps.txt; the
        branch merged the release's commit onto the site's own commit, and nothing of main's
        work after the release."""
        with open(self.log("package-site2.log"), encoding="utf-8", errors="replace") as f:
            marks = re.findall(r"^@@ (.*)$", f.read(), re.M)
        folder = os.path.join(self.base, "sitebranch", "vesk")

        def git(*args):
            return subprocess.run(["git", "-C", folder] + list(args), capture_output=True,
                                  text=True).stdout.strip()
        parents = git("rev-list", "--parents", "-n", "1", "HEAD").split()[1:]
        with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
            f.write("[The site's update, build machine] its clone of %s's release at %s, branch "
                    "site with a commit of its own, %s\n" % (self.previous[0],
                                                             self.previous[1][:12],
                                                             self.sitecommit[:12]))
            for line in marks:
                f.write("    %s\n" % line if line.startswith("status ") else
                        "[The site's update, build machine] %s\n" % line)
            f.write("    HEAD %s: the merge of %s, by %s\n" % (
                git("rev-parse", "--short=12", "HEAD"), ", ".join(p[:12] for p in parents),
                git("log", "-1", "--format=%cn <%ce>", "HEAD")))
        # The merge made with the identity the README's clone line gave the clone.
        merged = git("log", "-1", "--format=%an <%ae>, %cn <%ce>", "HEAD")
        given = "%s <%s>" % (git("config", "--local", "user.name"),
                             git("config", "--local", "user.email"))
        wrong = []
        if merged != "%s, %s" % (given, given) or given == " <>":
            wrong.append("the update's merge was made by %s, not by the identity the README's "
                         "clone gave the clone (%s)" % (merged, given))
        if parents != [self.sitecommit, self.releasecommit]:
            wrong.append("the site's branch is %s after the update, not the merge of the site's "
                         "commit %s and the release's %s" % (parents, self.sitecommit[:12],
                                                             self.releasecommit[:12]))
        tracked = git("ls-files").split("\n")
        if SITE_FILE not in tracked or AFTER_RELEASE in tracked:
            wrong.append("after the update the branch %s the site's file and %s main's work after "
                         "the release" % ("holds" if SITE_FILE in tracked else "lacks",
                                          "holds" if AFTER_RELEASE in tracked else "lacks"))
        if wrong:
            raise Failed("; ".join(wrong), self.log("package-site2.log"))
        say("the site's update: %s's branch with its own commit took the release %s by "
            "docs/packaging.md's line, without main's later work" % (self.previous[0],
                                                                    packageversion()))

    def packages(self):
        """The README's build machine steps, the test's other builds beside its make package (two
        on Debian 13, three on Debian 12); the packages and their logs gathered."""
        started = time.monotonic()
        self.waitroot("build")
        self.cert = self.sitecert()
        for old in os.listdir(self.build):
            if old.startswith("vesk") and old.endswith((".deb", ".buildinfo", ".changes")):
                os.remove(os.path.join(self.build, old))
        installing = "install-deps.sh --build-depends"
        commands = readmesteps()["2. The build machines, one per release"]
        first = next((i for i, c in enumerate(commands) if installing in c), None)
        if first is None:
            raise Failed("the README's build machine steps no longer run %s" % installing)
        side = {}

        def after(written):
            if installing in written:
                side.update(self.sidebuilds())
        # The first build, with its suites, gets all the jobs but the two of the chain of the
        # others (6 and 2 of 8); the network only until the Build-Depends are in, as Debian's
        # builders build.
        share = max(1, self.jobs // 8)
        self.readme("2. The build machines, one per release",
                    network=lambda c: commands.index(c) <= first,
                    env=dict(JOBS=str(max(1, self.jobs - 2 * share))), after=after)
        failed = [name for name, (proc, _) in side.items() if proc.wait() != 0]
        clone = self.roots["build"][1] + self.cwd["build"]
        self.builtfrom(clone)
        outputs = {"site1": os.path.join(clone, "build"),
                   **{name: output for name, (_, output) in side.items()}}
        for name, output in outputs.items():
            try:
                shutil.copyfile(os.path.join(output, "vesk-package.log"),
                                self.log("dpkg-buildpackage-%s.log" % name))
            except OSError:
                pass
        if failed:
            raise Failed("scripts/package.sh failed for %s" % ", ".join(failed),
                         *[self.log("package-%s.log" % n) for n in failed])
        self.updated()
        for name, output in outputs.items():
            debs = [n for n in os.listdir(output) if n.startswith("vesk_") and n.endswith(".deb")]
            if len(debs) != 1:
                raise Failed("the %s build made %d packages in %s" % (name, len(debs), output),
                             self.log("package-%s.log" % name))
            self.debs[name] = os.path.join(output, debs[0])
        # The packages left for a look, and for the fleet's run on Debian 13, which may be
        # waiting for them: each appears whole, under its name, or not at all.
        for name in ("site1", "site2"):
            target = os.path.join(self.build, os.path.basename(self.debs[name]))
            shutil.copy2(self.debs[name], target + ".part")
            os.replace(target + ".part", target)
        self.buildtests()
        self.timed("the README's build, the others beside it", started)

    def builtfrom(self, clone):
        """The README's build machine's clone: no tag, and its branch site at the release's
        commit, which the README's step found from the history."""
        def git(*args):
            return subprocess.run(["git", "-C", clone] + list(args), capture_output=True,
                                  text=True).stdout.strip()
        tags, head, branch = git("tag", "--list"), git("rev-parse", "HEAD"), git("branch",
                                                                                 "--show-current")
        said = ("the README's build machine's clone: %s, branch %s at %s, the release %s's commit "
                "%s" % ("tags " + " ".join(tags.split()) if tags else "no tag", branch, head[:12],
                        packageversion(), self.releasecommit[:12]))
        with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
            f.write("    %s\n" % said)
        if tags or branch != "site" or head != self.releasecommit:
            raise Failed(said, self.log("readme-build.log"))
        say(said)

    def publishing(self):
        """The README's publishing, on the repository machine, of the package the site had from
        the release below (its +site1, copied there): the repository as that release left it.
        The Debian 13 package's line is run by the Debian 13 run (its fleet's repository), which
        has that package."""
        started = time.monotonic()
        self.readmepublishing(self.debs["previous"])
        self.timed("the README's publishing", started)

    def readmepublishing(self, deb):
        """The README's publishing line of the build machine's release, for deb copied to the
        repository machine."""
        folder = self.roots["repository"][1] + "/root/packages"
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(deb, folder)
        inroot = "/root/packages/" + os.path.basename(deb)
        self.readme("3. Publishing",
                    elsewhere=lambda c: None if self.release.suffix in c else
                    "make test-debian13 publishes the Debian 13 package so, in its fleet's "
                    "repository",
                    substitute=lambda c: PUBLISHED.sub(inroot, c))

    def servedtoall(self):
        """Every file of the repository's public folder readable by all, every folder open to
        all, though made under umask 077."""
        public = self.roots["repository"][1] + "/srv/vesk-apt/public"
        closed = []
        for path, kind in sorted(roottree(public)):
            mode = os.lstat(os.path.join(public, path)).st_mode
            wanted = 0o555 if kind == "d" else 0o444
            if kind in ("d", "f") and mode & wanted != wanted:
                closed.append("%s %o" % (path, mode & 0o777))
        for folder in ("/srv", "/srv/vesk-apt"):
            mode = os.stat(self.roots["repository"][1] + folder).st_mode
            if mode & 0o011 != 0o011:
                closed.append("%s %o (not passable)" % (folder, mode & 0o777))
        if closed:
            raise Failed("made under umask 077, the repository's public folder holds what not "
                         "all may read: %s" % ", ".join(closed))
        return len(roottree(public))

    def readmeworkstation(self):
        """The README's workstation steps on a fresh Debian 12, with the key and the sources
        entry of the repository's public folder: vesk installed from the site's repository, the
        release below's package that it holds."""
        started = time.monotonic()
        root = self.waitroot("readme")
        public = self.roots["repository"][1] + "/srv/vesk-apt/public"
        for name in ("vesk-site.pgp", "vesk-bookworm.sources"):
            shutil.copy2(os.path.join(public, name), os.path.join(root, "root", name))
        served = self.servedtoall()
        self.readme("4. The workstations")
        version = installed(root).get("vesk")
        if version != debfield(self.debs["previous"], "Version"):
            raise Failed("after the README's steps the workstation has vesk %s, not %s"
                         % (version, debfield(self.debs["previous"], "Version")),
                         self.log("readme-readme.log"))
        say("README: the workstation took vesk %s from the site's repository, whose public "
            "folder, made under umask 077, holds %d paths all may read" % (version, served))
        self.timed("the README's workstation", started)

    def siteupdate(self):
        """The site's update reaches the workstation: the package of the site's updated branch
        published by the README's line, then `apt update && apt upgrade -y` on the README's
        workstation, which had the release below's package: it ends on the new one."""
        started = time.monotonic()
        new = self.debs["site2"]
        self.readmepublishing(new)
        command = "apt update && apt upgrade -y"
        log = self.log("readme-readme.log")
        status = self.onmachine("readme", command, log)
        version = installed(self.roots["readme"][1]).get("vesk")
        with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
            f.write("[The site's update, workstation machine] %s\n    status %d, vesk %s\n"
                    % (command, status, version))
        if status != 0 or version != debfield(new, "Version"):
            raise Failed("%r on the README's workstation: status %d, vesk %s, not %s"
                         % (command, status, version, debfield(new, "Version")), log)
        say("the site's update: the README's workstation went from vesk %s to %s with apt upgrade"
            % (debfield(self.debs["previous"], "Version"), version))
        self.timed("the site's update published and upgraded to", started)

    def lapsed(self):
        """The README's repository not signed again for 15 days: the workstation's apt refuses
        it. The daily timer's command, run as systemd runs it (its environment, from "/", no
        terminal, no agent running, no one logged in), first without the passphrase's file:
        refused at error level, the served files as they were, apt still refusing; then with
        it: signed again, and apt takes it. Both machines' clocks are moved 15 days on by
        faketime, installed on both for this once their README steps are done. apt reads the
        site's sources entry alone (Debian's security suite lapses within a week too)."""
        started = time.monotonic()
        later = "faketime -f +15d "
        update = later + "apt-get update -o Dir::Etc::SourceList=/dev/null"
        passphrase = "/srv/vesk-apt/conf/passphrase"
        timer = "the timer's ExecStart under its unit's restrictions"
        self.restricted()
        public = self.roots["repository"][1] + "/srv/vesk-apt/public"
        steps = [("readme", "apt-get install -y --no-install-recommends faketime", 0),
                 ("repository", "apt-get install -y --no-install-recommends faketime", 0),
                 ("readme", update, 100),
                 ("repository", "mv %s %s.away" % (passphrase, passphrase), 0),
                 ("repository", timer, 1),
                 ("readme", update, 100),
                 ("repository", "mv %s.away %s" % (passphrase, passphrase), 0),
                 ("repository", timer, 0),
                 ("readme", update, 0)]
        said = []
        for number, (machine, command, wanted) in enumerate(steps):
            log = self.log("lapsed-%d.log" % number)
            served = roottree(public), {p: readbytes(os.path.join(public, p))
                                        for p, kind in roottree(public) if kind == "f"}
            if command == timer:
                status = self.underunit(later.split() + shlex.split(self.timer), log)
            else:
                status = self.onmachine(machine, command, log)
            with open(log, encoding="utf-8", errors="replace") as f:
                output = f.read()
            if number >= 2:
                said.append("on the %s machine, status %d:\n%s" % (
                    "workstation" if machine == "readme" else machine, status, output))
            expired = "is expired" in output
            wrong = status != wanted
            if machine == "readme":
                wrong = wrong or expired != (wanted == 100)
            elif command == timer and wanted:
                # Refused loudly, naming the repository, the served files as they were.
                wrong = wrong or "<3>site-repository: /srv/vesk-apt not signed again" not in output
                wrong = wrong or served != (roottree(public), {
                    p: readbytes(os.path.join(public, p)) for p, kind in roottree(public)
                    if kind == "f"})
            if wrong:
                raise Failed("%s on the %s machine: status %d%s" % (
                    command if command == timer else repr(command), machine, status,
                    ", the repository expired" if expired else ""), log)
        with open(self.log("expired.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(said))
        say("the repository 15 days after its last signature: apt refuses it as expired; the "
            "timer's refresh, under its unit's restrictions (%s), without the passphrase's file "
            "is refused at error level, nothing served changed; with it, signed again by an "
            "agent of its own, and apt takes it (%s)" % (self.confiner(), self.log("expired.txt")))
        self.timed("the repository lapsed and refreshed", started)

    # What the bubblewrap run imposes as the refresh service's own lines say; the service must
    # hold each as written here (those it imposes from the unit's values: User, UMask,
    # Environment, ReadWritePaths, InaccessiblePaths, RestrictAddressFamilies).
    IMPOSED = {"NoNewPrivileges": "yes", "PrivateTmp": "yes", "PrivateDevices": "yes",
               "ProtectSystem": "strict", "ProtectKernelTunables": "yes",
               "ProtectControlGroups": "yes", "ProtectHostname": "yes",
               "RestrictNamespaces": "yes", "SystemCallArchitectures": "native",
               "CapabilityBoundingSet": ""}

    @staticmethod
    def confiner():
        return "systemd" if os.path.isdir("/run/systemd/system") else "bubblewrap"

    def underunit(self, argv, log):
        """argv run on the repository machine as the refresh service runs, its output appended
        to log: its status. Where systemd runs on the host, by systemd-run, the machine's root
        as RootDirectory and the service's lines as the unit's properties; else by bubblewrap,
        as closely as it allows: the environment systemd gives such a service and the unit's
        Environment, its UMask, from "/", no terminal, the system read-only but for its
        ReadWritePaths (rootview), a private /tmp and /var/tmp, its InaccessiblePaths mounted
        empty and closed (mode 0), a fresh /dev (with /dev/shm) and its own process and host
        name namespaces, /proc/sys (and the rest ProtectKernelTunables covers) and /sys
        read-only, no capability in any set nor in the
        bounding set (the root's setpriv drops them), no new privileges (bubblewrap's own), and
        a seccomp filter for its address families, namespaces and architecture
        (familyfilter)."""
        root = self.roots["repository"][1]
        service = dict(self.unit)
        differs = ["%s=%s" % (k, v) for k, v in self.IMPOSED.items() if service.get(k) != v]
        if differs or service.get("User") != "root":
            raise Failed("the refresh service %s no longer says %s, which the package test "
                         "imposes" % (TIMER_SERVICE, ", ".join(differs + ["User=root"])))
        environment = dict(SERVICE_ENVIRONMENT)
        for key, value in self.unit:
            if key == "Environment":
                environment.update(dict(v.split("=", 1) for v in shlex.split(value)))
        with open(log, "ab") as out:
            out.write(("[repository, as %s runs, under %s]$ %s\n"
                       % (os.path.basename(TIMER_SERVICE), self.confiner(),
                          " ".join(argv))).encode())
            out.flush()
            if self.confiner() == "systemd":
                args = ["systemd-run", "--quiet", "--wait", "--pipe", "--collect",
                        "--service-type=oneshot", "-p", "RootDirectory=" + root,
                        "-p", "MountAPIVFS=yes", "--setenv=JOURNAL_STREAM=8:4242"]
                for key, value in self.unit:
                    if key not in ("Type", "ExecStart"):
                        args += ["-p", "%s=%s" % (key, value)]
                return subprocess.run(args + ["--"] + argv, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=out).returncode
            writable = [p.lstrip("-") for p in service.get("ReadWritePaths", "").split()]
            writable = [p for p in writable if os.path.isdir(root + p)]
            hidden = [p.lstrip("-") for p in service.get("InaccessiblePaths", "").split()]
            view, readonly = rootview(root, writable + hidden + ["/var/tmp"])
            args = ["bwrap"] + view + [
                "--proc", "/proc", "--dev", "/dev", "--perms", "1777", "--tmpfs", "/dev/shm",
                "--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", "/tmp",
                "--perms", "1777", "--tmpfs", "/var/tmp"]
            # What ProtectKernelTunables makes read-only in /proc (root may write /proc/sys
            # without a capability); the host's, which show the reader's namespaces.
            for name in ("sys", "sysrq-trigger", "irq", "bus", "fs", "acpi", "latency_stats",
                         "timer_stats"):
                args += ["--ro-bind-try", "/proc/" + name, "/proc/" + name]
            for path in writable:
                args += ["--bind", root + path, path]
            for path in hidden:
                args += ["--perms", "0000", "--tmpfs", path]
            with tempfile.TemporaryFile() as rules:
                familyfilter(service.get("RestrictAddressFamilies", "").split(), rules)
                args += readonly + [
                    "--unshare-pid", "--unshare-uts", "--die-with-parent", "--chdir", "/",
                    "--cap-drop", "ALL", "--cap-add", "CAP_SETPCAP",
                    "--seccomp", str(rules.fileno()), "--",
                    "setpriv", "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all",
                    "--"] + argv
                return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      env=environment, pass_fds=(rules.fileno(),),
                                      umask=int(service.get("UMask", "0022"), 8)).returncode

    def restricted(self):
        """The refresh service's restrictions hold where its ExecStart runs: a probe in its
        place finds no capability (permitted, effective, bounding, ambient), the system
        read-only but for the repository and the key ring (/proc/sys too), an empty /tmp, the
        inaccessible paths closed, no socket but AF_UNIX (an AF_INET one refused as an unknown
        family), and no new namespace."""
        service = dict(self.unit)
        writable = [p.lstrip("-") for p in service.get("ReadWritePaths", "").split()]
        hidden = [p.lstrip("-") for p in service.get("InaccessiblePaths", "").split()]
        probe = ['while read -r key value; do',
                 '  case $key in CapPrm:|CapEff:|CapBnd:|CapAmb:) echo "$key $value" ;; esac',
                 'done < /proc/self/status',
                 'say() { if [ "$2" = 0 ]; then echo "$1 yes"; else echo "$1 no"; fi; }',
                 '{ : > /usr/vesk-probe; } 2> /dev/null; say "writes /usr:" $?',
                 '{ : > /etc/vesk-probe; } 2> /dev/null; say "writes /etc:" $?',
                 '[ -z "$(ls -A /tmp)" ] && : > /tmp/vesk-probe; say "an empty /tmp:" $?',
                 'inet=$( (exec 3<> /dev/tcp/127.0.0.1/9) 2>&1 )',
                 'case $inet in *"Address family not supported"*) s=1 ;; *) s=0 ;; esac',
                 'say "an AF_INET socket:" $s',
                 'unshare --user true 2> /dev/null; say "a user namespace:" $?',
                 '{ hostname > /proc/sys/kernel/hostname; } 2> /dev/null',
                 'say "writes /proc/sys:" $?']
        wanted = {"CapPrm:": "0" * 16, "CapEff:": "0" * 16, "CapBnd:": "0" * 16,
                  "CapAmb:": "0" * 16, "writes /usr:": "no", "writes /etc:": "no",
                  "an empty /tmp:": "yes", "an AF_INET socket:": "no",
                  "a user namespace:": "no", "writes /proc/sys:": "no"}
        for path in writable:
            probe.append('{ : > %s && rm %s; } 2> /dev/null; say %s $?'
                         % (shlex.quote(path + "/.vesk-probe"),
                            shlex.quote(path + "/.vesk-probe"), shlex.quote("writes %s:" % path)))
            wanted["writes %s:" % path] = "yes"
        for path in hidden:
            probe.append('ls %s > /dev/null 2>&1; say %s $?'
                         % (shlex.quote(path), shlex.quote("reads %s:" % path)))
            wanted["reads %s:" % path] = "no"
        log = self.log("refresh-restrictions.log")
        status = self.underunit(["/bin/bash", "-c", "\n".join(probe)], log)
        with open(log, encoding="utf-8", errors="replace") as f:
            found = dict(line.rsplit(" ", 1) for line in f.read().splitlines()
                         if line.count(" ") and not line.startswith("["))
        wrong = ["%s %s, not %s" % (k, found.get(k), v) for k, v in wanted.items()
                 if found.get(k) != v]
        if status != 0 or wrong:
            raise Failed("the refresh service's restrictions, as %s imposes them: status %d; %s"
                         % (self.confiner(), status, "; ".join(wrong)), log)
        say("the refresh service's restrictions hold under %s: %s"
            % (self.confiner(), ", ".join("%s %s" % kv for kv in wanted.items())))

    def buildtests(self):
        """The +site1 build ran the headless suites, all passing; the nocheck builds ran none."""
        logs = {name: self.log("dpkg-buildpackage-%s.log" % name) for name in self.debs}
        texts = {}
        for name, path in logs.items():
            with open(path, encoding="utf-8", errors="replace") as f:
                texts[name] = f.read()
        summary = re.findall(r"^100% tests passed, 0 tests failed out of (\d+)$", texts["site1"],
                             re.M)
        if not summary or int(summary[-1]) == 0:
            raise Failed("the +site1 build shows no passing run of its suites", logs["site1"])
        for name in set(texts) - {"site1"}:
            if re.search(r"tests passed|^Test project", texts[name], re.M):
                raise Failed("the %s build, with nocheck, ran tests" % name, logs[name])
        say("the +site1 build ran %s tests of the headless suites, all passing; the nocheck "
            "builds ran none" % summary[-1])

    def reproducible(self):
        """The two +site1 builds, from two folders, are the same bytes."""
        pairs = [(self.debs["site1"], self.debs["again"])]
        pairs.append(tuple(debugpackage(deb) for deb in pairs[0]))
        for first, again in pairs:
            if samefile(first, again):
                continue
            where = []
            trees = [os.path.join(self.base, "differs", k) for k in ("site1", "again")]
            for deb, tree in zip((first, again), trees):
                extract(deb, tree)
            for folder, _, files in os.walk(trees[0]):
                for f in files:
                    path = os.path.join(folder, f)
                    other = os.path.join(trees[1], os.path.relpath(path, trees[0]))
                    if not samefile(path, other):
                        where.append(os.path.relpath(path, trees[0]))
            raise Failed("the same sources built in two folders, with and without their suites, "
                         "give different %s: %s"
                         % (os.path.basename(first),
                            ", ".join(where) or "the same files, other metadata"))
        say("reproducible: the two +site1 builds, one with its suites and one with nocheck, are "
            "byte-identical (vesk and vesk-dbgsym)")

    def checkpackage(self):
        """The +site1 package's name, fields, contents, lintian's verdict and hardening."""
        started = time.monotonic()
        deb = self.debs["site1"]
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        version = "%s%s+site1" % (packageversion(), self.release.suffix)
        wrong = []
        if os.path.basename(deb) != "vesk_%s_%s.deb" % (version, arch):
            wrong.append("the package is %s, not vesk_%s_%s.deb"
                         % (os.path.basename(deb), version, arch))
        for side in ("vesk-dbgsym_%s_%s.deb", "vesk_%s_%s.buildinfo", "vesk_%s_%s.changes"):
            if not os.path.exists(os.path.join(os.path.dirname(deb), side % (version, arch))):
                wrong.append("no %s beside the package" % (side % (version, arch)))
        if debfield(deb, "Version") != version:
            wrong.append("Version: %s" % debfield(deb, "Version"))
        # A machine upgraded from Debian 12 takes this build of the same sources, whatever the
        # site's revision there.
        older = "%s+deb12+site9" % packageversion()
        if self.release.number != 12 and subprocess.run(
                ["dpkg", "--compare-versions", debfield(deb, "Version"), "gt", older]).returncode:
            wrong.append("Version %s does not sort above Debian 12's %s"
                         % (debfield(deb, "Version"), older))
        depends = {d.split()[0] for d in re.split(r",\s*|\s*\|\s*", debfield(deb, "Depends"))}
        for needed in self.release.depends:
            if needed not in depends:
                wrong.append("Depends lacks %s" % needed)
        recommends = debfield(deb, "Recommends")
        plugins = {"libproxy1-plugin-gsettings", "libproxy1-plugin-webkit"}
        found = plugins & set(re.split(r",\s*", recommends))
        if (not recommends.startswith("gnome-keyring | ")
                or found != (plugins if self.release.number == 12 else set())):
            wrong.append("Recommends: %s (libproxy's plug-ins on Debian 12 alone)" % recommends)
        # GCC's run-time libraries linked into the three programs, at the version the package
        # was built with; neither the C library nor mbed TLS, which they load.
        carried = subprocess.run(self.inbuild(
            ["dpkg-query", "--show", "--showformat", "${source:Package} (= ${source:Version})\n",
             "libstdc++-%s-dev" % self.release.gcc, "libgcc-%s-dev" % self.release.gcc]),
            env=self.buildenvironment(), capture_output=True, text=True,
            check=True).stdout.split("\n")
        expected = ", ".join(sorted({c for c in carried if c}))
        if debfield(deb, "Static-Built-Using") != expected:
            wrong.append("Static-Built-Using: %r, not %r"
                         % (debfield(deb, "Static-Built-Using"), expected))
        if debfield(deb, "Maintainer") != CONTACT:
            wrong.append("Maintainer: %r, not the site's contact %r"
                         % (debfield(deb, "Maintainer"), CONTACT))
        homepage = "https://%s/" % SITE_HOSTS[0]
        if debfield(deb, "Homepage") != homepage:
            wrong.append("Homepage: %r, not %r" % (debfield(deb, "Homepage"), homepage))

        listing = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        files = set()
        for line in listing:
            fields = line.split()
            if fields[1] != "root/root":
                wrong.append("not root's: %s" % line)
            if not fields[0].startswith("d"):
                files.add(fields[5].lstrip("."))
        wanted = set(PACKAGE_FILES) | ({OVERRIDES} if self.release.number == 12 else set()) | {
            "/usr/share/icons/hicolor/%dx%d/apps/fr.vesk.client.png" % (n, n) for n in ICON_SIZES}
        for path in sorted(wanted - files):
            wrong.append("the package lacks %s" % path)
        for path in sorted(files - wanted):
            wrong.append("the package has %s, which it should not" % path)
        tree = os.path.join(self.base, "site1-tree")
        extract(deb, tree)
        with open(os.path.join(tree, "usr/share/metainfo/fr.vesk.client.metainfo.xml"),
                  encoding="utf-8") as f:
            if '<url type="homepage">%s</url>' % homepage not in f.read():
                wrong.append("the software centre's record names no homepage %s" % homepage)
        wrong += self.certificate(tree)
        wrong += self.siteentry(tree, version)
        # lintian, on the build machine once its work is done.
        if self.onmachine("build", "apt-get install -y --no-install-recommends lintian",
                          self.log("lintian-install.log")) != 0:
            raise Failed("lintian could not be installed on the build machine",
                         self.log("lintian-install.log"))
        wrong += self.lintian()
        wrong += self.hardening(tree)
        if wrong:
            raise Failed("the +site1 package: " + "; ".join(wrong), self.log("lintian.txt"),
                         self.log("hardening.txt"))
        say("the +site1 package: its name, fields (Static-Built-Using: %s), %d files, lintian "
            "and hardening hold" % (expected, len(files)))
        self.timed("the package checked (fields, lintian, hardening)", started)

    def certificate(self, tree):
        """The service's certificate alone, although the file configured held a key after it."""
        from cryptography import x509
        from cryptography.hazmat.primitives import serialization
        with open(self.service.servicecert, "rb") as f:
            alone = x509.load_pem_x509_certificate(f.read()).public_bytes(
                serialization.Encoding.PEM)
        shipped = readbytes(os.path.join(tree, "usr/lib/vesk/VeskComposants/serveur.vesk.a.118.pem"))
        if shipped == alone:
            return []
        return ["the installed certificate file is %d bytes, not the certificate alone (%d bytes)"
                % (len(shipped or b""), len(alone))]

    def siteentry(self, tree, version):
        """The installed changelog's top entry: the site's, signed by its packager, dated as the
        commit built (its committer date), naming it, the release and the service certificate's
        fingerprint."""
        with gzip.open(os.path.join(tree, "usr/share/doc/vesk/changelog.Debian.gz"), "rt",
                       encoding="utf-8") as f:
            top = f.read().split("\n\n -- ", 1)
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes
        with open(self.service.servicecert, "rb") as f:
            fingerprint = x509.load_pem_x509_certificate(f.read()).fingerprint(hashes.SHA256())
        said = " ".join(top[0].split())
        described, committed = [subprocess.run(["git", "-C", self.upstream] + args,
                                               capture_output=True, text=True,
                                               check=True).stdout.strip()
                                for args in (["describe", "--always", "--abbrev=12",
                                              self.releasecommit],
                                             ["log", "-1", "--format=%ct", self.releasecommit])]
        wanted = ["vesk (%s) %s;" % (version, self.release.suite),
                  "built for Debian %d (%s)." % (self.release.number, self.release.suite),
                  "at commit %s." % described, fingerprint.hex().upper(),
                  self.service.discoveryurls()]
        wrong = ["the site's changelog entry lacks %r" % w for w in wanted if w not in said]
        packager = "%s <%s>" % (PACKAGER["DEBFULLNAME"], PACKAGER["DEBEMAIL"])
        trailer = top[1].split("\n", 1)[0] if len(top) > 1 else ""
        if not trailer.startswith(packager + "  "):
            wrong.append("the site's changelog entry is not signed by %s" % packager)
        else:
            dated = email.utils.parsedate_to_datetime(trailer[len(packager) + 2:])
            if int(dated.timestamp()) != int(committed):
                wrong.append("the site's changelog entry is dated %s, not as the commit built (%s)"
                             % (trailer[len(packager) + 2:], committed))
        return wrong

    def lintian(self):
        """lintian --pedantic on the .changes: no error, no warning but the one explained."""
        changes = self.debs["site1"].replace(".deb", ".changes")
        done = subprocess.run(self.inbuild(["lintian", "--pedantic", "--info", "--display-level",
                                            ">=info", changes]),
                              env=self.buildenvironment(), capture_output=True, text=True)
        with open(self.log("lintian.txt"), "w", encoding="utf-8") as f:
            f.write(done.stdout + done.stderr)
        tags = [line for line in done.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        # debhelper 13.11 copies the field to the debug package, where no override can reach;
        # Debian 12's lintian does not know the field that its dpkg writes.
        if self.release.number == 12:
            tags = [t for t in tags if t != "W: vesk-dbgsym: unknown-field Static-Built-Using"]
        return ["lintian: %s" % t for t in tags]

    def hardening(self, tree):
        """hardening-check (the release's own) on the five binaries, what Release.unchecked
        names aside; on Debian 13 what the whole check finds is logged. The three programs load
        the shared C library and the release's mbed TLS, and nothing of GCC's run-time
        libraries."""
        wrong = []
        report = []
        full = []
        programs = ["usr/lib/vesk/vesk", "usr/lib/vesk/VeskComposants/veskimage"] + [
            "usr/lib/vesk/VeskComposants/" + tool for tool in
            ("tolvenaraes", "tolvenarsign", "tolvenaraescryptpub")]
        for program in programs:
            path = os.path.join(tree, program)
            done = subprocess.run(self.inbuild(["hardening-check"] + self.release.unchecked
                                               + [path]),
                                  env=self.buildenvironment(), capture_output=True, text=True)
            report.append(done.stdout + done.stderr)
            if done.returncode != 0:
                wrong.append("hardening-check fails on %s" % program)
            if self.release.number != 12:
                done = subprocess.run(self.inbuild(["hardening-check", path]),
                                      env=self.buildenvironment(), capture_output=True,
                                      text=True)
                full.append("%s(status %d)\n" % (done.stdout + done.stderr, done.returncode))
            if program.endswith("/vesk") or program.endswith("/veskimage"):
                continue  # Qt programs: what they load is Debian's Qt
            dynamic = subprocess.run(["readelf", "--dynamic", "--wide", path],
                                     capture_output=True, text=True).stdout
            needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic))
            report.append("%s loads %s\n" % (program, ", ".join(sorted(needed))))
            for library in ("libc.so.6", self.release.soname):
                if library not in needed:
                    wrong.append("%s does not load %s" % (program, library))
            for library in ("libstdc++.so.6", "libgcc_s.so.1"):
                if library in needed:
                    wrong.append("%s loads %s" % (program, library))
        with open(self.log("hardening.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(report))
            if full:
                f.write("\nThe whole check (hardening-check without %s, logged only):\n\n"
                        % " ".join(self.release.unchecked) + "\n".join(full))
        return wrong

    # -- 3. the root ---------------------------------------------------------------------------

    def asroot(self, args, log, what, root=None):
        """args run as root inside the root, or the one given (bubblewrap: the root as "/", all
        capabilities)."""
        run(["bwrap", "--bind", root or self.rootdir, "/", "--proc", "/proc", "--dev", "/dev",
             "--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", "/tmp",
             "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf"] + self.debbind +
            ["--unshare-pid", "--die-with-parent", "--cap-add", "ALL", "--"] + args, log,
            env={"PATH": PATH_IN_ROOT, "HOME": "/root", "LANG": "C.UTF-8",
                 "DEBIAN_FRONTEND": "noninteractive"}, what=what)

    def aptinstall(self, deb, log, what):
        """apt-get install ./PACKAGE in the root."""
        inside = "/tmp/" + os.path.basename(deb)
        self.debbind = ["--ro-bind", deb, inside]
        try:
            self.asroot(["apt-get", "install", "-y", "--no-install-recommends", inside], log, what)
        finally:
            self.debbind = []

    def dependencies(self):
        """The package's Depends alone, then the root's file list: what the install, upgrade
        and purge are compared with."""
        started = time.monotonic()
        log = self.log("apt.log")
        depends = debfield(self.debs["site1"], "Depends")
        self.before = installed(self.rootdir)
        say("apt-get satisfy the package's Depends in the root (log: %s)" % log)
        self.asroot(["apt-get", "satisfy", "-y", "--no-install-recommends", depends], log,
                    "apt-get satisfy")
        self.added = sorted(set(installed(self.rootdir)) - set(self.before))
        self.baseline = roottree(self.rootdir)
        self.timed("the Depends installed (apt-get satisfy)", started)

    def install(self):
        started = time.monotonic()
        deb = self.debs["site1"]
        log = self.log("apt.log")
        had = installed(self.rootdir)
        say("apt-get install --no-install-recommends ./%s in the root (log: %s)"
            % (os.path.basename(deb), log))
        self.aptinstall(deb, log, "apt-get install")
        now = installed(self.rootdir)
        if now.get("vesk") != debfield(deb, "Version"):
            raise Failed("vesk %s is not installed in the root after apt-get"
                         % debfield(deb, "Version"), log)
        more = sorted(set(now) - set(had) - {"vesk"})
        if more:
            raise Failed("installing the package brought %s, which its Depends did not"
                         % ", ".join(more), log)
        self.timed("package installed (apt-get)", started)

    def site(self):
        """The service's CA in the root's trust store, and a normal user."""
        started = time.monotonic()
        log = self.log("site.log")
        folder = os.path.join(self.rootdir, "usr", "local", "share", "ca-certificates")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(self.service.cafile, os.path.join(folder, CA_NAME))
        os.chmod(os.path.join(folder, CA_NAME), 0o644)
        if not os.path.exists(os.path.join(self.rootdir, "usr", "sbin", "update-ca-certificates")):
            raise Failed("update-ca-certificates is not in the root: ca-certificates did not come "
                         "with the package's Depends", self.log("apt.log"))
        self.asroot(["update-ca-certificates"], log, "update-ca-certificates")
        with open(self.service.cafile, encoding="ascii") as f:
            ca = "".join(f.read().split())
        bundle = os.path.join(self.rootdir, "etc", "ssl", "certs", "ca-certificates.crt")
        try:
            with open(bundle, encoding="ascii", errors="replace") as f:
                trusted = ca in "".join(f.read().split())
        except OSError:
            trusted = False
        if not trusted:
            raise Failed("the service's CA is not in the root's %s" % bundle[len(self.rootdir):],
                         log)

        # A uid and gid free both here and in the root, so that the host's programs run as no
        # one else.
        def taken(number):
            try:
                pwd.getpwuid(number)
                return True
            except KeyError:
                pass
            try:
                grp.getgrgid(number)
                return True
            except KeyError:
                pass
            for name in ("passwd", "group"):
                with open(os.path.join(self.rootdir, "etc", name), encoding="utf-8") as f:
                    if any(line.split(":")[2:3] == [str(number)] for line in f):
                        return True
            return False
        uid = next(n for n in range(2000, 60000) if not taken(n))
        self.home = os.path.join(self.base, "desktop", "home")
        self.asroot(["groupadd", "--gid", str(uid), USER_NAME], log, "groupadd")
        self.asroot(["useradd", "--uid", str(uid), "--gid", str(uid), "--no-create-home",
                     "--home-dir", self.home, "--shell", "/bin/bash", USER_NAME], log, "useradd")
        self.user = (uid, uid)
        say("user %s (uid %d) in the root; the service's CA in its trust store" % (USER_NAME, uid))
        self.timed("CA trusted, user made", started)

    # -- the exchange with Debian 12's programs ------------------------------------------------

    def peerprograms(self, log):
        """A folder holding the Debian 12 programs: those of the package or folder given, else
        the three built on the host from these sources. They must load mbed TLS 2.28's
        libmbedcrypto.so.7, which is what makes them Debian 12's."""
        if self.peer and self.peer.endswith(".deb"):
            tree = os.path.join(self.base, "debian12-tree")
            extract(self.peer, tree)
            folder = os.path.join(tree, "usr/lib/vesk/VeskComposants")
        elif self.peer:
            folder = os.path.abspath(self.peer)
        else:
            build = os.path.join(self.base, "debian12-build")
            say("building the three programs on the host (log: %s)" % log)
            run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DVESK_TESTS=OFF"], log, what="configuring the host's programs")
            run(["cmake", "--build", build, "-j", str(self.jobs), "--target", "tolvenaraes",
                 "tolvenarsign", "tolvenaraescryptpub"], log, what="building the host's programs")
            folder = os.path.join(build, "programs")
            os.makedirs(folder)
            for place in ("aes/tolvenaraes", "sign/tolvenarsign", "aespub/tolvenaraescryptpub"):
                os.symlink(os.path.join(build, "tools", place),
                           os.path.join(folder, os.path.basename(place)))
        for program in ("tolvenaraes", "tolvenarsign", "tolvenaraescryptpub"):
            dynamic = subprocess.run(["readelf", "--dynamic", "--wide",
                                      os.path.join(folder, program)],
                                     capture_output=True, text=True).stdout
            if "[%s]" % RELEASES[12].soname not in dynamic:
                raise Failed("%s/%s is not a Debian 12 program: it does not load %s"
                             % (folder, program, RELEASES[12].soname))
        return folder

    def exchange(self):
        """The installed programs and Debian 12's write an AES text, an AES file, a signature
        block and a sealed key each, which the other side and openssl read
        (scripts/vesk_exchange.py). The installed ones run in the root, read-only."""
        started = time.monotonic()
        log = self.log("exchange.log")
        folder = os.path.join(self.base, "exchange")
        os.makedirs(folder)
        inroot = ["bwrap", "--ro-bind", self.rootdir, "/", "--proc", "/proc", "--dev", "/dev",
                  "--tmpfs", "/tmp", "--bind", folder, folder, "--unshare-pid",
                  "--cap-drop", "ALL", "--die-with-parent", "--"]
        ours = vesk_exchange.Programs("Debian %d" % self.release.number, inroot, "/usr/bin")
        theirs = vesk_exchange.Programs("Debian 12", [],
                                        self.peerprograms(self.log("debian12-programs.log")))
        say("the installed programs and Debian 12's (%s) exchange texts, files, signatures and "
            "sealed keys (log: %s)" % (theirs.folder, log))
        try:
            exchange = vesk_exchange.Exchange(folder, log)
            for writer, reader in ((ours, theirs), (theirs, ours)):
                for line in exchange.run(writer, reader):
                    say("%s → %s: %s" % (writer.name, reader.name, line))
        except vesk_exchange.ExchangeError as why:
            raise Failed("the exchange with Debian 12's programs: %s" % why, log)
        self.timed("exchange with Debian 12's programs", started)

    # -- 4. the desktop and the client ---------------------------------------------------------

    def startdesktop(self):
        started = time.monotonic()
        uid, gid = self.user
        # The host's programs (bus, key chain, Xvfb) look the user up: nss_wrapper gives them a
        # passwd and group with the user added, without touching the host's own.
        wrapper = next((w for w in NSS_WRAPPER if os.path.exists(w)), None)
        if wrapper is None:
            raise Failed("libnss_wrapper.so is missing on the host (package libnss-wrapper)")
        nss = os.path.join(self.base, "nss")
        os.makedirs(nss)
        with open("/etc/passwd", encoding="utf-8") as f:
            passwd = f.read().rstrip("\n") + "\n%s:x:%d:%d::%s:/bin/bash\n" % (
                USER_NAME, uid, gid, self.home)
        with open("/etc/group", encoding="utf-8") as f:
            group = f.read().rstrip("\n") + "\n%s:x:%d:\n" % (USER_NAME, gid)
        for name, text in (("passwd", passwd), ("group", group)):
            with open(os.path.join(nss, name), "w", encoding="utf-8") as f:
                f.write(text)
        self.desktop = vesk_desktop.Desktop(
            os.path.join(self.base, "desktop"), user=self.user,
            environment={"LD_PRELOAD": wrapper,
                         "NSS_WRAPPER_PASSWD": os.path.join(nss, "passwd"),
                         "NSS_WRAPPER_GROUP": os.path.join(nss, "group")})
        say("Xvfb %s, a private session bus and key chain on the host, as uid %d"
            % (self.desktop.env["DISPLAY"], uid))
        self.timed("display, bus and key chain started", started)

    def clientcommand(self, argv):
        """bubblewrap, as root: the root as "/", then setpriv (the root's) drops to the user."""
        uid, gid = self.user
        folders = []
        # The home's parents, made searchable on bubblewrap's own /tmp or in the root.
        parent = os.path.dirname(self.desktop.root)
        parents = []
        while parent not in ("/", ""):
            parents.append(parent)
            parent = os.path.dirname(parent)
        for folder in reversed(parents + [self.desktop.root]):
            if not os.path.isdir(self.rootdir + folder):
                folders += ["--perms", "0755", "--dir", folder]
        return (["bwrap", "--bind", self.rootdir, "/", "--proc", "/proc", "--dev", "/dev",
                 "--perms", "1777", "--tmpfs", "/dev/shm", "--ro-bind", "/sys", "/sys",
                 "--perms", "1777", "--tmpfs", "/tmp",
                 "--ro-bind", "/tmp/.X11-unix", "/tmp/.X11-unix"] + folders +
                ["--bind", self.desktop.home, self.desktop.home,
                 "--bind", self.desktop.runtime, self.desktop.runtime,
                 "--unshare-pid", "--die-with-parent", "--new-session",
                 "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--",
                 "setpriv", "--reuid", str(uid), "--regid", str(gid), "--clear-groups",
                 "--inh-caps", "-all", "--"] + argv)

    def clientenvironment(self):
        """What a desktop session gives a program it starts; nothing of Vesk's own."""
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.desktop.home,
                "USER": USER_NAME, "LOGNAME": USER_NAME, "SHELL": "/bin/bash", "LANG": "C.UTF-8",
                "DISPLAY": self.desktop.env["DISPLAY"],
                "DBUS_SESSION_BUS_ADDRESS": self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
                "XDG_RUNTIME_DIR": self.desktop.runtime}

    def clientpids(self, table):
        """The client's main processes (the program itself, as the user) in a process table."""
        uid = self.user[0]
        return [p for p in descendants(table, self.client.pid) if table[p][1] == uid
                and table[p][2][:1] and os.path.basename(table[p][2][0]) == "vesk"]

    def ownenvironment(self):
        """None when the environment the client's process really has holds no VESK_* or
        QTWEBENGINE* variable; else what is wrong."""
        pids = self.clientpids(proctable())
        if not pids:
            return "the client's process was not found"
        try:
            with open("/proc/%d/environ" % pids[0], "rb") as f:
                names = [v.split(b"=", 1)[0].decode("utf-8", "replace")
                         for v in f.read().split(b"\0") if v]
        except OSError as why:
            return "the client's environment could not be read: %s" % why
        if "DISPLAY" not in names:
            return "the client's environment was not read (no DISPLAY in it)"
        ours = [n for n in names if n.startswith(("VESK_", "QTWEBENGINE"))]
        if ours:
            return "the client started with %s in its environment" % ", ".join(ours)
        return None

    def sandboxed(self):
        """None when the client's web pages run in Chromium's sandbox: a renderer of the client,
        without --no-sandbox, in a user namespace of its own. Else what is wrong."""
        uid = self.user[0]
        until = time.monotonic() + 20
        while True:
            table = proctable()
            ours = descendants(table, self.client.pid)
            mains = self.clientpids(table)
            # Chromium rewrites its command line into one string: words are looked for in it.
            renderers = [p for p in ours if table[p][1] == uid
                         and "--type=renderer" in " ".join(table[p][2]).split()]
            if mains and renderers:
                break
            if time.monotonic() > until:
                try:
                    with open("/proc/sys/user/max_user_namespaces") as f:
                        limit = f.read().strip()
                except OSError:
                    limit = "unknown"
                return ("no web engine renderer of the client was found (its sandbox needs "
                        "user namespaces; user.max_user_namespaces = %s)" % limit)
            time.sleep(0.5)
        for pid in renderers:
            if "--no-sandbox" in " ".join(table[pid][2]).split():
                return "a renderer runs with --no-sandbox"
        try:
            main = os.readlink("/proc/%d/ns/user" % mains[0])
            spaces = {os.readlink("/proc/%d/ns/user" % p) for p in renderers}
        except OSError as why:
            return "the processes' namespaces could not be read: %s" % why
        if main in spaces:
            return "a renderer shares the client's user namespace: the sandbox is off"
        return None

    def play(self):
        started = time.monotonic()
        entrypath = self.rootdir + DESKTOP_ENTRY
        if not os.path.exists(entrypath):
            raise Failed("the package installs no %s" % DESKTOP_ENTRY)
        entry = vesk_desktop.desktopentry(entrypath)
        argv = execargv(entry)
        wmclass = entry.get("StartupWMClass")
        if not argv or not wmclass:
            raise Failed("%s has no Exec or no StartupWMClass" % DESKTOP_ENTRY)

        service, desktop = self.service, self.desktop
        made = service.command("makeuser", identity=vesk_demo.DEMO_IDENTITY,
                               password=vesk_demo.DEMO_PASSWORD,
                               keyfolder=os.path.join(desktop.documents, "TOLVENAR2", "Clefs2"))
        for folder, subfolders, files in os.walk(desktop.documents):
            for name in subfolders + files:
                os.chown(os.path.join(folder, name), *self.user)
        say("demo key: %s (password \"%s\")" % (made["key"], vesk_demo.DEMO_PASSWORD))
        correspondent = vesk_standalone.DemoCorrespondent(service, vesk_demo.DEMO_IDENTITY,
                                                          vesk_standalone.DEMO_CORRESPONDENT)
        correspondent.greet()

        desktop.watchwindows()
        self.clientlog = self.log("vesk.log")
        say("starting \"%s\" (the menu entry's Exec) as %s, in the root"
            % (" ".join(argv), USER_NAME))
        with open(self.clientlog, "wb") as log:
            self.client = subprocess.Popen(self.clientcommand(argv), env=self.clientenvironment(),
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def check(window):
            got = desktop.wmclass(window)
            if not got or got[1] != wmclass:
                return ("the main window's WM_CLASS is %r, not the class %r of the menu entry's "
                        "StartupWMClass" % (got, wmclass))
            say("main window: WM_CLASS %r, StartupWMClass=%s" % (got, wmclass))
            wrong = self.sandboxed()
            if wrong:
                return wrong
            say("web engine: its renderer runs sandboxed, in a user namespace of its own")
            wrong = self.ownenvironment()
            if wrong:
                return wrong
            say("the client's own environment (/proc/PID/environ) holds no VESK_* variable")
            return None

        played = vesk_demo.Played(desktop, service, correspondent, self.client, self.clientlog,
                                  self.shots, self.shotname, self.seconds, check=check)
        status = played.run()
        for path in played.taken:
            say("screenshot: %s" % path)
        if status != 0:
            raise Failed("the played steps failed (see above)")
        if self.client.poll() is None:
            raise Failed("the client still runs 30 s after its window's close", self.clientlog)
        if self.client.returncode != 0:
            raise Failed("the client ended with status %d" % self.client.returncode,
                         self.clientlog)
        if desktop.keypassword(vesk_demo.DEMO_IDENTITY) != vesk_demo.DEMO_PASSWORD:
            raise Failed("\"Mémoriser\" left no password in the key chain", self.clientlog,
                         os.path.join(desktop.root, "keyring.log"))
        if not self.delivered(desktop):
            raise Failed("the answer is not on disk with its delivery mark", self.clientlog,
                         service.log)
        say("the answer is on disk with its delivery mark; the key chain holds the password")
        self.timed("client played (start to window's close)", started)

    def upgrade(self):
        """apt-get install ./vesk_…+site2…: the new version, the new build's files, nothing of
        the old one left and nothing else new."""
        started = time.monotonic()
        old, new = self.debs["site1"], self.debs["site2"]
        log = self.log("apt.log")
        trees = {name: os.path.join(self.base, "%s-tree" % name) for name in ("site1", "site2")}
        if not os.path.isdir(trees["site2"]):
            extract(new, trees["site2"])
        if samefile(trees["site1"] + "/usr/lib/vesk/vesk", trees["site2"] + "/usr/lib/vesk/vesk"):
            raise Failed("the +site1 and +site2 builds made the same client: the upgrade could "
                         "not tell them apart")
        before = roottree(self.rootdir)
        say("apt-get install ./%s over %s (log: %s)"
            % (os.path.basename(new), debfield(old, "Version"), log))
        self.aptinstall(new, log, "apt-get install (upgrade)")
        version = installed(self.rootdir).get("vesk")
        if version != debfield(new, "Version"):
            raise Failed("after the upgrade the installed vesk is %s, not %s"
                         % (version, debfield(new, "Version")), log)
        stale = []
        for folder, _, files in os.walk(trees["site2"]):
            for name in files:
                path = os.path.join(folder, name)
                inside = self.rootdir + path[len(trees["site2"]):]
                if not os.path.islink(path) and not samefile(path, inside):
                    stale.append(path[len(trees["site2"]):])
        if stale:
            raise Failed("after the upgrade these files are not the new package's: %s"
                         % ", ".join(sorted(stale)), log)
        after = roottree(self.rootdir)
        changed = sorted(p for p, _ in (after ^ before) if not allowed(p))
        if changed:
            raise Failed("the upgrade added or left %s" % ", ".join(changed), log)
        say("upgraded to %s: its files are the new build's (the client differs from the old "
            "one), nothing else appeared or stayed" % version)
        self.timed("package upgraded (apt-get install)", started)

    def purge(self):
        """apt-get purge vesk: the root is as before the install, but for what the user, the
        site's CA and apt's, dpkg's, caches' and logs' records changed; the user's conversations,
        keys and key chain stay."""
        started = time.monotonic()
        log = self.log("apt.log")
        say("apt-get purge vesk in the root (log: %s)" % log)
        self.asroot(["apt-get", "purge", "-y", "vesk"], log, "apt-get purge")
        with open(os.path.join(self.rootdir, "var", "lib", "dpkg", "status"),
                  encoding="utf-8") as f:
            if re.search(r"^Package: vesk$", f.read(), re.M):
                raise Failed("dpkg still knows vesk after apt-get purge", log)
        after = roottree(self.rootdir)
        with open(self.log("purge-differences.txt"), "w", encoding="utf-8") as f:
            f.write("Paths that differ from before the install (+ new, - gone); any outside the "
                    "places allowed to differ fails the test:\n")
            f.write("".join("%s %s (%s)\n" % ("+" if (p, k) in after else "-", p, k)
                            for p, k in sorted(after ^ self.baseline)))
        left = sorted("%s (%s)" % (p, k) for p, k in after - self.baseline if not allowed(p))
        gone = sorted("%s (%s)" % (p, k) for p, k in self.baseline - after if not allowed(p))
        if left or gone:
            raise Failed("after apt-get purge the root differs from before the install: %s"
                         % "; ".join(["left " + ", ".join(left)] * bool(left)
                                     + ["gone " + ", ".join(gone)] * bool(gone)), log)
        desktop = self.desktop
        if not self.delivered(desktop):
            raise Failed("the purge took the user's conversation away")
        keys = os.path.join(desktop.documents, "TOLVENAR2", "Clefs2")
        if not any(n.endswith(".key") for n in os.listdir(keys)):
            raise Failed("the purge took the user's key away")
        if desktop.keypassword(vesk_demo.DEMO_IDENTITY) != vesk_demo.DEMO_PASSWORD:
            raise Failed("the purge took the password out of the key chain")
        say("purged: the root's %d paths are those before the install, apart from the user, the "
            "site's CA, caches, logs and apt's and dpkg's records; the conversations, the key "
            "and the key chain's password stay" % len(after))
        self.timed("package purged (apt-get purge)", started)

    # -- 7. the fleet: the site's repository, a Debian 12 workstation upgraded to Debian 13 ------

    def finddebian12(self):
        """The Debian 12 packages make package-test left in build-package-test/, for the
        fleet's Debian 12 workstation."""
        folder = os.path.join(ROOT, "build-package-test")
        found = {}
        for name in ("site1", "site2"):
            debs = [n for n in os.listdir(folder) if re.fullmatch(
                r"vesk_[^_]+\+deb12\+%s_[a-z0-9]+\.deb" % name, n)] if os.path.isdir(folder) else []
            if len(debs) != 1:
                raise Failed("the fleet's run needs the Debian 12 packages +deb12+site1 and "
                             "+deb12+site2 that make package-test leaves in %s: run it first" % folder)
            found[name] = os.path.join(folder, debs[0])
        self.fleetdebs = found

    def awaitdebian12(self):
        """The Debian 12 packages, once the package test running beside has left them (at most
        --wait-debian12 seconds)."""
        if self.fleetdebs is not None:
            return
        started = time.monotonic()
        say("waiting for the Debian 12 packages in build-package-test/ (at most %d s)"
            % self.waitdebian12)
        while True:
            try:
                self.finddebian12()
                break
            except Failed:
                if time.monotonic() - started > self.waitdebian12:
                    raise
                time.sleep(5)
        self.timed("waited for the Debian 12 packages", started)

    def siterepository(self):
        """The site's key, made once as a site makes it, and its repository."""
        log = self.log("repository.log")
        self.gnupg = {"GNUPGHOME": os.path.join(self.base, "gnupg")}
        os.makedirs(self.gnupg["GNUPGHOME"], mode=0o700)
        env = dict(os.environ, **self.gnupg)
        run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key",
             "Hopital Exemple: Vesk packages <informatique@hopital-exemple.example>", "ed25519",
             "sign", "never"], log, env=env, what="the site's key (gpg)")
        listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env,
                                capture_output=True, text=True, check=True).stdout
        fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.M).group(1)
        self.repository = os.path.join(self.base, "repository")
        self.repository_tool(["init", self.repository, fingerprint,
                              "file://" + REPOSITORY_IN_ROOT, "Hopital Exemple"], "init")
        say("the site's repository made in %s, signed with the site's key %s"
            % (self.repository, fingerprint))

    def repository_tool(self, args, what, refused=False):
        """scripts/site-repository.sh with args; its output said, and logged."""
        done = subprocess.run([os.path.join(ROOT, "scripts", "site-repository.sh")] + args,
                              env=dict(os.environ, **self.gnupg), capture_output=True, text=True)
        with open(self.log("repository.log"), "a", encoding="utf-8") as f:
            f.write("$ site-repository.sh %s\n%s%s" % (" ".join(args), done.stdout, done.stderr))
        for line in (done.stdout + done.stderr).splitlines():
            if line.startswith("site-repository: "):
                say(line)
        if (done.returncode != 0) != refused:
            raise Failed("site-repository.sh %s %s" % (what, "was not refused" if refused
                                                        else "failed (status %d)" % done.returncode),
                         self.log("repository.log"))
        return done

    def readmepublish(self, deb):
        """The README's publishing line of deb's release, as written but for the repository's
        folder and the package's path, on the host (the fleet's repository machine)."""
        suffix = re.search(r"\+deb1[23]", debfield(deb, "Version")).group(0)
        written = next((c for c in readmesteps()["3. Publishing"]
                        if (PUBLISHED.search(c) or [None, None])[1] == suffix), None)
        if written is None:
            raise Failed("the README's publishing has no line for a %s package" % suffix)
        command = PUBLISHED.sub(deb, written).replace("/srv/vesk-apt", self.repository)
        done = subprocess.run(["/bin/bash", "-c", command], cwd=ROOT, capture_output=True,
                              text=True, env=dict(os.environ, **self.gnupg))
        with open(self.log("repository.log"), "a", encoding="utf-8") as f:
            f.write("$ %s\n%s%s" % (command, done.stdout, done.stderr))
        with open(self.log("readme-steps.txt"), "a", encoding="utf-8") as f:
            f.write("[3. Publishing, the fleet's repository on the host] %s\n    run as: %s\n"
                    "    status %d\n" % (written, command, done.returncode))
        for line in (done.stdout + done.stderr).splitlines():
            if line.startswith("site-repository: "):
                say(line)
        if done.returncode != 0:
            raise Failed("the README's %r failed (status %d)" % (written, done.returncode),
                         self.log("repository.log"))
        say("README, 3. Publishing, on the fleet's repository: %s" % written)

    def workstation(self, args, what):
        """args as root in the workstation's root, the repository's public folder bound where
        its sources entry reads it."""
        self.debbind = ["--ro-bind", os.path.join(self.repository, "public"), REPOSITORY_IN_ROOT]
        try:
            self.asroot(args, self.log("workstation.log"), what, root=self.fleetroot)
        finally:
            self.debbind = []

    def fleetversion(self, wanted, log):
        version = installed(self.fleetroot).get("vesk")
        if version != wanted:
            raise Failed("the workstation has vesk %s, not %s" % (version, wanted), log)

    def fleet(self):
        """A Debian 12 workstation takes Vesk from the site's repository, a new site revision by
        apt upgrade; moved to Debian 13, apt full-upgrade takes it to the Debian 13 build, whose
        programs load mbed TLS 3.6; apt autoremove takes libmbedcrypto7 away; the user's data
        stays as it was, and the client starts."""
        started = time.monotonic()
        log = self.log("workstation.log")
        self.waitroot("fleet")
        self.siterepository()
        old, new = self.fleetdebs["site1"], self.fleetdebs["site2"]
        self.readmepublish(old)
        # The workstation's one sources entry and the repository's key, as the site hands them.
        public = os.path.join(self.repository, "public")
        keyrings = os.path.join(self.fleetroot, "etc", "apt", "keyrings")
        os.makedirs(keyrings, exist_ok=True)
        shutil.copyfile(os.path.join(public, "vesk-site.pgp"), os.path.join(keyrings, "vesk-site.pgp"))
        entry = os.path.join(self.fleetroot, "etc", "apt", "sources.list.d", "vesk.sources")
        shutil.copyfile(os.path.join(public, "vesk-bookworm.sources"), entry)
        say("workstation (Debian 12): apt-get update, apt-get install vesk from the site's "
            "repository (log: %s)" % log)
        self.workstation(["apt-get", "update"], "apt-get update")
        self.workstation(["apt-get", "install", "-y", "--no-install-recommends", "vesk"],
                         "apt-get install vesk")
        self.fleetversion(debfield(old, "Version"), log)
        say("workstation: vesk %s installed from the repository" % debfield(old, "Version"))
        self.repository_tool(["publish", self.repository, new], "publish")
        self.workstation(["apt-get", "update"], "apt-get update")
        self.workstation(["apt-get", "upgrade", "-y"], "apt-get upgrade")
        self.fleetversion(debfield(new, "Version"), log)
        say("workstation: apt-get upgrade took vesk %s" % debfield(new, "Version"))
        self.repository_tool(["publish", self.repository, old], "publish going back", refused=True)
        self.timed("the Debian 12 workstation from the repository", started)

        started = time.monotonic()
        uid, gid = self.user
        self.asroot(["groupadd", "--gid", str(gid), USER_NAME], log, "groupadd", root=self.fleetroot)
        self.asroot(["useradd", "--uid", str(uid), "--gid", str(gid), "--no-create-home",
                     "--home-dir", self.home, "--shell", "/bin/bash", USER_NAME], log, "useradd",
                    root=self.fleetroot)
        data = self.userdata()
        self.readmepublish(self.debs["site1"])
        with open(os.path.join(self.fleetroot, "etc", "apt", "sources.list"), encoding="utf-8") as f:
            lines = f.read()
        with open(os.path.join(self.fleetroot, "etc", "apt", "sources.list"), "w",
                  encoding="utf-8") as f:
            f.write(re.sub(r"\bbookworm\b", "trixie", lines))
        with open(entry, encoding="utf-8") as f:
            lines = f.read()
        with open(entry, "w", encoding="utf-8") as f:
            f.write(lines.replace("Suites: bookworm", "Suites: trixie"))
        say("workstation: sources moved to Debian 13 (Debian's and the site's), apt-get "
            "full-upgrade (log: %s)" % log)
        self.workstation(["apt-get", "update"], "apt-get update (Debian 13)")
        self.workstation(["apt-get", "full-upgrade", "-y", "-o", "Dpkg::Options::=--force-confdef",
                          "-o", "Dpkg::Options::=--force-confold"], "apt-get full-upgrade")
        self.timed("the workstation upgraded to Debian 13", started)
        started = time.monotonic()
        found = {}
        with open(os.path.join(self.fleetroot, "etc", "os-release"), encoding="utf-8") as f:
            found = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', f.read(), re.M))
        if found.get("VERSION_ID") != "13":
            raise Failed("after the upgrade the workstation says VERSION_ID=%s"
                         % found.get("VERSION_ID"), log)
        self.fleetversion(debfield(self.debs["site1"], "Version"), log)
        had = "libmbedcrypto7" in installed(self.fleetroot)
        self.workstation(["apt-get", "autoremove", "-y"], "apt-get autoremove")
        if "libmbedcrypto7" in installed(self.fleetroot):
            raise Failed("apt-get autoremove left libmbedcrypto7 on the workstation", log)
        loads = []
        for program in ("tolvenaraes", "tolvenarsign", "tolvenaraescryptpub"):
            done = subprocess.run(
                ["bwrap", "--ro-bind", self.fleetroot, "/", "--proc", "/proc", "--dev", "/dev",
                 "--unshare-pid", "--die-with-parent", "--", "ldd",
                 "/usr/lib/vesk/VeskComposants/" + program],
                capture_output=True, text=True, env={"PATH": PATH_IN_ROOT})
            with open(log, "a", encoding="utf-8") as f:
                f.write("$ ldd %s\n%s%s" % (program, done.stdout, done.stderr))
            line = re.search(r"^\s*libmbedcrypto\S* => (\S+)", done.stdout, re.M)
            if done.returncode != 0 or not line or "libmbedcrypto.so.16" not in line.group(0):
                raise Failed("%s does not load libmbedcrypto.so.16 on the upgraded workstation"
                             % program, log)
            loads.append(line.group(1))
        say("workstation: Debian %s, vesk %s; its programs load %s; apt-get autoremove took "
            "libmbedcrypto7 away (installed before it: %s)"
            % (found.get("VERSION_ID"), installed(self.fleetroot).get("vesk"), loads[0],
               "yes" if had else "no"))
        if self.userdata() != data:
            raise Failed("the user's data changed during the upgrade")
        say("workstation: the user's data (%d files of %s) is as it was" % (len(data), self.home))
        self.upgradedclient()
        self.timed("the upgraded workstation checked, the client started", started)

    def userdata(self):
        """Every file of the user's home, with its SHA-256, mode and owner."""
        found = {}
        for folder, _, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                info = os.stat(path)
                with open(path, "rb") as f:
                    found[path] = (hashlib.sha256(f.read()).hexdigest(), info.st_mode, info.st_uid)
        return found

    def upgradedclient(self):
        """The client started from the menu entry on the upgraded workstation, as the user: its
        window appears (a screenshot), and it ends with its window's close."""
        entry = vesk_desktop.desktopentry(self.fleetroot + DESKTOP_ENTRY)
        self.rootdir = self.fleetroot  # clientcommand's root
        self.clientlog = self.log("vesk-upgraded.log")
        with open(self.clientlog, "wb") as log:
            self.client = subprocess.Popen(self.clientcommand(execargv(entry)),
                                           env=self.clientenvironment(), stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=log)
        until = time.monotonic() + 90
        windows = []
        while time.monotonic() < until and self.client.poll() is None and not windows:
            windows = self.desktop.findwindows("Vesk") or self.desktop.findwindows("Préférences")
            time.sleep(0.5)
        if not windows:
            raise Failed("the client showed no window on the upgraded workstation", self.clientlog)
        time.sleep(3)
        shot = self.desktop.screenshot(os.path.join(self.shots, self.shotname + "-upgraded.png"))
        say("workstation: the client started on Debian 13 (screenshot: %s)" % shot)
        for window in self.desktop.findwindows("Préférences") + self.desktop.findwindows("Vesk"):
            self.desktop.closewindow(window)
        try:
            self.client.wait(30)
        except subprocess.TimeoutExpired:
            raise Failed("the client still runs 30 s after its windows' close", self.clientlog)

    @staticmethod
    def delivered(desktop):
        folder = os.path.join(desktop.documents, "Vesk", "Conversations",
                              vesk_standalone.DEMO_CORRESPONDENT)
        try:
            names = [n for n in os.listdir(folder) if n.endswith(".vesk")]
        except OSError:
            return False
        for name in names:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                record = f.read()
            m = re.search(r"<DA>([^<]*)</DA>", record)
            if (m and record.startswith("<AC>")
                    and "<F>%s</F>" % vesk_demo.DEMO_IDENTITY in record
                    and base64.b64decode(m.group(1)).decode("utf-8", "replace")
                    == vesk_demo.ANSWER):
                return True
        return False


    # -- the whole run -------------------------------------------------------------------------

    def run(self):
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs)
        for name in os.listdir(self.shots):
            if name.startswith(self.shotname + "-") and name.endswith(".png"):
                os.remove(os.path.join(self.shots, name))
        self.base = tempfile.mkdtemp(prefix="vesk-package-test-")
        # The user's home lies below: others may pass through, not list.
        os.chmod(self.base, 0o711)
        say("throwaway folder %s" % self.base)
        os.makedirs(self.build, exist_ok=True)
        if self.release.number != 12 and self.waitdebian12 is None:
            self.finddebian12()
        self.startroots()
        self.startservice()
        self.makeupstream()
        self.placeholders = {
            "https://git.example.org/vesk.git": UPSTREAM_IN_ROOT,
            "https://decouverte1.example.org/getvesk2.php https://decouverte2.example.org/getvesk2.php":
                self.service.discoveryurls(),
            "/path/to/serveur.vesk.a.118.pem": CERT_IN_ROOT,
            "FINGERPRINT": self.fingerprint,
            "https://apt.example.org/vesk": "file://" + REPOSITORY_IN_ROOT}
        if self.release.number != 12:
            # Debian 13's hardening-check asks every architecture for AArch64's branch protection.
            self.placeholders["--nocfprotection"] = "--nocfprotection --nobranchprotection"
        if self.release.number == 12:
            self.repositorymachine()
        self.packages()
        self.reproducible()
        self.checkpackage()
        say("packages: %s" % ", ".join(self.debs[k] for k in ("site1", "site2")))
        if self.release.number == 12:
            self.publishing()
            self.readmeworkstation()
            self.siteupdate()
            self.lapsed()
        left = set(self.placeholders) - self.substituted - (
            set() if self.release.number == 12 else {"FINGERPRINT", "https://apt.example.org/vesk"})
        if left:
            raise Failed("the README's Installing no longer holds %s, which the package test "
                         "substitutes" % ", ".join(sorted(left)))
        self.waitroot("workstation")
        self.dependencies()
        self.install()
        if self.release.number != 12:
            if self.waitdebian12 is not None:
                self.awaitdebian12()
            self.exchange()
        self.site()
        self.startdesktop()
        self.play()
        self.upgrade()
        self.purge()
        if self.release.number != 12:
            self.fleet()

    def close(self):
        """Each step runs whatever befell the ones before it (a Ctrl-C also ends Xvfb, the bus
        and the service, which share the terminal)."""
        started = time.monotonic()

        def desktop():
            try:
                self.desktop.close()
            finally:
                for name in ("xvfb.log", "dbus.log", "keyring.log"):
                    try:
                        shutil.copyfile(os.path.join(self.desktop.root, name), self.log(name))
                    except OSError:
                        pass

        steps = []
        if self.chain is not None:
            steps.append(("the test's own package builds", self.chain.stop))
        if self.client is not None:
            steps.append(("the client", lambda: vesk_desktop.stopprocess(self.client, 10)))
        if self.desktop is not None:
            steps.append(("the display, bus and key chain", desktop))
        if self.service is not None:
            steps.append(("the stand-in service", self.service.close))
        for name, (proc, _, _, _, _) in self.roots.items():
            steps.append(("mmdebstrap (the %s machine)" % name,
                          lambda proc=proc: vesk_desktop.stopprocess(proc, 60)))
        if self.gnupg is not None:
            steps.append(("gpg's agent", lambda: subprocess.run(
                ["gpgconf", "--kill", "all"], env=dict(os.environ, **self.gnupg))))
        if self.base is not None:
            steps.append(("the throwaway folder", lambda: removetree(self.base)))
        for what, step in steps:
            try:
                step()
            except Exception as why:  # the next steps still run
                self.unclean = True
                print("== clean-up of %s: %s: %s" % (what, type(why).__name__, why),
                      file=sys.stderr, flush=True)
        if self.base is not None and os.path.lexists(self.base):
            self.unclean = True
            print("== clean-up: %s could not be removed" % self.base, file=sys.stderr, flush=True)
        self.timed("clean-up", started)

    def summary(self):
        say("summary")
        for stage, seconds in self.times:
            print("   %-44s %6.1f s" % (stage, seconds))
        print("   %-44s %6.1f s" % ("whole run (the root made beside the build)",
                                    time.monotonic() - self.began))
        if self.added is not None:
            print("   the package's Depends brought %d packages into the root (%d there before)"
                  % (len(self.added), len(self.before)))
            print("   (the list: %s)" % self.log("installed.txt"))
        print("   outside the root, on the host: the stand-in service (HTTPS on 127.0.0.1), Xvfb\n"
              "   (X11 over /tmp/.X11-unix), dbus-daemon and gnome-keyring-daemon (D-Bus over a\n"
              "   socket in the user's runtime folder), xdotool and python-xlib (keys, clicks,\n"
              "   screenshots, WM_CLASS, over X11), nss_wrapper (the user's name for those\n"
              "   programs only). The client reaches them through sockets alone: bubblewrap\n"
              "   shows it the root as \"/\", a fresh /dev, /proc, /sys read-only, the X socket\n"
              "   folder and the user's home and runtime folders, which hold no program or\n"
              "   library; every file it loads comes from the root.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--release", type=int, choices=sorted(RELEASES), default=12,
                        help="the Debian release the package is built for and tried on")
    parser.add_argument("--debian12",
                        help="Debian 13: the Debian 12 programs it exchanges with, a .deb or a "
                             "folder holding the three (else built on the host)")
    parser.add_argument("--wait-debian12", type=float, metavar="SECONDS",
                        help="Debian 13: wait up to SECONDS for the Debian 12 packages, which a "
                             "Debian 12 package test running beside leaves (CI)")
    parser.add_argument("--build",
                        help="where the +site1 and +site2 packages are left (never build/): "
                             "build-package-test/, or build-package-test-13/ for Debian 13")
    parser.add_argument("--screenshots",
                        help="where the screenshots and logs go: build/package-test/, or "
                             "build/package-test-13/ for Debian 13")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="the compiler runs of the package builds together")
    parser.add_argument("--seconds", type=float, default=240,
                        help="the longest the played steps last")
    args = parser.parse_args()
    release = RELEASES[args.release]
    suffix = "" if args.release == 12 else "-%d" % args.release
    args.build = args.build or os.path.join(ROOT, "build-package-test" + suffix)
    args.screenshots = args.screenshots or os.path.join(ROOT, "build", "package-test" + suffix)
    if args.release == 12 and (args.debian12 or args.wait_debian12 is not None):
        parser.error("--debian12 and --wait-debian12 are for Debian 13's runs")
    if os.geteuid() != 0:
        print("package-test: run as root (scripts/package-test.sh uses sudo)", file=sys.stderr)
        return 1
    if os.path.realpath(args.build) == os.path.realpath(os.path.join(ROOT, "build")):
        parser.error("--build: not build/, which make run and make test use")
    os.makedirs(args.screenshots, exist_ok=True)
    test = PackageTest(args.build, args.screenshots, args.jobs, args.seconds, release,
                       args.debian12, args.wait_debian12)

    def interrupted(number, _frame):
        raise Interrupted("interrupted by signal %d" % number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    status = 0
    try:
        try:
            test.run()
        finally:
            # Nothing interrupts the clean-up.
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            if test.added is not None:
                with open(test.log("installed.txt"), "w", encoding="utf-8") as f:
                    f.write("\n".join(test.added) + "\n")
            test.close()
    except (Failed, vesk_desktop.DesktopError, vesk_standalone.ServiceError, OSError,
            subprocess.SubprocessError) as why:
        sayfailed(why)
        status = 1
    except (Interrupted, KeyboardInterrupt) as why:
        print("== STOPPED: %s" % (why or "interrupted"), file=sys.stderr, flush=True)
        status = 1
    if test.unclean:
        status = 1
    test.summary()
    if not test.unclean:
        say("the client, the desktop's programs and the stand-in service are stopped; the "
            "throwaway folder and the root in it are removed")
    say("PASSED" if status == 0 else "FAILED")
    owner = os.environ.get("SUDO_UID"), os.environ.get("SUDO_GID")
    if all(owner) and owner[0] != "0":
        for path in (args.build, args.screenshots):
            subprocess.run(["chown", "-R", "%s:%s" % owner, path])
    return status


if __name__ == "__main__":
    sys.exit(main())
