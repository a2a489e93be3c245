"""What one build's three programs write, another's read: an AES text, an AES file, a signature
block and a sealed key, each also read by openssl.

Each side is a Programs: a command prefix (nothing on the host, bubblewrap into a root) and the
folder holding tolvenaraes, tolvenarsign and tolvenaraescryptpub there. Both see the exchange
folder at the same path. Secrets reach the programs in TOLVENAR_P and TOLVENAR_I, never on their
command lines; the key and certificate are made with openssl in the exchange folder.

- text: the writer's `tolvenaraes -x` form, opened by the reader's `tolvenaraes -d -x`;
- file: the writer's `tolvenaraes -f IN -o OUT`, opened by the reader's `-d -f OUT -o BACK`;
- signature: tolvenarsign's RSA PKCS#1 v1.5 block has one value for a key and a text, so the
  reader's block for the same text must be the writer's, byte for byte;
- sealed key: openssl takes the AES key out of the writer's AESPUB element with the private key,
  and the reader's tolvenaraes opens the sealed text with it (zero IV, as the element has it).
openssl reads each of them too: the AES forms with `enc -d`, the signature with `-verifyrecover`.
"""

import base64
import os
import re
import subprocess
import time

# The programs read their key names' year from the local clock: both sides get the same zone.
ZONE = "UTC"
PASSWORD_VARIABLE = "VESK_EXCHANGE_PASSWORD"
USER = "echange"
FILE_BYTES = 100003  # more than two of the programs' 49152-byte pieces, not a whole block
FORM = re.compile(r"<IV>([0-9A-F]{32})</IV><AE>([A-Za-z0-9+/=\n]+)</AE>")


class ExchangeError(Exception):
    pass


class Programs:
    """A build's three programs: prefix + [folder/program, ...] runs one of them."""

    def __init__(self, name, prefix, folder):
        self.name = name
        self.prefix = list(prefix)
        self.folder = folder

    def run(self, program, args, secrets=None):
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TZ": ZONE}
        env.update(secrets or {})
        done = subprocess.run(self.prefix + [os.path.join(self.folder, program)] + args,
                              env=env, stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            raise ExchangeError("%s's %s %s: status %d: %s"
                                % (self.name, program, " ".join(args), done.returncode,
                                   (done.stdout + done.stderr).decode("utf-8", "replace")[-300:]))
        return done.stdout.decode("utf-8", "replace")


def openssl(args, env=None):
    done = subprocess.run(["openssl"] + args, env=dict(os.environ, **(env or {})),
                          stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        raise ExchangeError("openssl %s: %s" % (args[0], done.stderr.decode("utf-8", "replace")))
    return done.stdout


def yearcode():
    """The year in the programs' key names: years since 1900, 100 added below 90."""
    years = time.gmtime().tm_year - 1900
    return str(years + 100 if years < 90 else years)


class Exchange:
    """The key, certificate, password and AES key in folder, shared by every direction."""

    def __init__(self, folder, log):
        self.folder = folder
        self.log = log
        self.keys = os.path.join(folder, "keys") + "/"
        os.makedirs(self.keys, exist_ok=True)
        self.aeskey = os.urandom(32).hex().upper()
        self.password = base64.b32encode(os.urandom(10)).decode()
        stem = "%s.z.%s" % (USER, yearcode())
        self.keyfile = self.keys + stem + ".key"
        self.certname = stem + ".pem"
        secret = {PASSWORD_VARIABLE: self.password}
        # The traditional PEM form under AES-256, which mbed TLS 2.28 and 3.6 both read.
        openssl(["genrsa", "-traditional", "-aes256", "-passout", "env:" + PASSWORD_VARIABLE,
                 "-out", self.keyfile, "2048"], secret)
        openssl(["req", "-new", "-x509", "-key", self.keyfile, "-passin",
                 "env:" + PASSWORD_VARIABLE, "-subj", "/CN=" + USER, "-days", "2",
                 "-out", self.keys + self.certname], secret)

    def say(self, text):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(text + "\n")

    def path(self, name):
        return os.path.join(self.folder, name)

    def opensslform(self, form, key):
        """The clear bytes of an AES text form, by openssl, its 1 to 16 closing zeros checked
        and taken off."""
        m = FORM.fullmatch(form)
        if not m:
            raise ExchangeError("not an AES text form: %r" % form[:80])
        with open(self.path("openssl-in.bin"), "wb") as f:
            f.write(base64.b64decode(m.group(2).replace("\n", "")))
        openssl(["enc", "-d", "-aes-256-cbc", "-nopad", "-K", key, "-iv", m.group(1),
                 "-in", self.path("openssl-in.bin"), "-out", self.path("openssl-out.bin")])
        with open(self.path("openssl-out.bin"), "rb") as f:
            clear = f.read()
        kept = clear.rstrip(b"\0")
        if not 1 <= len(clear) - len(kept) <= 16:
            raise ExchangeError("the form ends in %d zero bytes, not 1 to 16"
                                % (len(clear) - len(kept)))
        return kept

    def between(self, text, name):
        m = re.search(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
        if not m:
            raise ExchangeError("no %s in %r" % (name, text[:80]))
        return m.group(1)

    def run(self, writer, reader):
        """writer's four outputs read by reader and by openssl; ExchangeError at the first
        that is not read back as written. Returns the lines logged."""
        done = []
        tag = "%s-to-%s" % (writer.name, reader.name)
        text = ("Échographie du 3 mars : résultat normal, écrit par %s pour %s."
                % (writer.name, reader.name))
        key = {"TOLVENAR_P": self.aeskey}

        def check(what, got, wanted):
            if got != wanted:
                raise ExchangeError("%s → %s, %s: read %r, written %r"
                                    % (writer.name, reader.name, what, got[:120], wanted[:120]))

        # The AES text form.
        form = writer.run("tolvenaraes", ["-x"], dict(key, TOLVENAR_I=text)).rstrip("\n")
        check("AES text", reader.run("tolvenaraes", ["-d", "-x"], dict(key, TOLVENAR_I=form)),
              text + "\n")
        check("AES text by openssl", self.opensslform(form, self.aeskey), text.encode())
        done.append("AES text (%d bytes, form of %d characters): read by %s and openssl"
                    % (len(text.encode()), len(form), reader.name))

        # The AES file: every byte value but the zero that ends a text.
        data = bytes(b or 1 for b in os.urandom(FILE_BYTES))
        clear, sealed, back = (self.path("%s-%s" % (tag, n)) for n in ("clear", "form", "back"))
        with open(clear, "wb") as f:
            f.write(data)
        writer.run("tolvenaraes", ["-f", clear, "-o", sealed], key)
        reader.run("tolvenaraes", ["-d", "-f", sealed, "-o", back], key)
        with open(back, "rb") as f:
            check("AES file", f.read(), data)
        with open(sealed, encoding="ascii") as f:
            check("AES file by openssl", self.opensslform(f.read(), self.aeskey), data)
        done.append("AES file (%d bytes): read by %s and openssl" % (len(data), reader.name))

        # The signature block.
        signing = {"TOLVENAR_I": text, "TOLVENAR_P": self.password}
        args = ["-s", USER, "-k", self.keys, "-x"]
        block = writer.run("tolvenarsign", args, signing)
        check("signature block", reader.run("tolvenarsign", args, signing), block)
        with open(self.path("signature.bin"), "wb") as f:
            f.write(base64.b64decode(self.between(block, "S").replace("\n", "")))
        recovered = openssl(["pkeyutl", "-verifyrecover", "-certin", "-inkey",
                             self.keys + self.certname, "-pkeyopt", "rsa_padding_mode:pkcs1",
                             "-in", self.path("signature.bin")])
        check("signature by openssl", recovered, text.encode())
        done.append("signature block: %s's for the same text is the same bytes; openssl "
                    "recovers the text with the certificate" % reader.name)

        # The sealed key.
        element = writer.run("tolvenaraescryptpub", ["-s", self.certname, "-k", self.keys, "-x"],
                             {"TOLVENAR_I": text}).rstrip("\n")
        with open(self.path("sealed-key.bin"), "wb") as f:
            f.write(base64.b64decode(self.between(element, "S")))
        unsealed = openssl(["pkeyutl", "-decrypt", "-inkey", self.keyfile, "-passin",
                            "env:" + PASSWORD_VARIABLE, "-pkeyopt", "rsa_padding_mode:pkcs1",
                            "-in", self.path("sealed-key.bin")],
                           {PASSWORD_VARIABLE: self.password})
        if len(unsealed) != 32:
            raise ExchangeError("%s's sealed key holds %d bytes, not 32"
                                % (writer.name, len(unsealed)))
        inner = "<IV>%s</IV><AE>%s</AE>" % ("0" * 32, self.between(element, "AED"))
        opened = reader.run("tolvenaraes", ["-d", "-x"],
                            {"TOLVENAR_I": inner, "TOLVENAR_P": unsealed.hex().upper()})
        check("sealed text", opened, text + "\n")
        check("sealed text by openssl", self.opensslform(inner, unsealed.hex()), text.encode())
        done.append("sealed key (element of %d characters): openssl opens the key, %s's "
                    "tolvenaraes and openssl the text under it" % (len(element), reader.name))

        for line in done:
            self.say("%s → %s: %s" % (writer.name, reader.name, line))
        return done
