#!/usr/bin/env python3
"""`make package-test`: the Debian package, installed on a throwaway Debian 12 and used there as
the demonstration uses the program.

1. The stand-in service starts on the host, its two discovery endpoints on ports chosen now (those
   of the previous run when they are free, so that nothing needs rebuilding).
2. build-package-test/ is configured with those discovery URLs and the service's certificate,
   built (--target programs) and packaged (scripts/package.sh).
3. Meanwhile mmdebstrap makes a minimal bookworm root in a throwaway folder, from the mirror the
   host uses. Into it: `apt-get install --no-install-recommends ./vesk_….deb`, so that only the
   package's Depends come in; the service's CA into the trust store, as a site's administrator
   puts it there; a normal user.
4. Xvfb, a private session bus and an unlocked key chain run on the host, as that user's uid. The
   client starts with the menu entry's Exec command, as that user, inside the root through
   bubblewrap (the root as "/", with /proc, a fresh /dev, /sys, the X socket folder and the user's
   home and runtime folders): the web engine's sandbox stays on, no VESK_* variable is set.
5. The demonstration's steps are played (scripts/vesk_demo.py's Played), with screenshots in
   build/package-test/; the main window's WM_CLASS must be the entry's StartupWMClass.

Any failed step ends the run with status 1 and the end of the logs that tell why (all logs stay
in build/package-test/logs/). Whatever happens, also on Ctrl-C, everything started is stopped and
the throwaway folder, the root with it, is removed. Runs as root (mmdebstrap, bubblewrap).
"""

import argparse
import base64
import os
import pwd
import grp
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import vesk_demo  # noqa: E402
import vesk_desktop  # noqa: E402
import vesk_standalone  # noqa: E402

SUITE = "bookworm"
SOURCES = ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list")
DESKTOP_ENTRY = "/usr/share/applications/fr.vesk.client.desktop"
USER_NAME = "camille"
CA_NAME = "vesk-service-ca.crt"
PATH_IN_ROOT = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NSS_WRAPPER = ("/usr/lib/x86_64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so")


class Failed(Exception):
    """A failed step: what failed, and the logs whose end may tell why."""

    def __init__(self, text, *logs):
        super().__init__(text)
        self.logs = logs


class Interrupted(Exception):
    pass


def say(text):
    print("== " + text, flush=True)


# -- small helpers -----------------------------------------------------------------------------

def run(args, log, env=None, what=None):
    """args with their output appended to log; Failed when they fail."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(args)).encode())
        out.flush()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env)
    if done.returncode != 0:
        raise Failed("%s (status %d)" % (what or " ".join(args[:3]), done.returncode), log)
    return done


def portfree(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def discoveryports(cache):
    """The previous build's discovery ports when both are free, else two the system picks."""
    try:
        with open(cache, encoding="utf-8") as f:
            text = f.read()
        m = re.search(r"^VESK_DISCOVERY_URLS:STRING=https://127\.0\.0\.1:(\d+)/getvesk2\.php "
                      r"https://127\.0\.0\.1:(\d+)/getvesk2\.php$", text, re.M)
        if m:
            ports = (int(m.group(1)), int(m.group(2)))
            if ports[0] != ports[1] and all(portfree(p) for p in ports):
                return ports
    except OSError:
        pass
    return tuple(vesk_standalone.freeports(2))


def samekey(first, second):
    """True when two PEM certificates hold the same public key."""
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    try:
        keys = []
        for path in (first, second):
            with open(path, "rb") as f:
                keys.append(x509.load_pem_x509_certificate(f.read()).public_key().public_bytes(
                    serialization.Encoding.DER,
                    serialization.PublicFormat.SubjectPublicKeyInfo))
        return keys[0] == keys[1]
    except (OSError, ValueError):
        return False


def installed(root):
    """The packages dpkg holds as installed in a root."""
    names = set()
    with open(os.path.join(root, "var", "lib", "dpkg", "status"), encoding="utf-8") as f:
        for block in f.read().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", block, re.M))
            if fields.get("Status") == "install ok installed":
                names.add(fields["Package"])
    return names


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
    def __init__(self, build, shots, jobs, seconds):
        self.build = os.path.abspath(build)
        self.shots = os.path.abspath(shots)
        self.logs = os.path.join(self.shots, "logs")
        self.jobs = jobs
        self.seconds = seconds
        self.times = []  # (stage, seconds)
        self.base = None
        self.rootdir = None
        self.bootstrap = None
        self.service = None
        self.desktop = None
        self.client = None
        self.clientlog = None
        self.added = None
        self.before = set()
        self.user = None
        self.home = None
        self.debbind = []  # the package, bound into the root while apt installs it
        self.began = time.monotonic()
        self.unclean = False

    def log(self, name):
        return os.path.join(self.logs, name)

    def timed(self, stage, started):
        self.times.append((stage, time.monotonic() - started))

    # -- 1. the service ------------------------------------------------------------------------

    def startservice(self):
        started = time.monotonic()
        os.environ["VESK_SERVICE_CACHE"] = os.path.join(self.build, "service-cache")
        ports = discoveryports(os.path.join(self.build, "CMakeCache.txt"))
        self.service = vesk_standalone.StandInService(
            os.path.join(self.base, "service"), log=self.log("service.log"),
            discovery_ports=ports)
        say("stand-in service: discovery on ports %d and %d" % ports)
        self.timed("stand-in service started", started)

    # -- 2. the package ------------------------------------------------------------------------

    def package(self):
        """Configures, builds and packages build-package-test; the .deb's path."""
        started = time.monotonic()
        os.makedirs(self.build, exist_ok=True)
        # A copy at a lasting path; kept while the service's key is the same, so nothing rebuilds.
        cert = os.path.join(self.build, vesk_standalone.SERVICE_CERT_NAME)
        if not samekey(cert, self.service.servicecert):
            shutil.copyfile(self.service.servicecert, cert)
        log = self.log("build.log")
        say("building and packaging in %s (log: %s)" % (self.build, log))
        run(["cmake", "-S", ROOT, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DVESK_DISCOVERY_URLS=" + self.service.discoveryurls(),
             "-DVESK_SERVICE_CERT=" + cert], log, what="configuring")
        run(["cmake", "--build", self.build, "-j", str(self.jobs), "--target", "programs"], log,
            what="building")
        for old in os.listdir(self.build):
            if old.startswith("vesk_") and old.endswith(".deb"):
                os.remove(os.path.join(self.build, old))
        run([os.path.join(ROOT, "scripts", "package.sh"), self.build], log, what="packaging")
        debs = [n for n in os.listdir(self.build) if n.startswith("vesk_") and n.endswith(".deb")]
        if len(debs) != 1:
            raise Failed("scripts/package.sh made %d packages in %s" % (len(debs), self.build),
                         log)
        self.timed("configure, build, package", started)
        return os.path.join(self.build, debs[0])

    # -- 3. the root ---------------------------------------------------------------------------

    def startroot(self):
        sources = next((s for s in SOURCES if os.path.exists(s)), None)
        if sources is None:
            raise Failed("no apt source list on the host (%s)" % " or ".join(SOURCES))
        self.rootdir = os.path.join(self.base, "root")
        self.bootstrapstart = time.monotonic()
        log = open(self.log("mmdebstrap.log"), "wb")
        say("making a minimal Debian %s root in %s (log: %s)"
            % (SUITE, self.rootdir, self.log("mmdebstrap.log")))
        try:
            self.bootstrap = subprocess.Popen(
                ["mmdebstrap", "--variant=minbase", "--mode=root", "--format=directory",
                 "--skip=cleanup/apt/lists", "--dpkgopt=force-unsafe-io", SUITE, self.rootdir,
                 sources], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            log.close()

        def watch():
            self.bootstrap.wait()
            self.bootstrapended = time.monotonic()
        self.bootstrapwatch = threading.Thread(target=watch, daemon=True)
        self.bootstrapwatch.start()

    def waitroot(self):
        self.bootstrapwatch.join()
        self.times.append(("root made (mmdebstrap, beside the build)",
                           self.bootstrapended - self.bootstrapstart))
        if self.bootstrap.returncode != 0:
            raise Failed("mmdebstrap failed (status %d)" % self.bootstrap.returncode,
                         self.log("mmdebstrap.log"))

    def asroot(self, args, log, what):
        """args run as root inside the root (bubblewrap: the root as "/", all capabilities)."""
        run(["bwrap", "--bind", self.rootdir, "/", "--proc", "/proc", "--dev", "/dev",
             "--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", "/tmp",
             "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf"] + self.debbind +
            ["--unshare-pid", "--die-with-parent", "--cap-add", "ALL", "--"] + args, log,
            env={"PATH": PATH_IN_ROOT, "HOME": "/root", "LANG": "C.UTF-8",
                 "DEBIAN_FRONTEND": "noninteractive"}, what=what)

    def install(self, deb):
        started = time.monotonic()
        inside = "/tmp/" + os.path.basename(deb)
        self.debbind = ["--ro-bind", deb, inside]
        self.before = installed(self.rootdir)
        log = self.log("apt.log")
        say("apt-get install --no-install-recommends ./%s in the root (log: %s)"
            % (os.path.basename(deb), log))
        self.asroot(["apt-get", "install", "-y", "--no-install-recommends", inside], log,
                    "apt-get install")
        self.debbind = []
        after = installed(self.rootdir)
        if "vesk" not in after:
            raise Failed("vesk is not installed in the root after apt-get", log)
        self.added = sorted(after - self.before)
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
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.desktop.home,
               "USER": USER_NAME, "LOGNAME": USER_NAME, "SHELL": "/bin/bash", "LANG": "C.UTF-8",
               "DISPLAY": self.desktop.env["DISPLAY"],
               "DBUS_SESSION_BUS_ADDRESS": self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
               "XDG_RUNTIME_DIR": self.desktop.runtime}
        assert not any(k.startswith("VESK_") or k.startswith("QTWEBENGINE") for k in env)
        return env

    def sandboxed(self):
        """None when the client's web pages run in Chromium's sandbox: a renderer of the client,
        without --no-sandbox, in a user namespace of its own. Else what is wrong."""
        uid = self.user[0]
        until = time.monotonic() + 20
        while True:
            table = proctable()
            ours = descendants(table, self.client.pid)
            mains = [p for p in ours if table[p][1] == uid and table[p][2][:1]
                     and os.path.basename(table[p][2][0]) == "vesk"]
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
            return None

        played = vesk_demo.Played(desktop, service, correspondent, self.client, self.clientlog,
                                  self.shots, "vesk-package", self.seconds, check=check)
        status = played.run()
        for path in played.taken:
            say("screenshot: %s" % path)
        if status != 0:
            raise Failed("the played steps failed (see above)")
        if self.client.poll() is None:
            raise Failed("the client still runs 10 s after its window's close", self.clientlog)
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

    def remove(self):
        """apt-get remove vesk: every file the package installed goes; the user's conversations,
        keys and key chain stay."""
        started = time.monotonic()
        listing = os.path.join(self.rootdir, "var", "lib", "dpkg", "info", "vesk.list")
        with open(listing, encoding="utf-8") as f:
            files = [line.rstrip("\n") for line in f if line.strip() not in ("", "/.")]
        files = [f for f in files if not os.path.isdir(self.rootdir + f)]
        log = self.log("apt.log")
        say("apt-get remove vesk in the root (log: %s)" % log)
        self.asroot(["apt-get", "remove", "-y", "vesk"], log, "apt-get remove")
        if "vesk" in installed(self.rootdir):
            raise Failed("vesk is still installed after apt-get remove", log)
        left = [f for f in files if os.path.lexists(self.rootdir + f)]
        if os.path.isdir(self.rootdir + "/usr/lib/vesk"):
            left.append("/usr/lib/vesk/")
        if left:
            raise Failed("apt-get remove left %s" % ", ".join(left), log)
        desktop = self.desktop
        if not self.delivered(desktop):
            raise Failed("the removal took the user's conversation away")
        keys = os.path.join(desktop.documents, "TOLVENAR2", "Clefs2")
        if not any(n.endswith(".key") for n in os.listdir(keys)):
            raise Failed("the removal took the user's key away")
        if desktop.keypassword(vesk_demo.DEMO_IDENTITY) != vesk_demo.DEMO_PASSWORD:
            raise Failed("the removal took the password out of the key chain")
        say("removed: none of its %d files is left; the conversations, the key and the key "
            "chain's password stay" % len(files))
        self.timed("package removed (apt-get remove)", started)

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
            if name.startswith("vesk-package-") and name.endswith(".png"):
                os.remove(os.path.join(self.shots, name))
        self.base = tempfile.mkdtemp(prefix="vesk-package-test-")
        # The user's home lies below: others may pass through, not list.
        os.chmod(self.base, 0o711)
        say("throwaway folder %s" % self.base)
        self.startroot()
        self.startservice()
        deb = self.package()
        say("package: %s" % deb)
        self.waitroot()
        self.install(deb)
        self.site()
        self.startdesktop()
        self.play()
        self.remove()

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
        if self.client is not None:
            steps.append(("the client", lambda: vesk_desktop.stopprocess(self.client, 10)))
        if self.desktop is not None:
            steps.append(("the display, bus and key chain", desktop))
        if self.service is not None:
            steps.append(("the stand-in service", self.service.close))
        if self.bootstrap is not None:
            steps.append(("mmdebstrap", lambda: vesk_desktop.stopprocess(self.bootstrap, 60)))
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
            print("   apt installed %d packages into the root (%d there before): vesk and what "
                  "its Depends bring" % (len(self.added), len(self.before)))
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
    parser.add_argument("--build", default=os.path.join(ROOT, "build-package-test"),
                        help="the build folder configured for the test (never build/)")
    parser.add_argument("--screenshots", default=os.path.join(ROOT, "build", "package-test"),
                        help="where the screenshots and logs go")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--seconds", type=float, default=240,
                        help="the longest the played steps last")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("package-test: run as root (scripts/package-test.sh uses sudo)", file=sys.stderr)
        return 1
    if os.path.realpath(args.build) == os.path.realpath(os.path.join(ROOT, "build")):
        parser.error("--build: not build/, which make run and make test use")
    os.makedirs(args.screenshots, exist_ok=True)
    test = PackageTest(args.build, args.screenshots, args.jobs, args.seconds)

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
    except Failed as why:
        print("== FAILED: %s" % why, file=sys.stderr, flush=True)
        for path in why.logs:
            tail = vesk_standalone.logtail(path, 30)
            if tail:
                print("-- end of %s:\n%s" % (path, tail), file=sys.stderr, flush=True)
        status = 1
    except (Interrupted, KeyboardInterrupt) as why:
        print("== STOPPED: %s" % (why or "interrupted"), file=sys.stderr, flush=True)
        status = 1
    except (vesk_desktop.DesktopError, vesk_standalone.ServiceError, OSError,
            subprocess.SubprocessError) as why:
        print("== FAILED: %s" % why, file=sys.stderr, flush=True)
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
