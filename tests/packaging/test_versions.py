"""The package's versions and where they go: debian/changelog's released entries, the site's
version and entry (scripts/site-changelog.sh), the configure checks of the site's revision and
contact, what scripts/package.sh copies and refuses, and the site's repository
(scripts/site-repository.sh). Needs no build."""
import datetime
import gzip
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import releases

SOURCE = Path(__file__).resolve().parents[1].parent
RELEASED = Path(__file__).resolve().parent / "changelog-released.txt"
RELEASE = SOURCE / "scripts" / "release.sh"
SITE_CHANGELOG = SOURCE / "scripts" / "site-changelog.sh"
REPOSITORY = SOURCE / "scripts" / "site-repository.sh"
PACKAGER = {"DEBFULLNAME": "Service informatique", "DEBEMAIL": "informatique@hopital.example"}
# The environment the scripts are run in: the caller's, less what a build sets for itself (a test
# package's VESK_TEST_PACKAGE=1, the packager's name, systemd's journal), which would change
# what they do and so what is expected of them.
BASE = {k: v for k, v in os.environ.items()
        if not k.startswith(("VESK_", "DEB_")) and
        k not in ("DEBFULLNAME", "DEBEMAIL", "JOURNAL_STREAM")}


def run(*args, **kwargs):
    kwargs.setdefault("text", True)
    kwargs.setdefault("env", BASE)
    return subprocess.run([str(a) for a in args], capture_output=True, **kwargs)


def later(first, second):
    return run("dpkg", "--compare-versions", first, "gt", second).returncode == 0


def passphrasekey(tmp, env, passphrase):
    """A site's signing key made as the README makes it, protected by passphrase (kept in
    tmp/passphrase) in env's GNUPGHOME; its fingerprint."""
    secret = tmp / "passphrase"
    secret.write_text(passphrase + "\n")
    secret.chmod(0o600)
    done = run("gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase-file", secret,
               "--quick-generate-key", "Hopital Exemple: Vesk <informatique@hopital.example>",
               "ed25519", "sign", "never", env=env)
    assert done.returncode == 0, done.stderr
    listed = run("gpg", "--batch", "--with-colons", "--list-secret-keys", env=env).stdout
    return re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.M).group(1)


class Releases(unittest.TestCase):
    """debian/changelog's releases: only the top entry may be UNRELEASED; a released entry's
    text is the one changelog-released.txt records, which is its text at its release commit;
    a release's tag names that commit; while the top entry is a release, nothing a package holds
    differs from its release commit. The history's checks are skipped, saying why, where the
    checkout has none (a package's build, a shallow clone)."""

    def setUp(self):
        self.text = (SOURCE / "debian" / "changelog").read_text(encoding="utf-8")

    def test_the_entries_are_as_recorded(self):
        found = releases.vesks(self.text)
        self.assertTrue(any(e.released for e in found))
        problems = releases.recordedproblems(self.text, releases.recorded(RELEASED))
        if problems:
            self.fail("\n".join(problems))

    def test_the_history_shows_each_release_as_recorded(self):
        why = releases.nohistory(SOURCE)
        if why:
            self.skipTest("the release commits are not checked: " + why)
        problems = releases.historyproblems(SOURCE, releases.recorded(RELEASED))
        if problems:
            self.fail("\n".join(problems))


# How a site finds the latest release, in a clone without tags: the newest commit whose subject
# scripts/release.sh wrote (docs/packaging.md's update line; the README's steps 1 and 2).
SELECT = ["log", "-1", "--format=%H", "-E", "--grep=^Vesk [^ ]+ released$"]
PACKAGING = SOURCE / "docs" / "packaging.md"
README = SOURCE / "README.md"


class ReleaseCommit(unittest.TestCase):
    def test_each_release_by_the_script_is_found_by_its_subject_alone(self):
        why = releases.nohistory(SOURCE)
        if why:
            self.skipTest("the release commits are not found: " + why)
        found = [e for e in releases.vesks((SOURCE / "debian" / "changelog").read_text(
            encoding="utf-8")) if e.released]
        # From 2.0.7-4 on, releases are scripts/release.sh's.
        scripted = [e for e in found if later(e.version, "2.0.7-3")]
        self.assertTrue(scripted)
        for entry in scripted:
            with self.subTest(version=entry.version):
                named = git(SOURCE, "log", "--format=%H", "-E", "--grep=^Vesk %s released$"
                            % re.sub(r"([.+])", r"\\\1", entry.version)).split()
                self.assertEqual(named, [releases.releasecommit(SOURCE, entry)])
        self.assertEqual(git(SOURCE, *SELECT).strip(), releases.releasecommit(SOURCE, scripted[0]))

    def test_the_documents_find_the_release_so(self):
        update = re.findall(r"^    (git fetch origin && git merge .*)$",
                            PACKAGING.read_text(encoding="utf-8"), re.M)
        self.assertEqual(update, ['git fetch origin && git merge --no-edit "$(git %s origin/main)"'
                                  % " ".join(SELECT[:-1] + ["--grep='^Vesk [^ ]+ released$'"])])
        steps = README.read_text(encoding="utf-8")
        for line in ('git switch --detach "$(git %s)"', 'git switch -c site "$(git %s)"'):
            self.assertIn("\n    %s\n" % line % " ".join(
                SELECT[:-1] + ["--grep='^Vesk [^ ]+ released$'"]), steps)
        # The build machine's clone keeps an identity, which the update's merge needs.
        self.assertRegex(steps, r"\n    git clone -c user\.name=\S.* -c user\.email=\S+ \S+ && cd "
                                r"vesk\n    git switch -c site ")


OS_RELEASES = {
    "Debian 12": 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\n'
                 'VERSION_CODENAME=bookworm\nID=debian\n',
    "Debian 13": 'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nVERSION_ID="13"\n'
                 'VERSION_CODENAME=trixie\nID=debian\n',
    "Debian testing": 'PRETTY_NAME="Debian GNU/Linux forky/sid"\nVERSION_CODENAME=forky\nID=debian\n',
    "Debian 14": 'PRETTY_NAME="Debian GNU/Linux 14 (forky)"\nVERSION_ID="14"\nID=debian\n',
    "Ubuntu 24.04": 'PRETTY_NAME="Ubuntu 24.04 LTS"\nVERSION_ID="24.04"\nVERSION_CODENAME=noble\n'
                    'ID=ubuntu\nID_LIKE=debian\n',
}
# Vesk's changelog, and with Vesk's next entry.
VESK_CHANGELOG = """vesk (2.0.7-3) bookworm; urgency=medium

  * The third revision.

 -- Vesk <support@vesk.invalid>  Wed, 16 Dec 2026 07:00:00 +0000

vesk (2.0.7-2) bookworm; urgency=medium

  * The second revision.

 -- Vesk <support@vesk.invalid>  Tue, 15 Dec 2026 19:00:00 +0000
"""
NEXT_ENTRY = """vesk (2.0.7-4) bookworm; urgency=medium

  * The next release.

 -- Vesk <support@vesk.invalid>  Thu, 17 Dec 2026 09:00:00 +0000

"""
# Work toward it, not released yet.
WORK_ENTRY = NEXT_ENTRY.replace(") bookworm;", ") UNRELEASED;")
# The commit a site builds, and its committer date (Thu, 17 Dec 2026 09:30:00 +0000).
COMMIT = "0123456789abcdef0123456789abcdef01234567"
COMMITTED = 1797499800
BUILT = ["--commit", COMMIT, "--date", str(COMMITTED)]


class SiteVersion(unittest.TestCase):
    """The package's version scripts/site-changelog.sh makes of the release and the site's
    revision, and the entry it writes."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-revision-"))
        for name, text in OS_RELEASES.items():
            (cls.tmp / name).write_text(text)
        cls.changelog = cls.tmp / "changelog"
        cls.changelog.write_text(VESK_CHANGELOG)
        cls.next = cls.tmp / "next"
        cls.next.write_text(NEXT_ENTRY + VESK_CHANGELOG)
        cls.work = cls.tmp / "work"
        cls.work.write_text(WORK_ENTRY + VESK_CHANGELOG)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def call(self, changelog, revision="", release="Debian 12", *options, env=None):
        env = dict(BASE, VESK_OS_RELEASE=str(self.tmp / release), **(env or {}))
        return run(SITE_CHANGELOG, *options, *BUILT, changelog, revision, env=env)

    def version(self, *args, **kwargs):
        done = self.call(*args, **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_the_version_for_each_revision_and_release(self):
        cases = [("", "Debian 12", "2.0.7-3+deb12"), ("1", "Debian 12", "2.0.7-3+deb12+site1"),
                 ("4", "Debian 12", "2.0.7-3+deb12+site4"), ("10", "Debian 12", "2.0.7-3+deb12+site10"),
                 ("", "Debian 13", "2.0.7-3+deb13"), ("1", "Debian 13", "2.0.7-3+deb13+site1")]
        for revision, release, expected in cases:
            with self.subTest(revision=revision, release=release):
                self.assertEqual(self.version(self.changelog, revision, release), expected)
        # Work toward 2.0.7-4: the commit's date and its first 12 digits.
        for revision, release, expected in [
                ("1", "Debian 12", "2.0.7-4~git20261217093000.0123456789ab+deb12+site1"),
                ("", "Debian 13", "2.0.7-4~git20261217093000.0123456789ab+deb13")]:
            with self.subTest(work=True, revision=revision, release=release):
                self.assertEqual(self.version(self.work, revision, release), expected)

    def test_the_commit_and_its_date_are_needed(self):
        for built in (["--commit", COMMIT], ["--date", str(COMMITTED)],
                      ["--commit", "g123", "--date", "1"], ["--commit", COMMIT, "--date", "x"]):
            with self.subTest(built=built):
                done = run(SITE_CHANGELOG, *built, self.changelog,
                           env=dict(BASE, VESK_OS_RELEASE=str(self.tmp / "Debian 12")))
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertIn("--commit HASH --date EPOCH", done.stderr)

    def test_another_system_is_refused_saying_which(self):
        cases = [("Debian testing", "forky/sid"), ("Debian 14", "Debian GNU/Linux 14"),
                 ("Ubuntu 24.04", "Ubuntu 24.04"), ("no such file", "without")]
        for release, said in cases:
            for options in ([], ["--write"]):
                with self.subTest(release=release, options=options):
                    done = self.call(self.changelog, "1", release, *options, env=PACKAGER)
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertIn(said, done.stderr)
                    self.assertIn("Debian 12 (bookworm)", done.stderr)
        self.assertEqual(self.changelog.read_text(), VESK_CHANGELOG)

    def test_versions_move_forward_across_revisions_releases_and_vesk_updates(self):
        # A site's sequence: Debian 12 at revisions 1, 2 and 9, then 10; its first Debian 13
        # builds; Vesk's next revision on both.
        v = {name: self.version(changelog, *args) for name, changelog, args in [
            ("12", self.changelog, ()), ("12 site1", self.changelog, ("1",)),
            ("12 site2", self.changelog, ("2",)), ("12 site9", self.changelog, ("9",)),
            ("12 site10", self.changelog, ("10",)), ("13", self.changelog, ("", "Debian 13")),
            ("13 site1", self.changelog, ("1", "Debian 13")),
            ("next 12", self.next, ()), ("next 12 site1", self.next, ("1",)),
            ("next 13 site1", self.next, ("1", "Debian 13")),
            ("work 12 site1", self.work, ("1",)), ("work 12 site9", self.work, ("9",)),
            ("work 13 site1", self.work, ("1", "Debian 13"))]}
        above = [("12 site1", "12"), ("12 site2", "12 site1"), ("12 site10", "12 site9"),
                 ("13 site1", "13"), ("next 12 site1", "next 12")]
        # Every Debian 13 build above every Debian 12 one of the same Vesk revision.
        above += [(high, low) for high in ("13", "13 site1")
                  for low in ("12", "12 site1", "12 site2", "12 site10")]
        # Vesk's next revision above everything of this one, on either release.
        above += [(high, low) for high in ("next 12", "next 12 site1", "next 13 site1")
                  for low in v if not low.startswith("next")]
        # Work toward the next revision: above this one, below its release on either release.
        above += [(work, low) for work in ("work 12 site1", "work 13 site1")
                  for low in v if not low.startswith(("next", "work"))]
        above += [(high, work) for high in ("next 12", "next 13 site1")
                  for work in ("work 12 site1", "work 12 site9", "work 13 site1")]
        above += [("work 13 site1", "work 12 site9")]
        above += [("next 13 site1", "next 12 site1")]
        # And above the versions sites had before the release came first.
        above += [(high, old) for high in v for old in ("2.0.7-2+site9", "2.0.7-2+site1+deb13")]
        for high, low in above:
            high, low = v[high], v.get(low, low)
            with self.subTest(higher=high, lower=low):
                self.assertTrue(later(high, low))

    def test_the_entry_records_the_release_the_notes_and_the_packager(self):
        fields = ["Version", "Distribution", "Timestamp", "Maintainer", "Source", "Urgency"]

        def parsed(path):
            return {f: run("dpkg-parsechangelog", "-l", path, "-S", f).stdout.strip() for f in fields}
        vesk = parsed(self.changelog)
        notes = ["Built from Vesk's sources at commit 95275f9abcde.",
                 "Discovery URLs: https://d1.hopital.example/getvesk2.php "
                 "https://d2.hopital.example/getvesk2.php."]
        for revision, release, version, codename in [
                ("1", "Debian 12", "2.0.7-3+deb12+site1", "bookworm"),
                ("", "Debian 13", "2.0.7-3+deb13", "trixie")]:
            with self.subTest(revision=revision, release=release):
                copy = self.tmp / "copy"
                copy.write_text(VESK_CHANGELOG)
                options = ["--write"] + [a for n in notes for a in ("--note", n)]
                self.assertEqual(self.version(copy, revision, release, *options, env=PACKAGER),
                                 version)
                self.assertEqual(parsed(copy), dict(
                    vesk, Version=version, Distribution=codename,
                    Timestamp=str(COMMITTED),
                    Maintainer="Service informatique <informatique@hopital.example>"))
                changes = run("dpkg-parsechangelog", "-l", copy, "-S", "Changes").stdout
                said = " ".join(changes.split())
                self.assertIn("built for Debian %s (%s)." % (release[-2:], codename), said)
                for note in notes:
                    self.assertIn("* " + note, said)
                self.assertTrue(copy.read_text().endswith("\n\n" + VESK_CHANGELOG))
        copy.write_text(WORK_ENTRY + VESK_CHANGELOG)
        self.assertEqual(self.version(copy, "2", "Debian 12", "--write", env=PACKAGER),
                         "2.0.7-4~git20261217093000.0123456789ab+deb12+site2")
        said = " ".join(run("dpkg-parsechangelog", "-l", copy, "-S", "Changes").stdout.split())
        self.assertIn("Site revision 2 of unreleased work toward Vesk's 2.0.7-4 (commit "
                      "0123456789ab), built for Debian 12 (bookworm).", said)

    def test_the_entry_needs_the_sites_packager(self):
        copy = self.tmp / "nopackager"
        for env in ({"DEBFULLNAME": "", "DEBEMAIL": ""},
                    {"DEBFULLNAME": "Service informatique", "DEBEMAIL": ""},
                    {"DEBFULLNAME": "A <b>", "DEBEMAIL": "a@hopital.example"},
                    {"DEBFULLNAME": "Service", "DEBEMAIL": "not-an-address"}):
            with self.subTest(env=env):
                copy.write_text(VESK_CHANGELOG)
                done = self.call(copy, "1", "Debian 12", "--write", env=env)
                self.assertEqual(done.returncode, 1)
                self.assertIn("DEBFULLNAME", done.stderr)
                self.assertEqual(copy.read_text(), VESK_CHANGELOG)

    def test_a_bad_revision_is_refused_when_configuring_and_packaging(self):
        probe = self.tmp / "probe.cmake"
        probe.write_text('include("%s")\nvesk_check_revision("${R}")\n'
                         % (SOURCE / "cmake" / "VeskSite.cmake"))
        for revision in ["0", "01", "-1", "1.5", "+site1", "site1", "x", "1\n2"]:
            with self.subTest(revision=revision):
                done = run("cmake", "-DR=" + revision, "-P", probe)
                said = " ".join(done.stderr.split())
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("VESK_SITE_REVISION=", said)
                self.assertIn("expected", said)
                refused = self.call(self.changelog, revision)
                self.assertEqual((refused.returncode, refused.stdout), (1, ""))
                self.assertIn("VESK_SITE_REVISION=", refused.stderr)
        for revision in ["", "1", "12"]:
            self.assertEqual(run("cmake", "-DR=" + revision, "-P", probe).returncode, 0, revision)


class SiteContact(unittest.TestCase):
    """-DVESK_SITE_CONTACT, the package's Maintainer, as configuring checks it."""

    def test_a_name_and_an_address_that_receives_mail(self):
        with tempfile.TemporaryDirectory(prefix="vesk-contact-") as tmp:
            probe = Path(tmp) / "probe.cmake"
            probe.write_text('include("%s")\nvesk_check_contact("${C}")\n'
                             % (SOURCE / "cmake" / "VeskSite.cmake"))
            cases = [("", True), ("Service informatique <informatique@hopital.example>", True),
                     ("Équipe Vesk du CHU <vesk-it@chu.example.fr>", True),
                     ("Vesk <support@vesk.invalid>", False), ("informatique@hopital.example", False),
                     ("<informatique@hopital.example>", False), ("A, B <a@hopital.example>", False),
                     ("Service <informatique@localhost>", False), ("Service <a b@hopital.example>", False)]
            for contact, taken in cases:
                with self.subTest(contact=contact):
                    done = run("cmake", "-DC=" + contact, "-P", probe)
                    self.assertEqual(done.returncode == 0, taken, done.stderr)
                    if not taken:
                        self.assertIn("VESK_SITE_CONTACT=", " ".join(done.stderr.split()))


def git(tree, *args, **kwargs):
    done = run("git", "-C", tree, "-c", "user.name=t", "-c", "user.email=t@hopital.example", *args,
               **kwargs)
    if done.returncode != 0:
        raise AssertionError("git %s: %s" % (args[0], done.stderr))
    return done.stdout


class PackageCopy(unittest.TestCase):
    """What scripts/package.sh takes from a checkout: its last commit alone, with the site's
    entry and contact in the copy; changes to tracked files and sources outside git refused."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vesk-copy-"))
        self.tree = self.tmp / "checkout"
        for name in ["scripts/package.sh", "scripts/site-changelog.sh",
                     "scripts/site-repository.sh", "debian/control"]:
            (self.tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE / name, self.tree / name)
        for name, text in [("debian/changelog", VESK_CHANGELOG),
                           ("client/ui/Main.cpp", "int main() {}\n"), (".gitignore", "/build*/\n")]:
            (self.tree / name).parent.mkdir(parents=True, exist_ok=True)
            (self.tree / name).write_text(text)
        git(self.tree, "init", "-q")
        git(self.tree, "add", "-A")
        git(self.tree, "commit", "-q", "-m", "sources")
        self.cert = self.tmp / "service.pem"
        done = run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-keyout", self.tmp / "key.pem", "-out", self.cert, "-subj",
                   "/CN=service.example", "-days", "30")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.release = self.tmp / "os-release"
        self.release.write_text(OS_RELEASES["Debian 12"])
        self.cache("Service informatique <informatique@hopital.example>")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def cache(self, contact, host="www.hopital.example",
              urls="https://d1.hopital.example/g https://d2.hopital.example/g", cert=None):
        build = self.tree / "build"
        build.mkdir(exist_ok=True)
        (build / "CMakeCache.txt").write_text(
            "VESK_SITE_REVISION:STRING=2\nVESK_SITE_HOST:STRING=%s\n"
            "VESK_DISCOVERY_URLS:STRING=%s\n"
            "VESK_SERVICE_CERT:FILEPATH=%s\nVESK_SITE_CONTACT:STRING=%s\n"
            % (host, urls, self.cert if cert is None else cert, contact))

    def package(self, tree=None, **env):
        tree = tree or self.tree
        env = dict(BASE, **{"VESK_PACKAGE_COPY_ONLY": "1", "VESK_OS_RELEASE": str(self.release),
                                  "DEBFULLNAME": "", "DEBEMAIL": "", "VESK_REPOSITORY": "", **env})
        for name in ("DEBFULLNAME", "DEBEMAIL", "VESK_REPOSITORY"):
            if not env[name]:
                del env[name]
        return run(tree / "scripts" / "package.sh", tree / "build", self.tmp / "out", env=env)

    def test_the_last_commit_reaches_the_copy_with_the_sites_entry(self):
        (self.tree / "client/ui/Stray.cpp").write_text("#error not the site's sources\n")
        before = git(self.tree, "status", "--porcelain")
        done = self.package()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        copy = self.tmp / "out" / "vesk-package" / "vesk-2.0.7"
        found = sorted(str(p.relative_to(copy)) for p in copy.rglob("*") if not p.is_dir())
        self.assertEqual(found, sorted([
            ".gitignore", "client/ui/Main.cpp", "debian/changelog", "debian/control",
            "debian/vesk-site/options.cmake", "debian/vesk-site/serveur.vesk.a.118.pem",
            "scripts/package.sh", "scripts/site-changelog.sh", "scripts/site-repository.sh"]))
        changelog = copy / "debian" / "changelog"
        self.assertEqual(run("dpkg-parsechangelog", "-l", changelog, "-S", "Version").stdout.strip(),
                         "2.0.7-3+deb12+site2")
        # Dated as the commit built, whenever it is built.
        self.assertEqual(run("dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp").stdout.strip(),
                         git(self.tree, "log", "-1", "--format=%ct").strip())
        # Signed by the contact when DEBFULLNAME and DEBEMAIL are not set.
        self.assertEqual(run("dpkg-parsechangelog", "-l", changelog, "-S", "Maintainer").stdout.strip(),
                         "Service informatique <informatique@hopital.example>")
        said = " ".join(run("dpkg-parsechangelog", "-l", changelog, "-S", "Changes").stdout.split())
        commit = git(self.tree, "describe", "--always", "--abbrev=12").strip()
        fingerprint = run("openssl", "x509", "-in", self.cert, "-noout", "-fingerprint",
                          "-sha256").stdout.strip().split("=", 1)[1].replace(":", "")
        for wanted in ["at commit %s." % commit, "Site host: www.hopital.example.",
                       "Discovery URLs: https://d1.hopital.example/g https://d2.hopital.example/g.",
                       "SHA-256 fingerprint: %s." % fingerprint]:
            self.assertIn(wanted, said)
        control = (copy / "debian" / "control").read_text()
        self.assertIn("\nMaintainer: Service informatique <informatique@hopital.example>\n", control)
        self.assertEqual(git(self.tree, "status", "--porcelain"), before)
        self.assertEqual((self.tree / "debian/changelog").read_text(), VESK_CHANGELOG)

    def test_work_between_releases_sorts_below_the_release_it_leads_to(self):
        (self.tree / "debian/changelog").write_text(WORK_ENTRY + VESK_CHANGELOG)
        git(self.tree, "commit", "-q", "-a", "-m", "work toward 2.0.7-4")
        commit = git(self.tree, "rev-parse", "HEAD").strip()
        when = git(self.tree, "log", "-1", "--format=%cd", "--date=format-local:%Y%m%d%H%M%S",
                   env=dict(BASE, TZ="UTC")).strip()
        done = self.package()
        self.assertEqual(done.returncode, 0, done.stderr)
        changelog = self.tmp / "out" / "vesk-package" / "vesk-2.0.7" / "debian" / "changelog"
        version = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version").stdout.strip()
        self.assertEqual(version, "2.0.7-4~git%s.%s+deb12+site2" % (when, commit[:12]))
        self.assertTrue(later("2.0.7-4+deb12", version) and later(version, "2.0.7-3+deb13+site9"))

    def test_the_packager_signs_when_given(self):
        done = self.package(DEBFULLNAME="Camille Martin", DEBEMAIL="c.martin@hopital.example")
        self.assertEqual(done.returncode, 0, done.stderr)
        changelog = self.tmp / "out" / "vesk-package" / "vesk-2.0.7" / "debian" / "changelog"
        self.assertEqual(run("dpkg-parsechangelog", "-l", changelog, "-S", "Maintainer").stdout.strip(),
                         "Camille Martin <c.martin@hopital.example>")

    def test_what_cannot_be_a_sites_package_is_refused(self):
        outside = self.tmp / "outside"
        shutil.copytree(self.tree, outside, ignore=shutil.ignore_patterns(".git"))

        def edited():
            (self.tree / "client/ui/Main.cpp").write_text("int main() { return 1; }\n")

        def staged():
            edited()
            git(self.tree, "add", "client/ui/Main.cpp")

        def deleted():
            (self.tree / "client/ui/Main.cpp").unlink()

        cases = [("a tracked file changed", edited, None, {}, "changes to tracked files"),
                 ("a change staged", staged, None, {}, "changes to tracked files"),
                 ("a tracked file deleted", deleted, None, {}, "changes to tracked files"),
                 ("sources outside git", None, outside, {}, "not a git checkout"),
                 ("no contact", lambda: self.cache(""), None, {}, "-DVESK_SITE_CONTACT"),
                 ("another release", None, None, {"VESK_OS_RELEASE": "/nonexistent"}, "Debian 12")]
        for what, change, tree, env, said in cases:
            with self.subTest(what):
                if change:
                    change()
                done = self.package(tree, **env)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(said, done.stderr)
                self.assertFalse((self.tmp / "out" / "vesk-package").exists())
                git(self.tree, "reset", "-q", "--hard")
                self.cache("Service informatique <informatique@hopital.example>")

    def test_a_package_that_cannot_log_in_is_a_test_package_asked_for(self):
        contact = "Service informatique <informatique@hopital.example>"
        placeholders = ("https://decouverte1.vesk.invalid/getvesk2.php "
                        "https://decouverte2.vesk.invalid/getvesk2.php")
        cases = [("no URLs", {"urls": ""}, ["no -DVESK_DISCOVERY_URLS"]),
                 ("placeholder URLs", {"urls": placeholders}, ["no -DVESK_DISCOVERY_URLS"]),
                 ("no host", {"host": ""}, ["no -DVESK_SITE_HOST"]),
                 ("placeholder host", {"host": "www.vesk.invalid"}, ["no -DVESK_SITE_HOST"]),
                 ("no certificate", {"cert": ""}, ["no -DVESK_SERVICE_CERT"]),
                 ("none", {"urls": "", "host": "", "cert": ""},
                  ["no -DVESK_DISCOVERY_URLS", "no -DVESK_SITE_HOST", "no -DVESK_SERVICE_CERT"])]
        for what, values, said in cases:
            with self.subTest(what):
                self.cache(contact, **values)
                done = self.package()
                text = " ".join(done.stderr.split())
                self.assertEqual(done.returncode, 1, text)
                for words in said + ["make package TEST_PACKAGE=1"]:
                    self.assertIn(words, text)
                self.assertFalse((self.tmp / "out" / "vesk-package").exists())
                asked = self.package(VESK_TEST_PACKAGE="1")
                self.assertEqual(asked.returncode, 0, asked.stderr)
                self.assertIn("package: warning: a test package", asked.stderr)
                shutil.rmtree(self.tmp / "out")


# What make package records of the site's values in its entry, as scripts/site-changelog.sh
# folds it.
SITE_VALUES = {"urls": "https://decouverte1.hopital.example/getvesk2.php\n    "
                       "https://decouverte2.hopital.example/getvesk2.php",
               "host": "www.hopital.example", "fingerprint": "0452F135C4D5127ACF0E1548539855"
               "23054B22D98E67C84786504FBAFCBC48FC", "certificate": True}
CERTIFICATE = "usr/lib/vesk/VeskComposants/serveur.vesk.a.118.pem"


def vesk_deb(folder, version, name=None, entry=True, **values):
    """A package named vesk at version holding what the repository reads of one: its site entry
    (values as SITE_VALUES, a value None left out, "none" where the build had none) and the
    service certificate's file, unless certificate=False."""
    values = dict(SITE_VALUES, **values)
    tree = folder / ("tree-" + (name or version))
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        "Package: vesk\nVersion: %s\nArchitecture: amd64\nSection: net\nPriority: optional\n"
        "Maintainer: Service informatique <informatique@hopital.example>\n"
        "Description: secure instant messaging\n" % version)
    doc = tree / "usr" / "share" / "doc" / "vesk"
    doc.mkdir(parents=True)
    if entry:
        notes = ["Site revision 1 of Vesk's 2.0.7-4, built for Debian 12 (bookworm).",
                 "Built from Vesk's sources at commit 0123456789ab."]
        notes += ["%s: %s." % (label, values[key]) for label, key in [
            ("Discovery URLs", "urls"), ("Site host", "host"),
            ("Service certificate's SHA-256 fingerprint", "fingerprint")]
            if values[key] is not None]
        text = ("vesk (%s) bookworm; urgency=medium\n\n%s\n\n -- Camille Martin "
                "<c.martin@hopital.example>  Thu, 17 Dec 2026 09:30:00 +0000\n\n"
                % (version, "\n".join("  * " + n for n in notes)))
    else:
        text = ("vesk (2.0.7-4) bookworm; urgency=medium\n\n  * Vesk's release.\n\n -- Vesk "
                "<support@vesk.invalid>  Thu, 17 Dec 2026 09:00:00 +0000\n\n")
    with gzip.open(doc / "changelog.Debian.gz", "wt") as f:
        f.write(text)
    if values["certificate"]:
        (tree / CERTIFICATE).parent.mkdir(parents=True)
        (tree / CERTIFICATE).write_text("-----BEGIN CERTIFICATE-----\n")
    deb = folder / ("vesk_%s_amd64.deb" % (name or version))
    done = run("dpkg-deb", "--root-owner-group", "--build", tree, deb)
    assert done.returncode == 0, done.stderr
    return deb


def repository_state(repo):
    """Every file's bytes, and what is served, with its time (reprepro's reads rewrite its
    database's version file as it was)."""
    return sorted((str(p.relative_to(repo)), p.read_bytes(),
                   p.stat().st_mtime_ns if p.relative_to(repo).parts[0] == "public" else 0)
                  for p in repo.rglob("*") if p.is_file())


class SiteRepository(unittest.TestCase):
    """scripts/site-repository.sh: the repository made and signed for a time, signed again by
    refresh, each release's package in its suite, what the other release's workstations keep,
    and a version that goes back or was never released refused saying why."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-repository-"))
        cls.env = dict(BASE, GNUPGHOME=str(cls.tmp / "gnupg"))
        (cls.tmp / "gnupg").mkdir(mode=0o700)
        done = run("gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                   "Hôpital Exemple: Vesk <informatique@hopital.example>", "ed25519", "sign", "never",
                   env=cls.env)
        assert done.returncode == 0, done.stderr
        listed = run("gpg", "--batch", "--with-colons", "--list-secret-keys", env=cls.env).stdout
        cls.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.M).group(1)
        cls.debs = {version: vesk_deb(cls.tmp, version) for version in [
            "2.0.7-3+deb12+site1", "2.0.7-3+deb12+site2", "2.0.7-3+deb13+site1", "2.0.7-4+deb12",
            "2.0.7-4+deb13", "2.0.7-4+deb13+site1", "2.0.7-2+site5",
            "2.0.7-4~git20261217093000.0123456789ab+deb12+site1"]}

    @classmethod
    def tearDownClass(cls):
        run("gpgconf", "--kill", "all", env=cls.env)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def repo(self, name, *options):
        repo = self.tmp / name
        done = run(REPOSITORY, "init", *options, repo, self.fingerprint,
                   "https://apt.hopital.example/vesk", "Hopital Exemple", env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return repo

    def signed(self, repo, suite):
        """The suite's Release, its signatures checked against the exported key alone, as apt
        checks them: its fields."""
        folder = repo / "public" / "dists" / suite
        keyring = repo / "public" / "vesk-site.pgp"
        for args in (["InRelease"], ["Release.gpg", "Release"]):
            done = run("gpgv", "--keyring", keyring, *[folder / a for a in args], env=self.env)
            self.assertEqual(done.returncode, 0, done.stderr)
        return dict(re.findall(r"^([A-Za-z-]+): (.*)$", (folder / "Release").read_text(), re.M))

    def validity(self, fields):
        """The days from a Release's Date to its Valid-Until, and its Date's distance from now."""
        def when(text):
            return datetime.datetime.strptime(text, "%a, %d %b %Y %H:%M:%S %Z").replace(
                tzinfo=datetime.timezone.utc)
        now = datetime.datetime.now(datetime.timezone.utc)
        return ((when(fields["Valid-Until"]) - when(fields["Date"])).total_seconds() / 86400,
                abs((now - when(fields["Date"])).total_seconds()))

    def publish(self, repo, version):
        return run(REPOSITORY, "publish", repo, self.debs[version], env=self.env)

    def held(self, repo, suite):
        return run("reprepro", "-b", repo, "--list-format", "${version}\n", "list", suite, "vesk",
                   env=self.env).stdout.strip()

    def test_the_repository_is_signed_and_each_release_has_its_suite(self):
        repo = self.repo("made")
        public = repo / "public"
        for version in ["2.0.7-3+deb12+site1", "2.0.7-3+deb13+site1"]:
            done = self.publish(repo, version)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.held(repo, "bookworm"), "2.0.7-3+deb12+site1")
        self.assertEqual(self.held(repo, "trixie"), "2.0.7-3+deb13+site1")
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite=suite):
                fields = self.signed(repo, suite)
                self.assertEqual((fields["Origin"], fields["Codename"]), ("Hopital Exemple", suite))
                # Valid 14 days from its signature, made now.
                days, ago = self.validity(fields)
                self.assertEqual(days, 14)
                self.assertLess(ago, 3600)
                sources = (public / ("vesk-%s.sources" % suite)).read_text()
                self.assertIn("URIs: https://apt.hopital.example/vesk\nSuites: %s\n" % suite, sources)
                self.assertIn("Signed-By: /etc/apt/keyrings/vesk-site.pgp\n", sources)
        # reprepro's own database and configuration are not among what is served.
        self.assertEqual(sorted(p.name for p in public.iterdir()),
                         ["dists", "pool", "vesk-bookworm.sources", "vesk-site.pgp",
                          "vesk-trixie.sources"])

    def test_a_version_that_does_not_move_forward_is_refused(self):
        repo = self.repo("forward")
        for version in ["2.0.7-3+deb12+site1", "2.0.7-3+deb12+site2"]:
            self.assertEqual(self.publish(repo, version).returncode, 0)
        cases = [("2.0.7-3+deb12+site1", "holds vesk 2.0.7-3+deb12+site2 for bookworm",
                  "-DVESK_SITE_REVISION=3"),
                 ("2.0.7-3+deb12+site2", "holds vesk 2.0.7-3+deb12+site2 for bookworm",
                  "-DVESK_SITE_REVISION=3"),
                 ("2.0.7-2+site5", "names no Debian release", "+deb12")]
        for version, there, what in cases:
            with self.subTest(version=version):
                done = self.publish(repo, version)
                said = " ".join(done.stderr.split())
                self.assertEqual(done.returncode, 1, said)
                self.assertIn(there, said)
                self.assertIn(what, said)
                self.assertEqual(self.held(repo, "bookworm"), "2.0.7-3+deb12+site2")
        # Vesk's next revision moves on without a site revision, on each release.
        for version in ["2.0.7-4+deb12", "2.0.7-3+deb13+site1", "2.0.7-4+deb13"]:
            self.assertEqual(self.publish(repo, version).returncode, 0, version)
        done = run(REPOSITORY, "check", repo, "2.0.7-3+deb12+site9", env=self.env)
        said = " ".join(done.stderr.split())
        self.assertEqual(done.returncode, 1)
        self.assertIn("holds vesk 2.0.7-4+deb12 for bookworm", said)
        self.assertIn("Vesk's 2.0.7-4 or later", said)
        self.assertEqual(run(REPOSITORY, "check", repo, "2.0.7-4+deb12+site1",
                             env=self.env).returncode, 0)

    def test_init_refuses_what_it_cannot_sign_or_serve(self):
        cases = [(["0123456789ABCDEF0123456789ABCDEF01234567", "https://apt.hopital.example/v"],
                  "no secret key"),
                 ([self.fingerprint, "apt.hopital.example/vesk"], "URL")]
        for args, said in cases:
            with self.subTest(said=said):
                repo = self.tmp / "refused"
                done = run(REPOSITORY, "init", repo, *args, env=self.env)
                self.assertEqual(done.returncode, 1)
                self.assertIn(said, done.stderr)
                self.assertFalse((repo / "conf" / "distributions").exists())
        repo = self.repo("twice")
        done = run(REPOSITORY, "init", repo, self.fingerprint, "https://apt.hopital.example/v",
                   env=self.env)
        self.assertEqual(done.returncode, 1)
        self.assertIn("already holds a repository", done.stderr)


    def test_the_repositorys_url_is_https_to_a_host_or_a_file_path(self):
        cases = [("https://apt.hopital.example/vesk", True), ("https://apt.hopital.example", True),
                 ("https://apt.hopital.example:8443/vesk/", True), ("https://10.1.2.3/vesk", True),
                 ("https://a:65535/v", True), ("file:///srv/vesk-site", True),
                 ("https:///srv", False), ("file://relative", False), ("file:///", False),
                 ("file://host/srv", False), ("http://apt.hopital.example/vesk", False),
                 ("ftp://apt.hopital.example/vesk", False), ("/srv/vesk-site", False),
                 ("https://apt.hopital.example:0/v", False), ("https://a:65536/v", False),
                 ("https://-apt.hopital.example/v", False), ("https://apt..example/v", False),
                 ("https://apt.hopital.example/a b", False), ("https://user@apt.example/v", False)]
        for number, (url, taken) in enumerate(cases):
            with self.subTest(url=url):
                repo = self.tmp / ("url-%d" % number)
                done = run(REPOSITORY, "init", repo, self.fingerprint, url, env=self.env)
                self.assertEqual(done.returncode, 0 if taken else 1, done.stderr)
                if taken:
                    sources = (repo / "public" / "vesk-bookworm.sources").read_text()
                    self.assertIn("URIs: %s\n" % url.rstrip("/"), sources)
                else:
                    said = " ".join(done.stderr.split())
                    self.assertIn('URL "%s"' % url, said)
                    self.assertIn("https://HOST/PATH", said)
                    self.assertIn("file:///PATH", said)
                    self.assertFalse(repo.exists())

    def test_refresh_signs_again_for_the_days_chosen_at_init(self):
        repo = self.repo("refreshed", "--valid-for", "3")
        self.assertEqual(self.publish(repo, "2.0.7-3+deb12+site1").returncode, 0)
        release = repo / "public" / "dists" / "bookworm" / "Release"
        # An old signature: the Release as it was signed weeks ago.
        release.write_text(re.sub(r"(?m)^(Date|Valid-Until): .*$", r"\1: Mon, 02 Nov 2026 08:00:00 UTC",
                                  release.read_text()))
        done = run(REPOSITORY, "refresh", repo, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite=suite):
                fields = self.signed(repo, suite)
                days, ago = self.validity(fields)
                self.assertEqual(days, 3)
                self.assertLess(ago, 3600)
                self.assertIn("site-repository: %s signed again, valid until %s"
                              % (suite, fields["Valid-Until"]), done.stdout)
        self.assertEqual(self.held(repo, "bookworm"), "2.0.7-3+deb12+site1")

    def test_refresh_gives_a_repository_made_without_lapsing_signatures_its_days(self):
        repo = self.repo("older")
        conf = repo / "conf" / "distributions"
        conf.write_text(re.sub(r"(?m)^ValidFor: .*\n", "", conf.read_text()))
        done = run(REPOSITORY, "refresh", repo, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("each now valid 14 days", done.stdout)
        for suite in ("bookworm", "trixie"):
            self.assertEqual(self.validity(self.signed(repo, suite))[0], 14)

    def test_refresh_and_init_refuse_what_is_no_repository_changing_nothing(self):
        folder = self.tmp / "not-a-repository"
        (folder / "conf").mkdir(parents=True, exist_ok=True)
        (folder / "notes.txt").write_text("not a repository\n")

        def listing():
            return sorted((str(p.relative_to(self.tmp)), p.stat().st_mtime_ns)
                          for p in self.tmp.glob("not-a-repository*/**/*"))
        before = listing()
        cases = [(["refresh", folder], "holds no repository"),
                 (["refresh", self.tmp / "not-a-repository-either"], "holds no repository")]
        cases += [(["init", "--valid-for", days, folder, self.fingerprint,
                    "https://apt.hopital.example/vesk"], "--valid-for") for days in ("0", "x", "1000")]
        for args, said in cases:
            with self.subTest(args=args):
                done = run(REPOSITORY, *args, env=self.env)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(said, done.stderr)
                self.assertEqual(listing(), before)

    def test_publishing_says_what_the_other_releases_workstations_keep(self):
        repo = self.repo("suites")
        cases = [("2.0.7-3+deb12+site1", "trixie holds no vesk: a workstation moved to Debian 13 "
                  "keeps its Debian 12 build until the Debian 13 build of 2.0.7-3+site1 is "
                  "published in trixie"),
                 ("2.0.7-3+deb13+site1", None),
                 ("2.0.7-4+deb12", "the Debian 13 workstations keep vesk 2.0.7-3+deb13+site1 until "
                  "the Debian 13 build of 2.0.7-4 is published in trixie"),
                 ("2.0.7-4+deb13", None),
                 ("2.0.7-4+deb13+site1", "the Debian 12 workstations keep vesk 2.0.7-4+deb12 until "
                  "the Debian 12 build of 2.0.7-4+site1 is published in bookworm")]
        for version, said in cases:
            with self.subTest(version=version):
                done = self.publish(repo, version)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = [line for line in done.stdout.splitlines()
                         if line.startswith("site-repository: ")]
                self.assertRegex(lines[0], r"^site-repository: vesk %s published in %s "
                                 % (re.escape(version), "trixie" if "+deb13" in version else "bookworm"))
                self.assertEqual(lines[1:], ["site-repository: " + said] if said else [])

    def test_a_build_of_unreleased_work_is_refused(self):
        repo = self.repo("unreleased")
        version = "2.0.7-4~git20261217093000.0123456789ab+deb12+site1"
        for done in (self.publish(repo, version), run(REPOSITORY, "check", repo, version,
                                                      env=self.env)):
            said = " ".join(done.stderr.split())
            self.assertEqual(done.returncode, 1, said)
            self.assertIn("is a build of unreleased work toward Vesk's 2.0.7-4", said)
            self.assertIn("UNRELEASED", said)
        self.assertEqual(self.held(repo, "bookworm"), "")

    def test_a_package_that_cannot_log_in_is_refused_saying_what_it_lacks(self):
        repo = self.repo("login")
        published = self.publish(repo, "2.0.7-3+deb12+site1")
        self.assertEqual(published.returncode, 0, published.stderr)
        cases = [("urls", {"urls": "none"}, ["the discovery URLs (-DVESK_DISCOVERY_URLS)"]),
                 ("placeholders", {"urls": "https://decouverte1.vesk.invalid/getvesk2.php "
                                   "https://decouverte2.vesk.invalid/getvesk2.php",
                                   "host": "www.vesk.invalid"},
                  ["the discovery URLs", "the site host (-DVESK_SITE_HOST)"]),
                 ("host", {"host": "none"}, ["the site host (-DVESK_SITE_HOST)"]),
                 ("fingerprint", {"fingerprint": "none"},
                  ["the service certificate (-DVESK_SERVICE_CERT)"]),
                 ("file", {"certificate": False}, ["the service certificate"]),
                 ("all", {"urls": "none", "host": "none", "fingerprint": "none",
                          "certificate": False},
                  ["the discovery URLs", "the site host", "the service certificate"]),
                 ("entry", {"entry": False}, ["a site entry in its changelog"])]
        for name, values, said in cases:
            with self.subTest(name):
                deb = vesk_deb(self.tmp, "2.0.7-3+deb12+site2", name="login-" + name, **values)
                before = repository_state(repo)
                done = run(REPOSITORY, "publish", repo, deb, env=dict(self.env,
                                                                      JOURNAL_STREAM="8:1"))
                text = " ".join(done.stderr.split())
                self.assertEqual(done.returncode, 1, text)
                self.assertTrue(text.startswith("<3>site-repository: %s not changed: vesk "
                                                "2.0.7-3+deb12+site2 cannot log in" % repo), text)
                for words in said + ["make package"]:
                    self.assertIn(words, text)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertEqual(repository_state(repo), before)
        self.assertEqual(self.held(repo, "bookworm"), "2.0.7-3+deb12+site1")

    def test_bad_input_is_refused_naming_the_repository_changing_nothing(self):
        repo = self.repo("input")
        published = self.publish(repo, "2.0.7-3+deb12+site1")
        self.assertEqual(published.returncode, 0, published.stderr)
        deb = self.debs["2.0.7-3+deb12+site2"]
        afile = self.tmp / "a-file"
        afile.write_text("not a repository\n")
        notdeb = self.tmp / "not-a-package.deb"
        notdeb.write_text("not a package\n")
        conf = repo / "conf" / "distributions"
        text = conf.read_text()
        unknown = "0123456789ABCDEF0123456789ABCDEF01234567"

        def keyless():
            conf.write_text(text.replace(self.fingerprint, unknown))

        def signless():
            conf.write_text(re.sub(r"(?m)^SignWith: .*\n", "", text))
        cases = [(["refresh", self.tmp / "nowhere"], None, "nowhere holds no repository"),
                 (["refresh", afile], None, "a-file holds no repository"),
                 (["publish", afile, deb], None, "a-file holds no repository"),
                 (["timer", self.tmp / "nowhere"], None, "holds no repository"),
                 (["init", afile, self.fingerprint, "file:///srv/v"], None, "is not a folder"),
                 (["publish", repo, self.tmp / "missing.deb"], None, "missing.deb is no file"),
                 (["publish", repo, notdeb], None, "not-a-package.deb is not a vesk package"),
                 (["publish", repo, deb], keyless, "the key %s is not in gpg's key ring" % unknown),
                 (["refresh", repo], keyless, "the key %s is not in gpg's key ring" % unknown),
                 (["refresh", repo], signless, "names no key to sign with"),
                 (["init", "--valid-for", "2", self.tmp / "short", self.fingerprint,
                   "file:///srv/v"], None, "3 to 999")]
        for args, change, said in cases:
            with self.subTest(args=args[:1] + [str(a) for a in args[1:]]):
                before = repository_state(repo), afile.read_text()
                if change:
                    change()
                done = run(REPOSITORY, *args, env=dict(self.env, JOURNAL_STREAM="8:1",
                                                       VESK_SYSTEMD_UNITS=str(self.tmp / "units")))
                conf.write_text(text)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("<3>site-repository: "), lines[0])
                self.assertIn(str(args[-3] if args[0] == "init" else args[1]), lines[0])
                self.assertIn(said, lines[0])
                self.assertEqual((repository_state(repo), afile.read_text()), before)
                self.assertFalse((self.tmp / "short").exists() or (self.tmp / "units").exists())
        self.assertEqual(self.held(repo, "bookworm"), "2.0.7-3+deb12+site1")

    def test_made_under_a_closed_umask_what_is_served_is_readable_by_all(self):
        repo = self.tmp / "umask"
        made = run(REPOSITORY, "init", repo, self.fingerprint, "file:///srv/vesk-site",
                   env=self.env, preexec_fn=lambda: os.umask(0o077))
        self.assertEqual(made.returncode, 0, made.stderr)
        done = run(REPOSITORY, "publish", repo, self.debs["2.0.7-3+deb12+site1"], env=self.env,
                   preexec_fn=lambda: os.umask(0o077))
        self.assertEqual(done.returncode, 0, done.stderr)
        served = [repo / "public"] + list((repo / "public").rglob("*"))
        self.assertIn(repo / "public" / "pool", served)
        closed = ["%s %o" % (p, p.stat().st_mode & 0o777) for p in served
                  if p.stat().st_mode & (0o555 if p.is_dir() else 0o444) !=
                  (0o555 if p.is_dir() else 0o444)]
        self.assertEqual(closed, [])


class BusyRepository(unittest.TestCase):
    """Two actions on one repository: the second waits for the first's lock, or, past its wait,
    is refused saying which process holds it; the lock of a run that died holds nothing. A run
    killed while signing leaves its copy of the key and its agent, which the next run removes.
    reprepro is held, where a test needs it, by a stand-in that waits for a file before running
    the real one."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-busy-"))
        (cls.tmp / "tmp").mkdir(mode=0o700)
        (cls.tmp / "gnupg").mkdir(mode=0o700)
        cls.env = dict(BASE, GNUPGHOME=str(cls.tmp / "gnupg"), TMPDIR=str(cls.tmp / "tmp"))
        cls.fingerprint = passphrasekey(cls.tmp, cls.env, UnattendedSigning.PASSPHRASE)
        # reprepro held: it says it started, then waits for the file "go".
        held = cls.tmp / "held"
        held.mkdir()
        real = shutil.which("reprepro")
        (held / "reprepro").write_text(
            '#!/bin/sh\ncase " $* " in *" list "*) exec %s "$@" ;; esac\n'
            'touch %s/started\nwhile [ ! -e %s/go ]; do sleep 0.05; done\nexec %s "$@"\n'
            % (real, cls.tmp, cls.tmp, real))
        (held / "reprepro").chmod(0o755)
        cls.held = dict(cls.env, PATH="%s:%s" % (held, BASE["PATH"]))
        cls.debs = {v: vesk_deb(cls.tmp, v) for v in ("2.0.7-4+deb12+site1", "2.0.7-4+deb12+site2")}

    @classmethod
    def tearDownClass(cls):
        run("gpgconf", "--kill", "all", env=cls.env)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        for name in ("started", "go"):
            (self.tmp / name).unlink(missing_ok=True)

    def repo(self, name):
        repo = self.tmp / name
        (repo / "conf").mkdir(parents=True)
        (repo / "conf" / "passphrase").write_text(UnattendedSigning.PASSPHRASE + "\n")
        (repo / "conf" / "passphrase").chmod(0o600)
        done = run(REPOSITORY, "init", repo, self.fingerprint, "file:///srv/vesk-site",
                   env=self.env, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        return repo

    def start(self, *args, env):
        """The tool started, its output into files (what it starts may outlive it)."""
        out = tempfile.NamedTemporaryFile("w+", dir=self.tmp, delete=False)
        err = tempfile.NamedTemporaryFile("w+", dir=self.tmp, delete=False)
        process = subprocess.Popen([str(REPOSITORY)] + [str(a) for a in args], env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        process.files = (out.name, err.name)
        out.close()
        err.close()
        return process

    @staticmethod
    def ended(process):
        """Its status, standard output and error once it ends."""
        process.wait(timeout=300)
        return (process.returncode,) + tuple(Path(f).read_text() for f in process.files)

    def wait_for(self, path, process):
        """Until path exists; failed if the process ends first."""
        deadline = time.monotonic() + 120
        while not path.exists():
            if process.poll() is not None:
                self.fail("ended before %s: %s" % (path.name, self.ended(process)))
            self.assertLess(time.monotonic(), deadline, "no %s" % path)
            time.sleep(0.05)

    @staticmethod
    def waiting(pid):
        """Whether the process waits on a lock: its child flock blocked."""
        for proc in Path("/proc").iterdir():
            try:
                fields = (proc / "stat").read_text().rsplit(")", 1)[1].split()
                name = (proc / "comm").read_text().strip()
            except (OSError, IndexError):
                continue
            if name == "flock" and fields[1] == str(pid):
                return True
        return False

    def agents(self):
        """The gpg-agents running for the signing folders under TMPDIR."""
        found = []
        for proc in Path("/proc").iterdir():
            try:
                argv = (proc / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if argv and argv[0].endswith(b"gpg-agent") and \
                    str(self.tmp / "tmp").encode() in b" ".join(argv):
                found.append(proc.name)
        return found

    def test_a_refresh_while_a_publish_holds_the_lock_waits_then_signs(self):
        repo = self.repo("busy")
        publish = self.start("publish", repo, self.debs["2.0.7-4+deb12+site1"], env=self.held)
        self.wait_for(self.tmp / "started", publish)
        # The publish holds the lock, its signing under way: the refresh waits for it.
        refresh = self.start("refresh", repo, env=self.env)
        deadline = time.monotonic() + 120
        while not self.waiting(refresh.pid):
            self.assertIsNone(refresh.poll(), refresh.poll() is None or self.ended(refresh))
            self.assertLess(time.monotonic(), deadline, "the refresh never waited on the lock")
            time.sleep(0.05)
        self.assertIsNone(refresh.poll())
        (self.tmp / "go").touch()
        published, refreshed = self.ended(publish), self.ended(refresh)
        self.assertEqual(published[0], 0, published)
        self.assertEqual(refreshed[0], 0, refreshed)
        self.assertIn("vesk 2.0.7-4+deb12+site1 published in bookworm", published[1])
        self.assertIn("bookworm signed again", refreshed[1])
        # For a look: what each said (VESK_BUSY_LOG names where).
        if os.environ.get("VESK_BUSY_LOG"):
            Path(os.environ["VESK_BUSY_LOG"]).write_text(
                "publish, status %d:\n%s%s\nrefresh, started while the publish held the lock, "
                "status %d:\n%s%s" % (published + refreshed))
        for suite in ("bookworm", "trixie"):
            folder = repo / "public" / "dists" / suite
            done = run("gpgv", "--keyring", repo / "public" / "vesk-site.pgp",
                       folder / "InRelease", env=self.env)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(list((self.tmp / "tmp").iterdir()), [])

    def test_a_lock_held_past_the_wait_is_refused_naming_its_holder_and_a_dead_ones_is_not(self):
        repo = self.repo("held")
        # A run that holds the lock, in a process group of its own: its death is the group's.
        holder = subprocess.Popen(["flock", str(repo), "sleep", "600"], start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while str(repo) not in run("lslocks", "--noheadings", "--raw", "--output",
                                       "PATH").stdout.split():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            state = repository_state(repo)
            env = dict(self.env, VESK_REPOSITORY_WAIT="1", JOURNAL_STREAM="8:1",
                       VESK_SYSTEMD_UNITS=str(self.tmp / "units"))
            for args in (["refresh", repo], ["publish", repo, self.debs["2.0.7-4+deb12+site1"]],
                         ["timer", repo]):
                with self.subTest(action=args[0]):
                    done = run(REPOSITORY, *args, env=env, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stderr.splitlines(), [
                        "<3>site-repository: %s not changed: %s waited 1 s for the repository's "
                        "lock, held by process %d (flock %s sleep 600); run it again once that "
                        "one has ended" % (repo, args[0], holder.pid, repo)])
                    self.assertEqual(repository_state(repo), state)
                    self.assertFalse((self.tmp / "units").exists())
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()
        # Its holder dead, the lock holds nothing.
        done = run(REPOSITORY, "refresh", repo, env=dict(self.env, VESK_REPOSITORY_WAIT="1"),
                   stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_what_a_run_killed_while_signing_left_goes_at_the_next_run(self):
        repo = self.repo("killed")
        publish = self.start("publish", repo, self.debs["2.0.7-4+deb12+site1"], env=self.held)
        self.wait_for(self.tmp / "started", publish)
        left = list((self.tmp / "tmp").glob("vesk-sign.*"))
        self.assertEqual(len(left), 1)
        self.assertTrue(list(left[0].glob("private-keys-v1.d/*.key")))
        self.assertTrue(self.agents())
        # Killed as a power cut would: no trap of its own runs; its held reprepro ends too.
        publish.kill()
        publish.wait()
        for proc in Path("/proc").iterdir():
            try:
                if str(self.tmp / "held").encode() in (proc / "cmdline").read_bytes():
                    os.kill(int(proc.name), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        self.assertEqual(len(list((self.tmp / "tmp").glob("vesk-sign.*"))), 1)
        done = run(REPOSITORY, "refresh", repo, env=dict(self.env, VESK_REPOSITORY_WAIT="5"),
                   stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("removed %s, left by a signing that did not end" % left[0], done.stdout)
        deadline = time.monotonic() + 60
        while self.agents():
            self.assertLess(time.monotonic(), deadline, "an agent outlived its signing")
            time.sleep(0.1)
        self.assertEqual(list((self.tmp / "tmp").iterdir()), [])


class UnattendedSigning(unittest.TestCase):
    """The repository signed with a passphrase-protected key and no one to type it: from
    REPO/conf/passphrase through an agent of its own, as the weekly timer runs refresh; a signing
    that cannot is refused, loudly, before anything changes."""

    PASSPHRASE = "the site's key, 2026"

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vesk-unattended-"))
        # The signing's own folders go here, to be seen gone.
        (cls.tmp / "tmp").mkdir(mode=0o700)
        cls.env = dict(BASE, GNUPGHOME=str(cls.tmp / "gnupg"), TMPDIR=str(cls.tmp / "tmp"))
        (cls.tmp / "gnupg").mkdir(mode=0o700)
        cls.fingerprint = passphrasekey(cls.tmp, cls.env, cls.PASSPHRASE)
        cls.deb = vesk_deb(cls.tmp, "2.0.7-4+deb12+site1")
        # The script in a clone of root's (or this user's) that others cannot write, as timer
        # wants it, whatever the modes of the tree the tests run from (a package's build).
        (cls.tmp / "safe" / "scripts").mkdir(parents=True)
        (cls.tmp / "safe").chmod(0o755)
        (cls.tmp / "safe" / "scripts").chmod(0o755)
        cls.script = cls.tmp / "safe" / "scripts" / "site-repository.sh"
        shutil.copy2(REPOSITORY, cls.script)
        cls.script.chmod(0o755)
        shutil.copy2(SOURCE / "scripts" / "install-deps.sh", cls.script.parent)

    @classmethod
    def tearDownClass(cls):
        run("gpgconf", "--kill", "all", env=cls.env)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tool(self, *args, env=None):
        """site-repository.sh with no terminal and no agent holding the passphrase."""
        run("gpgconf", "--kill", "all", env=self.env)
        return run(REPOSITORY, *args, env=env or self.env, stdin=subprocess.DEVNULL)

    def repo(self, name, passphrase=PASSPHRASE):
        repo = self.tmp / name
        (repo / "conf").mkdir(parents=True)
        (repo / "conf" / "passphrase").write_text(passphrase + "\n")
        (repo / "conf" / "passphrase").chmod(0o600)
        done = self.tool("init", repo, self.fingerprint, "file:///srv/vesk-site", "Hopital Exemple")
        self.assertEqual(done.returncode, 0, done.stderr)
        return repo

    def signed(self, repo):
        """Each suite's Date, its signatures checked against the exported key."""
        dates = {}
        for suite in ("bookworm", "trixie"):
            folder = repo / "public" / "dists" / suite
            done = run("gpgv", "--keyring", repo / "public" / "vesk-site.pgp", folder / "InRelease",
                       env=self.env)
            self.assertEqual(done.returncode, 0, done.stderr)
            dates[suite] = re.search(r"^Date: (.*)$", (folder / "Release").read_text(), re.M).group(1)
        return dates

    def state(self, repo):
        """Every file's bytes, and what is served, with its time (reprepro's reads rewrite its
        database's version file as it was)."""
        return sorted((str(p.relative_to(repo)), p.read_bytes(),
                       p.stat().st_mtime_ns if p.relative_to(repo).parts[0] == "public" else 0)
                      for p in repo.rglob("*") if p.is_file())

    def systemd(self, name, status=0):
        """An environment where systemd runs, its systemctl recording what it is asked in
        NAME/asked and ending with status; its units written in NAME/units."""
        folder = self.tmp / name
        (folder / "bin").mkdir(parents=True)
        (folder / "bin" / "systemctl").write_text('#!/bin/sh\necho "$*" >> %s\nexit %d\n'
                                                  % (folder / "asked", status))
        (folder / "bin" / "systemctl").chmod(0o755)
        return folder, dict(self.env, VESK_SYSTEMD_RUNNING="1", VESK_SYSTEMD_UNITS=str(folder / "units"),
                            PATH="%s:%s" % (folder / "bin", self.env["PATH"]))

    def test_the_timers_refresh_signs_with_the_passphrase_file_alone(self):
        repo = self.repo("timed")
        self.assertEqual(self.tool("publish", repo, self.deb).returncode, 0)
        folder, env = self.systemd("timed-systemd")
        units = folder / "units"
        done = run(self.script, "timer", repo, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((folder / "asked").read_text(),
                         "daemon-reload\nenable --now vesk-refresh.timer\n")
        service = dict(re.findall(r"^(\w+)=(.*)$", (units / "vesk-refresh.service").read_text(),
                                  re.M))
        self.assertEqual(service["ExecStart"], "%s refresh %s" % (self.script, repo))
        self.assertEqual(service["User"], run("id", "-un").stdout.strip())
        self.assertEqual(service["Environment"], "GNUPGHOME=" + self.env["GNUPGHOME"])
        for key, value in [("UMask", "0022"), ("NoNewPrivileges", "yes"), ("PrivateTmp", "yes"),
                           ("ProtectSystem", "strict"), ("CapabilityBoundingSet", ""),
                           ("ReadWritePaths", "%s %s" % (repo, self.env["GNUPGHOME"]))]:
            self.assertEqual(service.get(key), value, key)
        timer = (units / "vesk-refresh.timer").read_text()
        self.assertIn("OnCalendar=daily\nRandomizedDelaySec=1h\nPersistent=true\n", timer)
        self.assertIn("WantedBy=timers.target", timer)
        # As systemd runs it: its environment alone, no terminal, no agent running.
        before = self.signed(repo)
        time.sleep(1.1)  # a Release's Date counts seconds
        command = service["ExecStart"].split()
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME": str(self.tmp), "LANG": "C.UTF-8", "TMPDIR": self.env["TMPDIR"],
               "JOURNAL_STREAM": "8:1234", service["Environment"].split("=")[0]:
               service["Environment"].split("=", 1)[1]}
        done = self.tool(*command[1:], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("site-repository: bookworm signed again, valid until", done.stdout)
        after = self.signed(repo)
        self.assertTrue(all(after[s] != before[s] for s in after), (before, after))
        # The signing's agent and its copy of the key are gone.
        self.assertEqual(list((self.tmp / "tmp").iterdir()), [])

    def test_the_timer_refuses_a_clone_others_may_change(self):
        repo = self.repo("unsafe")
        clone = self.tmp / "clone"
        (clone / "scripts").mkdir(parents=True)
        script = clone / "scripts" / "site-repository.sh"
        shutil.copy2(REPOSITORY, script)
        for path in (clone, clone / "scripts", script):
            path.chmod(0o755)
        units = self.tmp / "unsafe-units"

        def writable():
            script.chmod(0o757)

        def folder():
            (clone / "scripts").chmod(0o777)

        def owner():
            os.chown(script, 65534, 65534)
        cases = [(writable, "others may write %s (mode 757)" % script),
                 (folder, "others may write %s (mode 777)" % (clone / "scripts"))]
        if os.geteuid() == 0:
            cases.append((owner, "%s is " % script))
        for change, said in cases:
            with self.subTest(change.__name__):
                change()
                done = run(script, "timer", repo, env=dict(self.env, VESK_SYSTEMD_UNITS=str(units),
                                                           JOURNAL_STREAM="8:1"))
                script.chmod(0o755)
                (clone / "scripts").chmod(0o755)
                if os.geteuid() == 0:
                    os.chown(script, 0, 0)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.startswith("<3>site-repository: %s: no timer written"
                                                       % repo), done.stderr)
                self.assertIn(said, done.stderr)
                self.assertFalse(units.exists())
        done = run(script, "timer", "--units-only", repo,
                   env=dict(self.env, VESK_SYSTEMD_UNITS=str(units)))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_timer_is_enabled_or_its_failure_said(self):
        repo = self.repo("enabled")
        # (systemd runs, systemctl's status, --units-only): its status, what it says, whether
        # the units are written, what systemctl is asked.
        enabling = "daemon-reload\nenable --now vesk-refresh.timer\n"
        cases = [("1", 0, False, 0, "vesk-refresh.timer enabled", True, enabling),
                 ("1", 1, False, 1, "could not enable vesk-refresh.timer (status 1", True,
                  "daemon-reload\n"),
                 ("1", 2, False, 1, "could not enable vesk-refresh.timer (status 2", True,
                  "daemon-reload\n"),
                 ("0", 0, False, 1, "systemd does not run here", False, ""),
                 ("0", 0, True, 0, "written, not enabled", True, ""),
                 ("1", 0, True, 0, "written, not enabled", True, "")]
        for number, (running, status, only, code, said, written, asked) in enumerate(cases):
            with self.subTest(running=running, systemctl=status, units_only=only):
                folder, env = self.systemd("enabled-%d" % number, status)
                env.update(VESK_SYSTEMD_RUNNING=running, JOURNAL_STREAM="8:1")
                done = run(self.script, "timer", *(["--units-only"] if only else []), repo,
                           env=env)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(said, done.stdout if code == 0 else done.stderr)
                if code:
                    self.assertTrue(done.stderr.splitlines()[-1].startswith(
                        "<3>site-repository: %s: " % repo), done.stderr)
                self.assertEqual((folder / "units" / "vesk-refresh.timer").exists(), written)
                self.assertEqual((folder / "units" / "vesk-refresh.service").exists(), written)
                asked_ = folder / "asked"
                self.assertEqual(asked_.read_text() if asked_.exists() else "", asked)

    def test_paths_a_unit_cannot_carry_are_refused_writing_nothing(self):
        good = self.repo("carried")
        moved = self.repo("moved")
        for name in ("with blank", "with%specifier", "accentué", "new\nline"):
            with self.subTest(init=name):
                repo = self.tmp / name
                done = self.tool("init", repo, self.fingerprint, "file:///srv/vesk-site",
                                 env=dict(self.env, JOURNAL_STREAM="8:1"))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.startswith("<3>site-repository: %s not made: its path"
                                                       % repo), done.stderr)
                self.assertIn("cannot carry", done.stderr)
                self.assertFalse(repo.exists())
        # A repository made by an earlier release, since moved; a key ring at such a path.
        (self.tmp / "moved away").mkdir()
        moved = moved.rename(self.tmp / "moved away" / "repo")
        keys = self.tmp / "key ring"
        shutil.copytree(self.env["GNUPGHOME"], keys, ignore=shutil.ignore_patterns("S.*"))
        for repo, home in ((moved, self.env["GNUPGHOME"]), (good, str(keys))):
            with self.subTest(timer=str(repo), keys=home):
                folder, env = self.systemd("carried-%d" % len(list(self.tmp.glob("carried-*"))))
                env.update(GNUPGHOME=home, JOURNAL_STREAM="8:1")
                done = run(self.script, "timer", repo, env=env)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.startswith("<3>site-repository: %s: no timer written: "
                                                       "the path " % repo), done.stderr)
                self.assertIn("cannot carry", done.stderr)
                self.assertFalse((folder / "units").exists() or (folder / "asked").exists())
        # A link to the repository is followed to its path, which a unit carries.
        link = self.tmp / "a link"
        link.symlink_to(good)
        folder, env = self.systemd("carried-link")
        done = run(self.script, "timer", link, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("ExecStart=%s refresh %s\n" % (self.script, good),
                      (folder / "units" / "vesk-refresh.service").read_text())

    def test_a_command_that_fails_is_said_whatever_its_status(self):
        repo = self.repo("failing")
        before = self.state(repo)
        real = shutil.which("reprepro")
        for status in (2, 3, 4):
            with self.subTest(status=status):
                stub = self.tmp / ("reprepro-%d" % status)
                stub.mkdir()
                (stub / "reprepro").write_text(
                    '#!/bin/sh\ncase " $* " in *" export "*) exit %d ;; esac\nexec %s "$@"\n'
                    % (status, real))
                (stub / "reprepro").chmod(0o755)
                done = self.tool("refresh", repo, env=dict(
                    self.env, JOURNAL_STREAM="8:1", PATH="%s:%s" % (stub, self.env["PATH"])))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stderr.splitlines()[-1],
                                 "<3>site-repository: %s: refresh failed (status %d); see the "
                                 "lines above" % (repo, status))
                self.assertEqual(self.state(repo), before)
                self.assertEqual(list((self.tmp / "tmp").iterdir()), [])

    def test_a_signing_that_cannot_is_refused_loudly_changing_nothing(self):
        repo = self.repo("refused")
        self.assertEqual(self.tool("publish", repo, self.deb).returncode, 0)
        passphrase = repo / "conf" / "passphrase"

        def gone():
            passphrase.unlink()

        def wrong():
            passphrase.write_text("not the passphrase\n")

        def readable():
            passphrase.chmod(0o640)
        cases = [(gone, "cannot sign with no one to type its passphrase"),
                 (wrong, "the passphrase in %s does not open the key" % passphrase),
                 (readable, "%s must be a file of" % passphrase)]
        deb = vesk_deb(self.tmp, "2.0.7-4+deb12+site2")
        for change, said in cases:
            for args, what in ((["refresh", repo], "not signed again"),
                               (["publish", repo, deb],
                                "not changed: vesk 2.0.7-4+deb12+site2 not published")):
                with self.subTest(change=change.__name__, action=args[0]):
                    passphrase.write_text(self.PASSPHRASE + "\n")
                    passphrase.chmod(0o600)
                    change()
                    before = self.state(repo)
                    done = self.tool(*args, env=dict(self.env, JOURNAL_STREAM="8:1234"))
                    said_ = " ".join(done.stderr.split())
                    self.assertEqual(done.returncode, 1, said_)
                    self.assertTrue(done.stderr.startswith("<3>site-repository: %s %s"
                                                           % (repo, what)), done.stderr)
                    self.assertIn(said, said_)
                    self.assertEqual(self.state(repo), before)
                    self.assertEqual(list((self.tmp / "tmp").iterdir()), [])


def commitall(tree, message, date=None):
    env = dict(BASE, **({"GIT_COMMITTER_DATE": date, "GIT_AUTHOR_DATE": date} if date else {}))
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", message, env=env)


class Release(unittest.TestCase):
    """scripts/release.sh on a small checkout: the entry dated, committed the next second,
    recorded, tagged; what it refuses; and what the checks of releases then find when sources change
    under a released top entry, a released entry is edited, or a tag moves."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vesk-release-"))
        self.make("vesk")

    def make(self, name):
        """A checkout whose 2.0.7-2 and 2.0.7-3 were released by a commit each, then work toward
        2.0.7-4 committed."""
        self.tree = self.tmp / name
        (self.tree / "scripts").mkdir(parents=True)
        shutil.copy2(RELEASE, self.tree / "scripts")
        self.released = self.tree / "tests" / "packaging" / "changelog-released.txt"
        self.released.parent.mkdir(parents=True)
        self.released.write_text("# The released entries.\n" + "".join(
            "%s %s\n" % (e.version, e.digest) for e in releases.vesks(VESK_CHANGELOG)))
        for name, text in [("client/ui/Main.cpp", "int main() {}\n"), ("docs/notes.md", "Notes.\n")]:
            (self.tree / name).parent.mkdir(parents=True, exist_ok=True)
            (self.tree / name).write_text(text)
        (self.tree / "debian").mkdir()
        git(self.tree, "init", "-q", "-b", "main")
        for text, message, date in [(VESK_CHANGELOG.split("\n\n", 3)[-1], "2.0.7-2", "1797400000"),
                                    (VESK_CHANGELOG, "2.0.7-3", "1797410000"),
                                    (WORK_ENTRY + VESK_CHANGELOG, "work toward 2.0.7-4", None)]:
            (self.tree / "debian/changelog").write_text(text)
            commitall(self.tree, message, date and date + " +0000")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def release(self, version="2.0.7-4"):
        return run(self.tree / "scripts" / "release.sh", version,
                   env=dict(BASE, GIT_AUTHOR_NAME="Vesk", GIT_AUTHOR_EMAIL="v@hopital.example",
                            GIT_COMMITTER_NAME="Vesk", GIT_COMMITTER_EMAIL="v@hopital.example"))

    def problems(self):
        listed = releases.recorded(self.released)
        text = (self.tree / "debian" / "changelog").read_text()
        return releases.recordedproblems(text, listed) + releases.historyproblems(self.tree, listed)

    def test_a_release_is_dated_before_its_commit_recorded_and_tagged(self):
        self.assertEqual(self.problems(), [])
        done = self.release()
        self.assertEqual(done.returncode, 0, done.stderr)
        changelog = self.tree / "debian" / "changelog"
        parsed = {f: run("dpkg-parsechangelog", "-l", changelog, "-S", f).stdout.strip()
                  for f in ("Version", "Distribution", "Timestamp")}
        head = git(self.tree, "log", "-1", "--format=%H %ct %at").split()
        # The commit a second after the entry: a site's entry, dated as the commit, is newer.
        self.assertEqual(parsed, {"Version": "2.0.7-4", "Distribution": "bookworm",
                                  "Timestamp": str(int(head[1]) - 1)})
        self.assertEqual(head[2], head[1])
        self.assertEqual(git(self.tree, "rev-parse", "debian/2.0.7-4^{commit}").strip(), head[0])
        self.assertEqual(git(self.tree, "cat-file", "-t", "debian/2.0.7-4").strip(), "tag")
        top = releases.vesks(changelog.read_text())[0]
        self.assertEqual(releases.recorded(self.released)["2.0.7-4"], (top.digest, top.digest))
        self.assertEqual(git(self.tree, "status", "--porcelain"), "")
        self.assertIn("tag debian/2.0.7-4", done.stdout)
        self.assertEqual(self.problems(), [])

    def test_what_cannot_be_released_is_refused_changing_nothing(self):
        def edited():
            (self.tree / "client/ui/Main.cpp").write_text("int main() { return 1; }\n")

        def tagged():
            git(self.tree, "tag", "-a", "debian/2.0.7-4", "-m", "early")

        def below():
            text = WORK_ENTRY.replace("(2.0.7-4)", "(2.0.7-3~1)") + VESK_CHANGELOG
            (self.tree / "debian/changelog").write_text(text)
            commitall(self.tree, "a version below")

        def outside():
            shutil.rmtree(self.tree / ".git")

        cases = [("2.0.7-5", None, "not 2.0.7-5"), ("2.0.7-3", None, "the top entry"),
                 ("2.0.7-4", edited, "changes to tracked files"),
                 ("2.0.7-4", tagged, "debian/2.0.7-4 exists already"),
                 ("2.0.7-3~1", below, "does not sort above 2.0.7-3"),
                 ("2.0.7-4", outside, "not a git checkout")]
        for number, (version, change, said) in enumerate(cases):
            with self.subTest(said=said):
                self.make("refused-%d" % number)
                if change:
                    change()
                state = [(p, p.read_bytes()) for p in sorted(self.tree.rglob("*"))
                         if p.is_file() and ".git" not in p.parts]
                head = run("git", "-C", self.tree, "rev-parse", "HEAD").stdout
                done = self.release(version)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(said, done.stderr)
                self.assertEqual([(p, p.read_bytes()) for p, _ in state], state)
                self.assertEqual(run("git", "-C", self.tree, "rev-parse", "HEAD").stdout, head)
        self.make("twice")
        self.assertEqual(self.release().returncode, 0)
        refused = self.release()
        self.assertEqual(refused.returncode, 1)
        self.assertIn("2.0.7-4 is released already", refused.stderr)

    def test_the_history_finds_what_changed_under_a_release(self):
        self.assertEqual(self.release().returncode, 0)
        released = git(self.tree, "rev-parse", "HEAD").strip()[:12]

        def source():
            (self.tree / "client/ui/Main.cpp").write_text("int main() { return 2; }\n")
            commitall(self.tree, "a change under 2.0.7-4")

        def document():
            (self.tree / "docs/notes.md").write_text("Notes, corrected.\n")
            commitall(self.tree, "a document")

        def uncommitted():
            (self.tree / "client/ui/Main.cpp").write_text("int main() { return 3; }\n")

        def opened():
            text = (self.tree / "debian/changelog").read_text()
            (self.tree / "debian/changelog").write_text(
                WORK_ENTRY.replace("2.0.7-4", "2.0.7-5") + text)
            source()

        def amended():
            path = self.tree / "debian/changelog"
            path.write_text(path.read_text().replace("The second revision.", "The second one."))
            commitall(self.tree, "2.0.7-2 amended")

        def rerecorded():
            amended()
            entry = releases.vesks((self.tree / "debian/changelog").read_text())[2]
            self.released.write_text(re.sub(r"(?m)^2\.0\.7-2 .*$", "2.0.7-2 " + entry.digest,
                                            self.released.read_text()))
            commitall(self.tree, "2.0.7-2 recorded as amended")

        def moved():
            source()
            git(self.tree, "tag", "-f", "-a", "debian/2.0.7-4", "-m", "moved", "HEAD")

        def untagged():
            source()
            git(self.tree, "tag", "-d", "debian/2.0.7-4")

        cases = [(source, ["client/ui/Main.cpp"]), (document, []),
                 (uncommitted, ["client/ui/Main.cpp"]), (opened, []),
                 (amended, ["the released entry 2.0.7-2 was edited", "since: debian/changelog."]),
                 (rerecorded, ["2.0.7-2's text at its release commit", "since: debian/changelog, "
                               "tests/packaging/changelog-released.txt."]),
                 (moved, ["the tag debian/2.0.7-4 names", "client/ui/Main.cpp"]),
                 (untagged, ["client/ui/Main.cpp"])]
        base = git(self.tree, "rev-parse", "HEAD").strip()
        for change, said in cases:
            with self.subTest(change=change.__name__):
                git(self.tree, "reset", "-q", "--hard", base)
                git(self.tree, "tag", "-f", "-a", "debian/2.0.7-4", "-m", "release", base)
                change()
                found = self.problems()
                self.assertEqual(len(found), len(said), found)
                for problem, words in zip(found, said):
                    self.assertIn(words, problem)
                if said and said[-1] != "the tag debian/2.0.7-4 names":
                    self.assertIn("released by %s" % released, found[-1])

    def test_a_site_takes_the_next_release_by_the_documents_line(self):
        """A site's branch at a release, with a commit of its own, in a clone without tags; the
        next release, then more work on main: docs/packaging.md's line as written merges the
        release's commit alone. Its own scripts/release.sh plays no part."""
        self.assertEqual(self.release("2.0.7-4").returncode, 0)
        fourth = git(self.tree, "rev-parse", "HEAD").strip()
        site = self.tmp / "site"
        # Its identity kept in the clone, as the README's clone line keeps it.
        git(self.tmp, "clone", "-q", "--no-tags", "-c", "user.name=Site", "-c",
            "user.email=s@hopital.example", "file://%s" % self.tree, site)
        git(site, "switch", "-q", "-c", "site", fourth)
        (site / "scripts" / "release.sh").write_text("#!/bin/sh\nexit 2\n")
        (site / "site-notes.txt").write_text("The site's own.\n")
        commitall(site, "The site's notes")
        own = git(site, "rev-parse", "HEAD").strip()
        text = (self.tree / "debian/changelog").read_text()
        (self.tree / "debian/changelog").write_text(WORK_ENTRY.replace("2.0.7-4", "2.0.7-5") + text)
        commitall(self.tree, "work toward 2.0.7-5")
        self.assertEqual(self.release("2.0.7-5").returncode, 0)
        fifth = git(self.tree, "rev-parse", "HEAD").strip()
        self.assertEqual(git(self.tree, "log", "-1", "--format=%s").strip(), "Vesk 2.0.7-5 released")
        (self.tree / "docs/notes.md").write_text("Notes, after 2.0.7-5.\n")
        commitall(self.tree, "work after 2.0.7-5")
        line = re.search(r"^    (git fetch origin && git merge .*)$",
                         PACKAGING.read_text(encoding="utf-8"), re.M).group(1)
        # No identity but the clone's: none in the environment or a global or system
        # configuration, none guessed from the host's name.
        home = self.tmp / "home"
        home.mkdir()
        bare = {k: v for k, v in BASE.items()
                if not k.startswith(("GIT_AUTHOR_", "GIT_COMMITTER_", "GIT_CONFIG")) and k != "EMAIL"}
        done = run("bash", "-c", line, cwd=site, stdin=subprocess.DEVNULL, env=dict(
            bare, HOME=str(home), XDG_CONFIG_HOME=str(home), GIT_CONFIG_NOSYSTEM="1",
            GIT_CONFIG_COUNT="1", GIT_CONFIG_KEY_0="user.useConfigOnly", GIT_CONFIG_VALUE_0="true"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(git(site, "log", "-1", "--format=%an <%ae>, %cn <%ce>").strip(),
                         "Site <s@hopital.example>, Site <s@hopital.example>")
        self.assertEqual(git(site, "tag", "--list"), "")
        self.assertEqual(git(site, "rev-list", "--parents", "-n", "1", "HEAD").split()[1:],
                         [own, fifth])
        self.assertEqual((site / "docs/notes.md").read_text(), "Notes.\n")
        self.assertEqual(releases.vesks((site / "debian/changelog").read_text())[0].version,
                         "2.0.7-5")

    def test_a_release_subject_names_one_commit_alone(self):
        (self.tree / "docs/notes.md").write_text("Vesk 2.0.7-4 released\n")
        git(self.tree, "add", "-A")
        git(self.tree, "commit", "-q", "-m", "Notes\n\nVesk 2.0.7-4 released")
        head = git(self.tree, "rev-parse", "HEAD")
        done = self.release()
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn('a commit\'s message already says "Vesk 2.0.7-4 released"', done.stderr)
        self.assertEqual(git(self.tree, "rev-parse", "HEAD"), head)

    def test_a_checkout_without_history_says_so(self):
        self.assertIsNone(releases.nohistory(self.tree))
        shallow = self.tmp / "shallow"
        git(self.tmp, "clone", "-q", "--depth", "1", "file://%s" % self.tree, shallow)
        self.assertIn("shallow clone", releases.nohistory(shallow))
        shutil.rmtree(shallow / ".git")
        self.assertIn("not a git checkout", releases.nohistory(shallow))
        # A copy inside another checkout, as a package's build makes one.
        inside = self.tree / "build" / "copy"
        shutil.copytree(shallow, inside)
        self.assertIn("not a git checkout of its own", releases.nohistory(inside))

if __name__ == "__main__":
    unittest.main()
