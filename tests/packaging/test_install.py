"""What `cmake --install` and `make package` give from the build tree of VESK_BUILD_DIR, and the
check of the service's addresses chosen when configuring."""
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
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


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
        if shutil.which("desktop-file-validate"):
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
        if shutil.which("appstreamcli"):
            done = run("appstreamcli", "validate", "--no-net", metainfo)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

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


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "dpkg-dev missing")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(tempfile.mkdtemp(prefix="vesk-package-"))
        done = run(SOURCE / "scripts" / "package.sh", BUILD, cls.out)
        if done.returncode != 0:
            raise AssertionError("package.sh failed:\n" + done.stdout + done.stderr)
        cls.deb = Path(done.stdout.strip().splitlines()[-1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_name_version_and_relations(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        version = self.field("Version")
        self.assertEqual(self.deb.name, "vesk_%s_%s.deb" % (version, arch))
        self.assertEqual(version.split("-")[0], shortversion())
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # From the binaries, and what no linker sees: the web engine's helper, the trust store.
        for needed in ("libc6", "libqt6webenginewidgets6", "libqt6webenginecore6-bin",
                       "libqt6multimedia6", "libsecret-1-0", "libcurl4", "ca-certificates"):
            self.assertIn(needed, depends)
        recommends = self.field("Recommends")
        self.assertIn("gnome-keyring", recommends)
        self.assertIn("notification-daemon", recommends)

    def test_contents_are_the_install_rules_and_root_owned(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        names = set()
        for line in listing:
            fields = line.split()
            self.assertEqual(fields[1], "root/root", line)
            names.add(fields[5].lstrip("."))
        with tempfile.TemporaryDirectory(prefix="vesk-rules-") as tmp:
            install("/usr", destdir=tmp)
            installed = {"/" + str(p.relative_to(tmp)) for p in Path(tmp).rglob("*") if not p.is_dir()}
        self.assertTrue(installed)
        self.assertEqual({n for n in names if not n.endswith("/")} - installed,
                         {"/usr/share/doc/vesk/copyright", "/usr/share/doc/vesk/changelog.Debian.gz",
                          "/usr/share/lintian/overrides/vesk"})
        self.assertTrue(installed <= names)

    @unittest.skipUnless(shutil.which("lintian"), "lintian missing")
    def test_lintian_finds_no_error_or_warning(self):
        done = run("lintian", "--fail-on", "error,warning", self.deb)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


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


if __name__ == "__main__":
    unittest.main()
