"""Debian's squid as the workstation's proxy in the tests: started on loopback with a
configuration of its own in a private folder, cache off, the stand-in service's name
"vesk-service.test" known only to it (its hosts file), which the test machine's own resolver
does not know. Open, asking for basic authentication, or refusing every request (403).

As a module: SquidProxy(folder, mode, user, password). As a program, for the C++ tests:

    python3 vesk_squid.py --state DIR [--mode open|auth|deny] [--user NAME]

the password in VESK_SQUID_PASSWORD; prints one JSON line {"ready": true, "port": N, "log":
access log path}, then runs until its standard input closes.

The access log has one line per request: "METHOD URL STATUS USER" (USER "-" when none).
"""

import argparse
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time

SERVICE_NAME = "vesk-service.test"
SQUID = "/usr/sbin/squid"
NCSA = "/usr/lib/squid/basic_ncsa_auth"


class SquidError(RuntimeError):
    pass


def available():
    """Why squid cannot run here, or "" when it can."""
    for tool in (SQUID, NCSA):
        if not os.access(tool, os.X_OK):
            return "%s is missing (scripts/install-deps.sh installs squid)" % tool
    if shutil.which("openssl") is None:
        return "openssl is missing"
    return ""


def _freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _htpasswd(user, password):
    """One line of squid's NCSA password file; the password goes to openssl on its input."""
    hashed = subprocess.run(["openssl", "passwd", "-apr1", "-stdin"], input=password.encode(),
                            stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    return "%s:%s\n" % (user, hashed)


class SquidProxy:
    def __init__(self, folder, mode="open", user="", password=""):
        why = available()
        if why:
            raise SquidError(why)
        if mode not in ("open", "auth", "deny"):
            raise SquidError("unknown mode %r" % mode)
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        self.port = _freeport()
        self.log = os.path.join(self.folder, "access.log")
        self.cachelog = os.path.join(self.folder, "cache.log")
        rules = []
        if mode == "auth":
            with open(os.path.join(self.folder, "passwd"), "w") as f:
                f.write(_htpasswd(user, password))
            rules += ["auth_param basic program %s %s/passwd" % (NCSA, self.folder),
                      "auth_param basic realm vesk-test",
                      "acl users proxy_auth REQUIRED",
                      "http_access allow users"]
        elif mode == "open":
            rules += ["http_access allow localhost"]
        rules += ["http_access deny all"]
        with open(os.path.join(self.folder, "hosts"), "w") as f:
            f.write("127.0.0.1 %s\n" % SERVICE_NAME)
        config = [
            "http_port 127.0.0.1:%d" % self.port,
            "visible_hostname vesk-test-proxy",
            "pid_filename %s/squid.pid" % self.folder,
            "cache_log %s" % self.cachelog,
            "logformat vesk %rm %ru %>Hs %un",
            "access_log stdio:%s vesk" % self.log,
            "cache deny all",
            "cache_mem 0 MB",
            "coredump_dir %s" % self.folder,
            "hosts_file %s/hosts" % self.folder,
            # No resolver but the hosts file: every other name fails at the proxy too.
            "dns_nameservers 127.0.0.1",
            "pinger_enable off",
            "shutdown_lifetime 0 seconds",
            "buffered_logs off",
        ] + rules
        with open(os.path.join(self.folder, "squid.conf"), "w") as f:
            f.write("\n".join(config) + "\n")
        if os.geteuid() == 0:
            # Squid started by root works as "proxy": its folder must be its own.
            account = pwd.getpwnam("proxy")
            for entry in [self.folder] + [os.path.join(self.folder, n) for n in os.listdir(self.folder)]:
                os.chown(entry, account.pw_uid, account.pw_gid)
        with open(os.path.join(self.folder, "stderr.log"), "wb") as errors:
            self.proc = subprocess.Popen([SQUID, "-N", "-f",
                                          os.path.join(self.folder, "squid.conf")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=errors)
        until = time.monotonic() + 60
        while True:
            if self.proc.poll() is not None:
                raise SquidError("squid ended with status %d:\n%s" % (self.proc.returncode,
                                                                      self.tail()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                pass
            if time.monotonic() > until:
                self.close()
                raise SquidError("squid does not listen after 60 s:\n" + self.tail())
            time.sleep(0.1)

    def url(self, user="", password=""):
        """The proxy's URL, with the credentials when given."""
        auth = "%s:%s@" % (user, password) if user else ""
        return "http://%s127.0.0.1:%d" % (auth, self.port)

    def tail(self):
        out = []
        for name in ("stderr.log", "cache.log"):
            try:
                with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
                    out.append(f.read()[-2000:])
            except OSError:
                pass
        return "\n".join(out)

    def entries(self):
        """The access log's lines as (method, url, status, user)."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [tuple(line.split()) for line in f if len(line.split()) == 4]
        except OSError:
            return []

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--mode", default="open", choices=("open", "auth", "deny"))
    parser.add_argument("--user", default="")
    args = parser.parse_args()
    try:
        proxy = SquidProxy(args.state, args.mode, args.user,
                           os.environ.get("VESK_SQUID_PASSWORD", ""))
    except SquidError as why:
        sys.stdout.write(json.dumps({"ready": False, "error": str(why)}) + "\n")
        return 1
    try:
        sys.stdout.write(json.dumps({"ready": True, "port": proxy.port, "log": proxy.log}) + "\n")
        sys.stdout.flush()
        sys.stdin.read()
    finally:
        proxy.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
