#!/usr/bin/env bash
# Releases Vesk's VERSION, the top entry of debian/changelog, UNRELEASED until now: the entry
# takes the distribution of the release below it and the date of now, and the commit that
# releases it the next second (author and committer date), so that a site's build of the release,
# whose entry is dated as the commit built, comes after it (lintian wants each entry newer than
# the one below); tests/packaging/changelog-released.txt records the entry's text (its SHA-256);
# the commit is tagged debian/VERSION (annotated).
#   scripts/release.sh VERSION
# Refused, changing nothing: sources outside git, changes to tracked files, a VERSION that is not
# the top entry's, an entry already released, a tag debian/VERSION already there, a version that
# does not sort above the release below it. docs/packaging.md (Releases) gives the steps around.
# The commit's subject is "Vesk VERSION released", and no other commit's is: sites find the
# latest release by it, in a clone without tags and whatever this script their checkout holds
# (git log -1 --format=%H -E --grep='^Vesk [^ ]+ released$' origin/main; docs/packaging.md,
# Releases), so no other commit may take such a subject.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
changelog="$source/debian/changelog"
released="$source/tests/packaging/changelog-released.txt"
fail() { echo "release: $*" >&2; exit 1; }
usage() {
  echo "usage: $0 VERSION (the top entry of debian/changelog)" >&2
  exit 2
}
[ $# -ge 1 ] || usage

[ $# -eq 1 ] || usage
version=$1

git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1 ||
  fail "$source is not a git checkout: a release is a commit, tagged"
git -C "$source" var GIT_COMMITTER_IDENT > /dev/null ||
  fail "git knows no committer (git config user.name, user.email)"
changed=$(git -C "$source" status --porcelain --untracked-files=no)
[ -z "$changed" ] || fail "the checkout has changes to tracked files; commit them first:"$'\n'"$changed"
# Each entry's version and distribution, top first.
headers=$(sed -n 's/^vesk (\([^)]*\)) \([^;]*\);.*/\1 \2/p' "$changelog")
read -r top distribution <<< "$(sed -n 1p <<< "$headers")"
read -r below belowdistribution <<< "$(sed -n 2p <<< "$headers")"
[ "$top" = "$version" ] ||
  fail "the top entry of debian/changelog is $top, not $version: release the version it names"
[ "$distribution" = UNRELEASED ] ||
  fail "$version is released already (its entry names $distribution); work after it goes under" \
       "a new top entry, UNRELEASED"
[ -n "$below" ] || fail "debian/changelog holds no release below $version"
dpkg --compare-versions "$version" gt "$below" ||
  fail "$version does not sort above $below, the release below it"
! git -C "$source" rev-parse -q --verify "refs/tags/debian/$version" > /dev/null ||
  fail "the tag debian/$version exists already"
subject="Vesk $version released"
[ -z "$(git -C "$source" log --format=%B HEAD | grep -Fx "$subject")" ] ||
  fail "a commit's message already says \"$subject\": the release's subject names one commit alone"

when=$(date +%s)
stamp=$(LC_ALL=C date -R -u -d "@$when")
awk -v to="$belowdistribution" -v stamp="$stamp" '
  NR == 1 { sub(/\) UNRELEASED;/, ") " to ";") }
  !dated && /^ -- / { sub(/>  .*$/, ">  " stamp); dated = 1 }
  { print }' "$changelog" > "$changelog.release"
mv "$changelog.release" "$changelog"
digest=$(sed -n '1,/^ -- /p' "$changelog" | sha256sum | cut -d' ' -f1)
# The new line above the others, below the comments.
awk -v line="$version $digest" '!done && !/^#/ { print line; done = 1 } { print }
  END { if (!done) print line }' "$released" > "$released.release"
mv "$released.release" "$released"

git -C "$source" add -- debian/changelog tests/packaging/changelog-released.txt
GIT_AUTHOR_DATE="$((when + 1)) +0000" GIT_COMMITTER_DATE="$((when + 1)) +0000" \
  git -C "$source" commit -q -m "Vesk $version released" -- debian/changelog \
    tests/packaging/changelog-released.txt
git -C "$source" tag -a "debian/$version" -m "Vesk $version"
echo "release: Vesk $version released ($belowdistribution, $stamp), commit" \
     "$(git -C "$source" rev-parse --short=12 HEAD), tag debian/$version"
