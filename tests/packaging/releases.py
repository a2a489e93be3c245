"""debian/changelog's releases as the checkout and its history show them. A release dates its
entry and is committed (scripts/release.sh): its release commit is the one that added the entry's
dated trailer line, which git's history finds without the tag debian/VERSION (a fresh clone may
carry none); the tag, where there is one, must name that commit. A released entry keeps the text
it had there, and while the top entry is a release, the tracked files a package holds stay as
they were at its release commit."""
import hashlib
import re
import subprocess
from pathlib import Path

# Tracked files no package holds: CI's script and the documents, which are not installed and
# that no build reads. Everything else tracked is copied into the package's build
# (scripts/package.sh: git archive), and so is part of what a version names.
NOT_PACKAGED = (".ci", "docs", "README.md", "ARCHITECTURE.md")
CHANGELOG = "debian/changelog"


class Entry:
    def __init__(self, version, distribution, text):
        self.version = version
        self.distribution = distribution
        self.text = text
        self.trailer = text.rstrip("\n").rsplit("\n", 1)[-1]

    @property
    def released(self):
        return self.distribution != "UNRELEASED"

    @property
    def digest(self):
        return hashlib.sha256(self.text.encode("utf-8")).hexdigest()


def entries(text):
    """A changelog's entries, each from its first line to its trailer line (and its line end)."""
    found = re.findall(r"(?ms)^(\S+ \(([^)]+)\) ([^;]+);.*?^ -- .*?$)", text)
    return [Entry(version, distribution, body + "\n") for body, version, distribution in found]


def vesks(text):
    """Vesk's own entries (a site's, +debV, are written on top in a package's copy only)."""
    return [e for e in entries(text) if "+deb" not in e.version]


def recorded(path):
    """changelog-released.txt: version -> (digest of its text at its release commit, digest of
    the text that stands). The second is the first but for an entry amended after its release
    commit, before releases were checked."""
    found = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if fields and not line.startswith("#"):
            found[fields[0]] = (fields[1], fields[-1])
    return found


def git(source, *args):
    return subprocess.run(["git", "-C", str(source)] + list(args), capture_output=True,
                          text=True)


def nohistory(source):
    """Why the checkout's history cannot be read (no git, not a checkout, a shallow clone), or
    None."""
    try:
        inside = git(source, "rev-parse", "--is-inside-work-tree")
    except FileNotFoundError:
        return "git is not installed"
    top = git(source, "rev-parse", "--show-toplevel").stdout.strip()
    if inside.stdout.strip() != "true" or Path(top).resolve() != Path(source).resolve():
        return ("%s is not a git checkout of its own (a package's build copies no history)"
                % source)
    if git(source, "rev-parse", "--is-shallow-repository").stdout.strip() == "true":
        return "%s is a shallow clone: its history may lack the release commits" % source
    return None


def releasecommit(source, entry):
    """The commit that added the entry's trailer line (the oldest that changed its count), or
    None."""
    done = git(source, "log", "--reverse", "--format=%H", "-S", entry.trailer, "--", CHANGELOG)
    commits = done.stdout.split()
    return commits[0] if commits else None


def textat(source, commit, version):
    """The text of an entry of Vesk's as it was at a commit, or None."""
    shown = git(source, "show", "%s:%s" % (commit, CHANGELOG)).stdout
    return next((e.text for e in vesks(shown) if e.version == version), None)


def tagged(source, version):
    """The commit the tag debian/VERSION names, or None where there is no such tag."""
    done = git(source, "rev-parse", "-q", "--verify", "refs/tags/debian/%s^{commit}" % version)
    return done.stdout.strip() or None


def changedsince(source, commit):
    """The tracked files a package holds that differ, in the work tree, from a commit."""
    done = git(source, "diff", "--name-only", commit, "--", ".",
               *[":(exclude)%s" % path for path in NOT_PACKAGED])
    return done.stdout.split()


def recordedproblems(text, listed):
    """What the changelog's text shows wrong against changelog-released.txt (listed): an entry
    below the top that is not released, a released entry not recorded or whose text is not the
    one recorded, a recorded entry gone."""
    found = vesks(text)
    wrong = ["%s is UNRELEASED below the top entry: only the top entry may be" % e.version
             for e in found[1:] if not e.released]
    released = [e for e in found if e.released]
    for entry in released:
        if entry.version not in listed:
            wrong.append("%s is released but not recorded in changelog-released.txt "
                         "(scripts/release.sh records each release)" % entry.version)
        elif listed[entry.version][1] != entry.digest:
            wrong.append("the released entry %s was edited: put it back as released and say the "
                         "correction in the top entry" % entry.version)
    wrong += ["%s is recorded as released but is not in debian/changelog" % version
              for version in sorted(set(listed) - {e.version for e in released})]
    return wrong


def historyproblems(source, listed):
    """What the history shows wrong: a released entry whose release commit cannot be found, whose
    text there is not the one recorded, or whose tag names another commit; files changed under
    a released top entry."""
    text = (Path(source) / CHANGELOG).read_text(encoding="utf-8")
    wrong = []
    released = [e for e in vesks(text) if e.released]
    commits = {}
    for entry in released:
        commit = releasecommit(source, entry)
        if commit is None:
            wrong.append("no commit added %s's trailer line %r: its release commit is not in the "
                         "history" % (entry.version, entry.trailer))
            continue
        commits[entry.version] = commit
        then = textat(source, commit, entry.version)
        first = listed.get(entry.version, (None,))[0]
        if then is None or hashlib.sha256(then.encode("utf-8")).hexdigest() != first:
            wrong.append("%s's text at its release commit %s is not the one %s records for it"
                         % (entry.version, commit[:12], "changelog-released.txt"))
        tag = tagged(source, entry.version)
        if tag is not None and tag != commit:
            wrong.append("the tag debian/%s names %s, but %s was released by %s"
                         % (entry.version, tag[:12], entry.version, commit[:12]))
    top = vesks(text)[0]
    if top.released and top.version in commits:
        changed = changedsince(source, commits[top.version])
        if changed:
            wrong.append("the top entry names %s, released by %s, but these files a package "
                         "holds changed since: %s. Work after a release goes under a new top "
                         "entry, UNRELEASED (docs/packaging.md, Releases)"
                         % (top.version, commits[top.version][:12], ", ".join(changed)))
    return wrong
