"""A desktop of one's own for the client: a throwaway home (HOME, XDG folders, Documents), a
private X display (Xvfb) unless one is given, a private session bus with an unlocked key chain
(gnome-keyring), and what a user does from outside the program: keys and clicks (xdotool), the
window's close (WM_DELETE_WINDOW, as a window manager sends it) and screenshots.

Used by the client's end-to-end test and by the demonstration (`make run`).
"""

import os
import shutil
import struct
import subprocess
import threading
import time
import zlib

from Xlib import X, display as xdisplay, error as xerror, protocol

SECRET_SCHEMA = "org.vesk.Vesk2.Signature"
SECRET_SERVICE_PREFIX = "Vesk2 - signature - "
# The throwaway key chain's own password: it only unlocks the keyring of this session.
KEYRING_PASSWORD = "vesk"
# How long a program may take to start or answer before the desktop gives up: a second or less on
# a quiet machine, far more beside other builds.
START_LIMIT = 120


class DesktopError(RuntimeError):
    pass


def _readline_from(fd, timeout):
    """One line written by a starting program on fd, or DesktopError."""
    import select
    line = b""
    until = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = until - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    return line.decode().strip()


class Desktop:
    """Everything lives in root; close() ends what was started, in reverse order.

    With user, a (uid, gid) pair, the folders belong to that user and every program started here
    (Xvfb, the bus, the key chain, xdotool, secret-tool) runs as that user, with no other group;
    environment adds variables for those programs (and to env)."""

    def __init__(self, root, use_display=None, keychain=True, screen="1280x1024x24", user=None,
                 environment=None):
        self.root = os.path.abspath(root)
        self.home = os.path.join(self.root, "home")
        self.documents = os.path.join(self.home, "Documents")
        self.runtime = os.path.join(self.root, "run")
        self.tmp = os.path.join(self.root, "tmp")
        for folder in (self.home, self.documents, self.tmp):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self._as = {}
        if user is not None:
            uid, gid = user
            self._as = {"user": uid, "group": gid, "extra_groups": []}
            for folder in (self.root, self.home, self.documents, self.runtime, self.tmp):
                os.chown(folder, uid, gid)
        self._processes = []  # (name, Popen), in start order
        self._logs = []
        self._x = None
        self._watch = None
        try:
            self._start(use_display, keychain, screen, environment or {})
        except Exception:
            self.close()
            raise

    # -- start and stop ------------------------------------------------------------------------

    def _spawn(self, name, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        if "stderr" not in kwargs:
            log = open(os.path.join(self.root, name + ".log"), "wb")
            self._logs.append(log)
            kwargs["stderr"] = log
        proc = subprocess.Popen(args, **self._as, **kwargs)
        self._processes.append((name, proc))
        return proc

    def _start(self, use_display, keychain, screen, environment):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "QT_", "WAYLAND_", "GNOME_KEYRING"))
               and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "LANG": "fr_FR.UTF-8" if _haslocale("fr_FR.utf8") else "C.UTF-8",
        })
        env.update(environment)
        self.env = env

        if use_display:
            env["DISPLAY"] = use_display
            if os.environ.get("XAUTHORITY"):
                env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        else:
            rfd, wfd = os.pipe()
            self._spawn("xvfb", ["Xvfb", "-displayfd", str(wfd), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset", "-auth", "/dev/null"],
                        pass_fds=(wfd,), env=env)
            os.close(wfd)
            number = _readline_from(rfd, START_LIMIT)
            os.close(rfd)
            if not number.isdigit():
                raise DesktopError("Xvfb did not start (see %s/xvfb.log)" % self.root)
            env["DISPLAY"] = ":" + number
        self._x = xdisplay.Display(env["DISPLAY"])

        # A session bus of our own that starts no service by itself.
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as out:
            out.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration '
                      '1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                      "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                      "<auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n" % self.runtime)
        rfd, wfd = os.pipe()
        self._spawn("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                             "--print-address=%d" % wfd], pass_fds=(wfd,), env=env)
        os.close(wfd)
        address = _readline_from(rfd, START_LIMIT)
        os.close(rfd)
        if not address:
            raise DesktopError("dbus-daemon did not start (see %s/dbus.log)" % self.root)
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        if keychain:
            # The login keyring, made and unlocked with the password read on standard input.
            keyring = self._spawn("keyring", ["gnome-keyring-daemon", "--unlock", "--foreground",
                                              "--components=secrets"],
                                  stdin=subprocess.PIPE, env=env)
            keyring.stdin.write(KEYRING_PASSWORD.encode())
            keyring.stdin.close()
            until = time.monotonic() + START_LIMIT
            while not self._busname("org.freedesktop.secrets"):
                if keyring.poll() is not None or time.monotonic() > until:
                    raise DesktopError("gnome-keyring-daemon did not start (see %s/keyring.log)"
                                       % self.root)
                time.sleep(0.05)

    def _busname(self, name):
        done = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=self.env, capture_output=True, text=True, timeout=START_LIMIT, **self._as)
        return done.returncode == 0 and "boolean true" in done.stdout

    def watchwindows(self):
        """From now on every top-level window mapped is noted with its title (see mapped)."""
        self._watch = _MapWatch(self.env["DISPLAY"])

    def mapped(self, title):
        """The ids of the top-level windows titled title mapped since watchwindows, in order."""
        return self._watch.mapped(title)

    def mappedby(self, pid):
        """The ids of the top-level windows of process pid (_NET_WM_PID) mapped since
        watchwindows, in order."""
        return self._watch.mappedby(pid)

    def close(self):
        if self._watch is not None:
            self._watch.stop()
            self._watch = None
        if self._x is not None:
            try:
                self._x.close()
            except Exception:
                pass
            self._x = None
        for _, proc in reversed(self._processes):
            stopprocess(proc, 5)
        self._processes = []
        for log in self._logs:
            log.close()
        self._logs = []

    # -- key chain -----------------------------------------------------------------------------

    def storekeypassword(self, identity, password):
        """The key password as the client's preferences window stores it."""
        service = SECRET_SERVICE_PREFIX + identity
        subprocess.run(["secret-tool", "store", "--label=" + service, "xdg:schema", SECRET_SCHEMA,
                        "service", service], input=password.encode(), env=self.env, check=True,
                       timeout=START_LIMIT, **self._as)

    def keypassword(self, identity):
        done = subprocess.run(["secret-tool", "lookup", "xdg:schema", SECRET_SCHEMA, "service",
                               SECRET_SERVICE_PREFIX + identity],
                              env=self.env, capture_output=True, timeout=START_LIMIT, **self._as)
        return done.stdout.decode() if done.returncode == 0 else None

    # -- windows, keys, clicks -----------------------------------------------------------------

    def xdotool(self, *args):
        done = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, timeout=START_LIMIT, **self._as)
        return done.stdout.strip() if done.returncode == 0 else None

    def findwindows(self, title):
        """The visible top-level windows whose title is exactly title."""
        out = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
        return [int(w) for w in out.split()] if out else []

    def wmclass(self, window):
        """(instance, class) of a window's WM_CLASS, as xprop shows it; None without one."""
        return self._x.create_resource_object("window", window).get_wm_class()

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        w = self._x.create_resource_object("window", window)
        g = w.get_geometry()
        pos = w.translate_coords(self._x.screen().root, 0, 0)
        return (-pos.x, -pos.y, g.width, g.height)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", "1")

    def key(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.keysfor(text)
        self.xdotool("type", "--delay", "60", text)

    def keysfor(self, text):
        """Each character of text beyond ASCII gets a key of its own in the display's keymap,
        kept there. Without one, xdotool maps a spare key for the press and takes it back at
        once, and a client that reads the keymap after that, as a loaded machine makes it do,
        loses the character ("jeudi 14 h 30" for "jeudi à 14 h 30")."""
        d = self._x
        wanted = sorted({c for c in text if ord(c) > 0x7e})
        if not wanted:
            return
        first = d.display.info.min_keycode
        keymap = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
        symbols = {sym for syms in keymap for sym in syms}
        free = [first + i for i, syms in enumerate(keymap) if not any(syms)]
        added = False
        for char in wanted:
            # Latin-1's keysyms are its code points; the others are Unicode's plus 0x01000000.
            sym = ord(char) if ord(char) <= 0xff else 0x01000000 + ord(char)
            if sym in symbols:
                continue
            if not free:
                raise DesktopError("no spare key left for %r" % char)
            d.change_keyboard_mapping(free.pop(0), [(sym, sym)])
            added = True
        if added:
            d.sync()
            time.sleep(0.5)  # the clients read the new keymap before the first press

    def closewindow(self, window):
        """WM_DELETE_WINDOW, as a window manager sends it for the close box."""
        d = self._x
        w = d.create_resource_object("window", window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.sync()

    # -- screen --------------------------------------------------------------------------------

    def grab(self):
        """The whole screen as an Image."""
        root = self._x.screen().root
        g = root.get_geometry()
        raw = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return Image(g.width, g.height, raw.data)

    def screenshot(self, path):
        self.grab().savepng(path)
        return path


class _MapWatch:
    """A connection of its own that reads each window's title as the window is mapped: a window
    that lives a few milliseconds is seen too."""

    def __init__(self, name):
        self._x = xdisplay.Display(name)
        self._x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._pid = self._x.intern_atom("_NET_WM_PID")
        self._x.sync()
        self._lock = threading.Lock()
        self._seen = []  # (id, title, pid)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            while not self._stopping.is_set():
                while self._x.pending_events():
                    event = self._x.next_event()
                    if event.type == X.MapNotify:
                        title = pid = None
                        try:
                            title = event.window.get_wm_name()
                            owner = event.window.get_full_property(self._pid, X.AnyPropertyType)
                            pid = owner.value[0] if owner is not None else None
                        except Exception:  # gone already
                            pass
                        with self._lock:
                            self._seen.append((event.window.id, title, pid))
                time.sleep(0.005)
        except xerror.ConnectionClosedError:  # the display ended: nothing more to see
            pass

    def mapped(self, title):
        with self._lock:
            return [w for w, t, _ in self._seen if t == title]

    def mappedby(self, pid):
        with self._lock:
            return [w for w, _, p in self._seen if p == pid]

    def stop(self):
        self._stopping.set()
        self._thread.join()
        try:
            self._x.close()
        except xerror.ConnectionClosedError:
            pass


def _haslocale(name):
    try:
        out = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                             timeout=START_LIMIT).stdout
    except OSError:
        return False
    return name.lower() in out.lower().split()


class Image:
    """A screen image: width, height and B, G, R bytes per pixel."""

    def __init__(self, width, height, zpixmap):
        # A 24-bit screen's ZPixmap holds 32 bits per pixel: B, G, R, unused.
        self.width = width
        self.height = height
        bgr = bytearray(width * height * 3)
        bgr[0::3] = zpixmap[0::4]
        bgr[1::3] = zpixmap[1::4]
        bgr[2::3] = zpixmap[2::4]
        self.bgr = bytes(bgr)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return (self.bgr[i + 2] << 16) | (self.bgr[i + 1] << 8) | self.bgr[i]

    def find_run(self, rgb, length):
        """(x, y) of the first pixel of the first horizontal run of at least length pixels of
        colour rgb, from the top; None when there is none."""
        needle = bytes([rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF]) * length
        stride = self.width * 3
        at = self.bgr.find(needle)
        while at >= 0:
            if at % 3 == 0 and at // stride == (at + len(needle) - 1) // stride:
                return ((at % stride) // 3, at // stride)
            at = self.bgr.find(needle, at + 1)
        return None

    def count(self, rect, predicate):
        x0, y0, w, h = rect
        n = 0
        for y in range(max(0, y0), min(self.height, y0 + h)):
            for x in range(max(0, x0), min(self.width, x0 + w)):
                if predicate(self.pixel(x, y)):
                    n += 1
        return n

    def countcolour(self, rect, rgb):
        return self.count(rect, lambda p: p == rgb)

    def ink(self, rect):
        """Pixels of rect dark enough to be text."""
        def dark(p):
            return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 140
        return self.count(rect, dark)

    def savepng(self, path):
        stride = self.width * 3
        rows = bytearray()
        for y in range(self.height):
            row = self.bgr[y * stride:(y + 1) * stride]
            rgb = bytearray(stride)
            rgb[0::3] = row[2::3]
            rgb[1::3] = row[1::3]
            rgb[2::3] = row[0::3]
            rows += b"\x00" + rgb

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
        tmp = path + ".part"
        with open(tmp, "wb") as out:
            out.write(png)
        os.replace(tmp, path)


def desktopentry(path):
    """The [Desktop Entry] group's keys of a menu entry."""
    keys = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                keys[key.strip()] = value.strip()
    return keys


def stopprocess(proc, timeout):
    """Ends proc if it still runs: SIGTERM, then SIGKILL after timeout seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def copyprogram(program, components, folder):
    """The client as installed in folder: the program file and its "VeskComposants" beside it
    (the program finds its components next to its own file)."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, target)
    except OSError:
        shutil.copy2(program, target)
    shutil.copytree(components, os.path.join(folder, "VeskComposants"), dirs_exist_ok=True)
    return target
