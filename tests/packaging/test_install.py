"""What `cmake --install` gives from the build tree of VESK_BUILD_DIR, the built programs'
hardening, the icon tool, and the checks of the site's values when configuring. The package
itself is checked by `make package-test`."""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from vesk_desktop import desktopentry  # noqa: E402

BUILD = Path(os.environ.get("VESK_BUILD_DIR", SOURCE / "build"))
APP = "fr.vesk.client"
TOOLS = ["tolvenaraes", "tolvenarsign", "tolvenaraescryptpub"]
COMMANDS = ["vesk", *TOOLS]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"


def run(*args, **kwargs):
    kwargs.setdefault("text", True)
    return subprocess.run([str(a) for a in args], capture_output=True, **kwargs)


def branchprotection():
    """hardening-check's option to leave arm64's branch protection aside, where it has one."""
    usage = run("hardening-check", "--help").stdout
    return ["--nobranchprotection"] if "--nobranchprotection" in usage else []


BRANCH_PROTECTION = branchprotection()


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    done = run("cmake", "--install", BUILD, "--prefix", prefix, env=env)
    if done.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)


def pngsize(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class InstalledTree(unittest.TestCase):
    """One install under a prefix, read by every test of the class."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-install-"))
        cls.prefix = cls.tmp / "opt" / "vesk"
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_program_and_components_stay_together_and_bin_leads_to_them(self):
        private = self.prefix / "lib" / "vesk"
        self.assertTrue(os.access(private / "vesk", os.X_OK))
        for tool in TOOLS:
            self.assertTrue(os.access(private / "VeskComposants" / tool, os.X_OK), tool)
        # The picture checker is the client's alone: beside the others, not on the PATH.
        self.assertTrue(os.access(private / "VeskComposants" / "veskimage", os.X_OK))
        self.assertFalse(os.path.lexists(self.prefix / "bin" / "veskimage"))
        for command in COMMANDS:
            link = self.prefix / "bin" / command
            self.assertTrue(link.is_symlink(), command)
            # Relative, so that the tree can be moved (DESTDIR, a package).
            self.assertFalse(os.readlink(link).startswith("/"), command)
        self.assertEqual((self.prefix / "bin" / "vesk").resolve(), (private / "vesk").resolve())
        # The client finds "VeskComposants" beside its real file.
        for tool in TOOLS:
            self.assertEqual((self.prefix / "bin" / tool).resolve(),
                             (private / "VeskComposants" / tool).resolve())

    def test_the_programs_run_from_the_path(self):
        env = dict(os.environ, PATH="%s:/usr/bin:/bin" % (self.prefix / "bin"))
        form = run("tolvenaraes", "-i", "Bonjour à tous", "-p", KEY, "-x", env=env)
        self.assertEqual(form.returncode, 0, form.stdout + form.stderr)
        self.assertRegex(form.stdout.strip(), r"^<IV>[0-9A-F]{32}</IV><AE>[A-Za-z0-9+/=]+</AE>$")
        clear = run("tolvenaraes", "-d", "-i", form.stdout.strip(), "-p", KEY, "-x", env=env)
        self.assertEqual((clear.returncode, clear.stdout), (0, "Bonjour à tous\n"))

    def test_menu_entry_is_valid_and_names_what_is_installed(self):
        desktop = self.prefix / "share" / "applications" / (APP + ".desktop")
        done = run("desktop-file-validate", desktop)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        keys = desktopentry(desktop)
        self.assertEqual(keys["Exec"].split()[0], "vesk")
        self.assertTrue((self.prefix / "bin" / keys["Exec"].split()[0]).exists())
        self.assertEqual(keys["Icon"], APP)
        # The class of the client's windows (its application name), which ties them to the entry.
        self.assertEqual(keys["StartupWMClass"], "Vesk")
        self.assertIn("InstantMessaging", keys["Categories"].split(";"))

    def test_icons_are_pngs_at_every_size(self):
        for size in ICON_SIZES:
            icon = self.prefix / "share" / "icons" / "hicolor" / ("%dx%d" % (size, size)) / "apps" / (APP + ".png")
            self.assertEqual(pngsize(icon), (size, size), icon)

    def test_metainfo_is_valid(self):
        metainfo = self.prefix / "share" / "metainfo" / (APP + ".metainfo.xml")
        text = metainfo.read_text(encoding="utf-8")
        self.assertIn("<launchable type=\"desktop-id\">%s.desktop</launchable>" % APP, text)
        self.assertIn("<release version=\"%s\"" % shortversion(), text)
        done = run("appstreamcli", "validate", "--no-net", metainfo)
        faults = re.findall(r"^[EW]: \S+ (\S+)", done.stdout, re.M)
        # A build for no site names no homepage, which Debian 13's validator warns of.
        if "<url type=\"homepage\">" not in text:
            faults = [f for f in faults if f != "url-homepage-missing"]
        self.assertEqual(faults, [], done.stdout + done.stderr)

    def test_every_command_has_its_compressed_page(self):
        for command in COMMANDS:
            page = self.prefix / "share" / "man" / "man1" / (command + ".1.gz")
            with gzip.open(page, "rt", encoding="utf-8") as f:
                self.assertRegex(f.read(), r"(?m)^\.TH %s 1 " % re.escape(command.upper()))


class DestDir(unittest.TestCase):
    def test_destdir_holds_the_whole_install_and_the_tree_can_move(self):
        with tempfile.TemporaryDirectory(prefix="vesk-destdir-") as tmp:
            stage = Path(tmp) / "stage"
            install("/usr", destdir=stage)
            tops = sorted(p.name for p in stage.iterdir())
            self.assertEqual(tops, ["usr"])
            moved = Path(tmp) / "moved"
            shutil.move(str(stage), str(moved))
            tool = moved / "usr" / "bin" / "tolvenaraes"
            done = run(tool, "-i", "x", "-p", KEY, "-x")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual((moved / "usr" / "bin" / "vesk").resolve(), (moved / "usr" / "lib" / "vesk" / "vesk").resolve())


def shortversion():
    settings = (SOURCE / "client" / "link" / "VeskSettings.h").read_text(encoding="utf-8")
    return re.search(r'kShortVersion\[\] = "([^"]+)"', settings).group(1)


class Hardening(unittest.TestCase):
    """The built programs carry the protections Debian's archive builds with (what the three
    programs load is checked by tests/aes)."""

    PROGRAMS = [BUILD / "client" / "ui" / "vesk", BUILD / "tools" / "image" / "veskimage"] + [
        BUILD / "tools" / folder / tool for tool, folder in zip(TOOLS, ["aes", "sign", "aespub"])]

    def test_every_program_is_hardened(self):
        for program in self.PROGRAMS:
            with self.subTest(program=program.name):
                header = run("readelf", "--file-header", "--program-headers", "--dynamic", "--wide",
                             program).stdout
                self.assertRegex(header, r"Type:\s+DYN")  # position-independent
                self.assertIn("GNU_RELRO", header)
                self.assertRegex(header, r"FLAGS\S*\s.*\bNOW\b")
                imported = set(re.findall(r"^\s+U (\S+?)(?:@\S+)?$",
                                          run("nm", "--dynamic", program).stdout, re.M))
                self.assertIn("__stack_chk_fail", imported)
                self.assertTrue({"__memcpy_chk", "__snprintf_chk", "__fprintf_chk"} & imported)
                # Debian's C start files carry no control-flow mark: no program has one.
                # Branch protection is arm64's; Debian 13's hardening-check asks it of all.
                done = run("hardening-check", "--nocfprotection", *BRANCH_PROTECTION, program)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_objects_carry_the_control_flow_marks(self):
        # Debian 12's C start files have none, so the linked programs lose the mark; the
        # project's own objects must still have it for a C library that does.
        objects = sorted((BUILD / "crypto").rglob("*.o"))
        self.assertTrue(objects)
        for obj in objects[:3]:
            self.assertIn("IBT, SHSTK", run("readelf", "--notes", obj).stdout, obj)


class StaticBuiltUsing(unittest.TestCase):
    """debian/static-built-using: what the three programs' links took, from their maps."""

    SCRIPT = SOURCE / "debian" / "static-built-using"

    def test_the_links_took_gcc_run_time_libraries_alone(self):
        maps = sorted(BUILD.glob("tools/*/*.map"))
        self.assertEqual(len(maps), 3, maps)
        done = run(self.SCRIPT, *maps, cwd=BUILD)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The package of the C++ run-time library this compiler links (gcc-12 on Debian 12,
        # gcc-14 on Debian 13).
        archive = Path(run("c++", "-print-file-name=libstdc++.a").stdout.strip()).resolve()
        owner = run("dpkg-query", "--search", archive).stdout.split(":")[0]
        source = run("dpkg-query", "--show", "--showformat", "${source:Package} (= ${source:Version})",
                     owner).stdout
        self.assertEqual(done.stdout.strip(), source)

    def test_the_rules_name_the_three_programs_maps(self):
        # Not the flags of a make that runs this test (the package's build).
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        named = run("make", "-s", "--no-print-directory", "-f", "debian/rules", "--eval",
                    "vesk-maps: ; @echo $(maps)", "vesk-maps", cwd=SOURCE, env=env)
        self.assertEqual(named.returncode, 0, named.stderr)
        maps = sorted(str(m.relative_to(BUILD)) for m in BUILD.glob("tools/*/*.map"))
        self.assertEqual(sorted(m.split("/", 1)[1] for m in named.stdout.split()), maps)

    def test_a_failure_stops_it(self):
        maps = sorted(BUILD.glob("tools/*/*.map"))
        with tempfile.TemporaryDirectory(prefix="vesk-sbu-") as tmp:
            unread = Path(tmp) / "unread.map"
            unread.write_text("Archive member included to satisfy reference by file (symbol)\n\n"
                              "libgone.a (gone.o)\n\nMemory Configuration\n")
            lost = Path(tmp) / "lost.map"
            lost.write_text("Archive member included to satisfy reference by file (symbol)\n\n"
                            "/usr/lib/nowhere/libgone.a(gone.o)\n")
            unowned = Path(tmp) / "unowned.a"
            unowned.write_bytes(b"!<arch>\n")
            stray = Path(tmp) / "stray.map"
            stray.write_text("%s(x.o)\n" % unowned)
            cases = [("no map", []), ("a missing map", [Path(tmp) / "none.map"]),
                     ("an archive gone", [lost]), ("an archive no package owns", [stray]),
                     ("one of the three maps missing", maps[:2] + [Path(tmp) / "none.map"]),
                     ("a map where no archive line is read", maps[:2] + [unread])]
            for what, args in cases:
                with self.subTest(what):
                    done = run(self.SCRIPT, *args, cwd="/")
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    self.assertEqual(done.stdout, "")


class HardeningFlags(unittest.TestCase):
    """The flags cmake/VeskHardening.cmake adds, beside those the user or dpkg-buildflags give."""

    def added(self, cxxflags="", ldflags="", *options):
        with tempfile.TemporaryDirectory(prefix="vesk-flags-") as tmp:
            (Path(tmp) / "CMakeLists.txt").write_text(
                'cmake_minimum_required(VERSION 3.25)\nproject(probe C CXX)\n'
                'include("%s")\nvesk_harden()\n'
                'get_directory_property(c COMPILE_OPTIONS)\nget_directory_property(l LINK_OPTIONS)\n'
                'message("compile=${c}")\nmessage("link=${l}")\n'
                % (SOURCE / "cmake" / "VeskHardening.cmake"))
            options = [o.replace("TMP", tmp) for o in options]
            if any(o.startswith("-DCMAKE_C_COMPILER=") for o in options):
                # Compilers that refuse control-flow protection, as GCC does outside x86.
                for name, real in (("cc", "gcc"), ("c++", "g++")):
                    wrapper = Path(tmp) / name
                    wrapper.write_text('#!/bin/sh\nfor a; do case "$a" in -fcf-protection*)\n'
                                       '  echo "error: -fcf-protection is not supported" >&2; exit 1;;\n'
                                       'esac; done\nexec %s "$@"\n' % real)
                    wrapper.chmod(0o755)
            # Only the flags given here: not those a package's build exports (dpkg-buildflags).
            env = {k: v for k, v in os.environ.items()
                   if k not in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")}
            done = run("cmake", "-S", tmp, "-B", Path(tmp) / "b", "-DCMAKE_CXX_FLAGS=" + cxxflags,
                       "-DCMAKE_EXE_LINKER_FLAGS=" + ldflags, *options, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            found = dict(re.findall(r"^(compile|link)=(.*)$", done.stderr, re.M))
            return found["compile"].split(";"), found["link"].split(";")

    def test_what_is_given_is_not_added_again(self):
        fortify = "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>"
        every = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
                 "-Wformat", "-Werror=format-security", fortify]
        dpkg = "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2"
        both = ["LINKER:-z,relro", "LINKER:-z,now"]
        cases = [
            ("nothing given", "", "", [], every, both),
            ("dpkg-buildflags", dpkg, "-Wl,-z,relro -Wl,-z,now", [],
             ["-fstack-clash-protection", "-fcf-protection"], [""]),
            ("dpkg-buildflags under noopt", dpkg.replace("-O2", "-O0").replace(" -D_FORTIFY_SOURCE=2", ""),
             "-Wl,-z,relro -Wl,-z,now", [], ["-fstack-clash-protection", "-fcf-protection"], [""]),
            ("the user's own choices", "-fno-stack-protector -D_FORTIFY_SOURCE=3", "-Wl,-z,relro,-z,now",
             [], ["-fstack-clash-protection", "-fcf-protection", "-Wformat", "-Werror=format-security"],
             [""]),
            ("a sanitizer build", "", "", ["-DVESK_SANITIZE=ON"], every[:-1], both),
            ("hardening off", "", "", ["-DVESK_HARDENING=OFF"], [""], [""]),
            ("a compiler without control-flow protection", "", "",
             ["-DCMAKE_C_COMPILER=TMP/cc", "-DCMAKE_CXX_COMPILER=TMP/c++"],
             [f for f in every if f != "-fcf-protection"], both),
        ]
        for what, cxxflags, ldflags, options, compile, link in cases:
            with self.subTest(what):
                self.assertEqual(self.added(cxxflags, ldflags, *options), (compile, link))


class QtComponents(unittest.TestCase):
    def test_a_missing_qt_component_stops_the_configuration_naming_it(self):
        with tempfile.TemporaryDirectory(prefix="vesk-qt-") as tmp:
            done = run("cmake", "-S", SOURCE, "-B", tmp, "-DVESK_TESTS=OFF",
                       "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6WebEngineWidgets=ON")
            said = " ".join(done.stderr.split())  # CMake folds its messages
            self.assertNotEqual(done.returncode, 0, said)
            self.assertIn("not found: Qt6WebEngineWidgets (", said)


class Icons(unittest.TestCase):
    def test_a_percent_sign_in_the_folder_is_kept(self):
        tool = BUILD / "packaging" / "veskicons"
        with tempfile.TemporaryDirectory(prefix="vesk-icons-") as tmp:
            folder = Path(tmp) / "a%1b %2"
            done = run(tool, folder, APP)
            self.assertEqual(done.returncode, 0, done.stderr)
            for size in ICON_SIZES:
                icon = folder / ("%dx%d" % (size, size)) / "apps" / (APP + ".png")
                self.assertEqual(pngsize(icon), (size, size), icon)
            self.assertEqual(sorted(p.name for p in Path(tmp).iterdir()), ["a%1b %2"])


class SiteOptions(unittest.TestCase):
    """The values of -DVESK_DISCOVERY_URLS and -DVESK_SITE_HOST, as configuring checks them."""

    def check(self, urls, host):
        with tempfile.TemporaryDirectory() as tmp:
            probe = Path(tmp) / "probe.cmake"
            probe.write_text('include("%s")\nvesk_check_site("${U}" "${H}")\n'
                             'message("[${VESK_SITE_DISCOVERY1}][${VESK_SITE_DISCOVERY2}][${VESK_SITE_HOST_CHECKED}]")\n'
                             % (SOURCE / "cmake" / "VeskSite.cmake"))
            return run("cmake", "-DU=" + urls, "-DH=" + host, "-P", probe)

    def test_well_formed_values_are_taken_apart(self):
        cases = [
            ("https://d1.example.org/getvesk2.php https://d2.example.org/getvesk2.php", "www.example.org",
             "[https://d1.example.org/getvesk2.php][https://d2.example.org/getvesk2.php][www.example.org]"),
            ("https://127.0.0.1:4431/getvesk2.php?a=1&b=2 https://localhost:4432/", "127.0.0.1:8443",
             "[https://127.0.0.1:4431/getvesk2.php?a=1&b=2][https://localhost:4432/][127.0.0.1:8443]"),
        ]
        for urls, host, expected in cases:
            done = self.check(urls, host)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr.strip(), expected)

    def test_values_of_the_wrong_form_stop_the_configuration(self):
        good_urls = "https://a.example/getvesk2.php https://b.example/getvesk2.php"
        cases = [
            ("https://a.example/getvesk2.php", "www.example.org", "VESK_DISCOVERY_URLS"),
            ("https://a.example/x  https://b.example/x", "www.example.org", "VESK_DISCOVERY_URLS"),
            ("http://a.example/x https://b.example/x", "www.example.org", "VESK_DISCOVERY_URLS"),
            ('https://a.example/x" https://b.example/x', "www.example.org", "VESK_DISCOVERY_URLS"),
            ("https://a.example/x\\ https://b.example/x", "www.example.org", "VESK_DISCOVERY_URLS"),
            ("https://a.example/x https://b.example/x https://c.example/x", "www.example.org",
             "VESK_DISCOVERY_URLS"),
            ("https://-a.example/x https://b.example/x", "www.example.org", "VESK_DISCOVERY_URLS"),
            ("", "www.example.org", "VESK_DISCOVERY_URLS"),
            (good_urls, "https://www.example.org", "VESK_SITE_HOST"),
            (good_urls, "www.example.org/vesk", "VESK_SITE_HOST"),
            (good_urls, 'www.example.org"', "VESK_SITE_HOST"),
            (good_urls, "", "VESK_SITE_HOST"),
        ]
        for urls, host, named in cases:
            with self.subTest(urls=urls, host=host):
                done = self.check(urls, host)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(named + "=", done.stderr)
                self.assertIn("expected", done.stderr)

    def test_ports_out_of_range_and_a_url_given_twice_are_refused(self):
        second = "https://b.example/getvesk2.php"
        cases = [
            ("https://a.example:0/x " + second, "www.example.org", "VESK_DISCOVERY_URLS", "port 0"),
            ("https://a.example:65536/x " + second, "www.example.org", "VESK_DISCOVERY_URLS", "port 65536"),
            (second + " https://a.example:99999/x", "www.example.org", "VESK_DISCOVERY_URLS", "port 99999"),
            ("https://a.example:4431234567890/x " + second, "www.example.org", "VESK_DISCOVERY_URLS", "port"),
            ("https://a.example/x " + second, "www.example.org:70000", "VESK_SITE_HOST", "port 70000"),
            (second + " " + second, "www.example.org", "VESK_DISCOVERY_URLS", "the same URL twice"),
        ]
        for urls, host, named, why in cases:
            with self.subTest(urls=urls, host=host):
                done = self.check(urls, host)
                self.assertNotEqual(done.returncode, 0)
                said = " ".join(done.stderr.split())  # CMake folds its messages
                self.assertIn(named + "=", said)
                self.assertIn(why, said)
        edge = self.check("https://a.example:1/x https://a.example:65535/x", "h.example:65535")
        self.assertEqual(edge.returncode, 0, edge.stderr)


def openssl(*args, **kwargs):
    done = run("openssl", *args, **kwargs)
    if done.returncode != 0:
        raise AssertionError("openssl %s: %s" % (args[0], done.stderr))
    return done


class ServiceCertificate(unittest.TestCase):
    """-DVESK_SERVICE_CERT, as configuring checks it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-cert-"))
        cls.key = cls.tmp / "key.pem"
        cls.cert = cls.tmp / "cert.pem"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cls.key, "-out", cls.cert,
                "-subj", "/CN=service.example", "-days", "30")
        cls.pem = cls.cert.read_text()
        cls.keypem = cls.key.read_text()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check(self, path):
        """Configuring's check of the file at path; the certificate it keeps is in self.alone."""
        probe = self.tmp / "probe.cmake"
        probe.write_text('include("%s")\nvesk_check_cert("${F}" "${O}")\n' % (SOURCE / "cmake" / "VeskSite.cmake"))
        self.alone = self.tmp / "alone.pem"
        if self.alone.exists():
            self.alone.unlink()
        return run("cmake", "-DF=" + str(path), "-DO=" + str(self.alone), "-P", probe)

    def write(self, name, data):
        path = self.tmp / name
        if isinstance(data, bytes):
            path.write_bytes(data)
        else:
            path.write_text(data)
        return path

    def test_one_certificate_is_taken(self):
        done = self.check(self.cert)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(self.alone.read_text(), self.pem)

    def test_the_same_certificate_written_otherwise_gives_no_warning(self):
        body = "".join(self.pem.splitlines()[1:-1])
        wrapped = "-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n" % "\n".join(
            body[i:i + 76] for i in range(0, len(body), 76))
        cases = [
            ("CRLF line ends", self.write("crlf.pem", self.pem.replace("\n", "\r\n").encode())),
            ("lines of 76 characters", self.write("wrapped.pem", wrapped)),
            ("one blank line after it", self.write("blank.pem", self.pem + "\n")),
        ]
        for what, path in cases:
            with self.subTest(what):
                done = self.check(path)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(self.alone.read_text(), self.pem)

    def test_only_the_certificate_is_kept_from_a_file_holding_more(self):
        keyder = openssl("pkey", "-in", self.key, "-outform", "DER", text=False).stdout
        text = openssl("x509", "-in", self.cert, "-noout", "-text").stdout
        cases = [
            ("a DER key appended", self.write("der-key.pem", self.pem.encode() + keyder)),
            ("a DER key after a blank line", self.write("der-key2.pem", self.pem.encode() + b"\n" + keyder)),
            ("the certificate's text before it", self.write("text.pem", text + self.pem)),
            ("a comment line after it, CRLF line ends",
             self.write("comment.pem", (self.pem + "issued for the service\n").replace("\n", "\r\n"))),
        ]
        for what, path in cases:
            with self.subTest(what):
                done = self.check(path)
                said = " ".join(done.stderr.split())  # CMake folds its messages
                self.assertEqual(done.returncode, 0, said)
                self.assertIn("VESK_SERVICE_CERT=", said)
                self.assertIn("only the certificate is installed", said)
                self.assertEqual(self.alone.read_bytes(), self.pem.encode())

    def test_what_is_not_one_certificate_alone_stops_the_configuration(self):
        lines = self.pem.splitlines()
        cut = "\n".join(lines[:4] + lines[-1:]) + "\n"  # the certificate's first bytes only
        der = openssl("x509", "-in", self.cert, "-outform", "DER", text=False).stdout
        cases = [
            ("missing", self.tmp / "nothing-here.pem", "no such file"),
            ("folder", self.tmp, "no such file"),
            ("certificate and key", self.write("both.pem", self.pem + self.keypem), "private key"),
            ("key and certificate", self.write("both2.pem", self.keypem + self.pem), "private key"),
            ("key alone", self.key, "private key"),
            ("two certificates", self.write("two.pem", self.pem + self.pem), "2 PEM blocks"),
            ("empty", self.write("empty.pem", ""), "0 PEM blocks"),
            ("DER", self.write("cert.der", der), "0 PEM blocks"),
            ("cut short", self.write("cut.pem", cut), "does not parse"),
        ]
        for what, path, why in cases:
            with self.subTest(what):
                done = self.check(path)
                self.assertNotEqual(done.returncode, 0)
                said = " ".join(done.stderr.split())  # CMake folds its messages
                self.assertIn("VESK_SERVICE_CERT=", said)
                self.assertIn(why, said)
                self.assertFalse(self.alone.exists())

    def test_configuring_the_project_checks_it(self):
        both = self.write("both3.pem", self.pem + self.keypem)
        build = self.tmp / "build"
        done = run("cmake", "-S", SOURCE, "-B", build, "-DVESK_SERVICE_CERT=" + str(both))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("VESK_SERVICE_CERT=", done.stderr)
        self.assertIn("private key", done.stderr)


if __name__ == "__main__":
    unittest.main()
