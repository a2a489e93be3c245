#!/usr/bin/env bash
# The version of a site's package: the top version of Vesk's debian/changelog, then +debV for the
# Debian release the build machine runs (its /etc/os-release; VESK_OS_RELEASE names another file,
# for the tests), then +siteN for the site's own revision (-DVESK_SITE_REVISION=N):
# 2.0.7-4+deb12, 2.0.7-4+deb12+site4, 2.0.7-4+deb13+site1. The release comes before the site's
# revision, as in Debian's own +debNuM, so that every Debian 13 build sorts above every Debian 12
# build of the same Vesk revision whatever the site's count. Debian 12 and 13 alone are known:
# any other system is refused. While the top entry is UNRELEASED (work toward that version), the
# version is marked ~gitDATE.COMMIT (the commit's date, UTC, and its 12 first digits), which sorts
# below the release it leads to: 2.0.7-4~git20261217093000.0123456789ab+deb12+site1; the site's
# repository refuses it.
#   scripts/site-changelog.sh --commit HASH --date EPOCH CHANGELOG [REVISION]
#       prints the version of a build of commit HASH, committed at EPOCH
#   scripts/site-changelog.sh --write [--note TEXT]... --commit HASH --date EPOCH CHANGELOG [REVISION]
#       also puts an entry of that version at the head of CHANGELOG, one item per note, signed
#       by the site's packager (DEBFULLNAME and DEBEMAIL, both needed)
# The entry is the one `dch --local` would write, dated as the commit (its committer date: true,
# and the same for every build of it, so the build stays reproducible), for the release's code
# name. scripts/package.sh writes it in its copy of the sources only.
set -euo pipefail
write=false
notes=()
commit=""
date=""
while [ $# -gt 0 ]; do
  case "$1" in
    --write) write=true; shift ;;
    --note|--commit|--date)
      [ $# -ge 2 ] || break
      case "$1" in --note) notes+=("$2") ;; --commit) commit=$2 ;; --date) date=$2 ;; esac
      shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ] || ! [[ $commit =~ ^[0-9a-f]{12,}$ ]] ||
   ! [[ $date =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [--write [--note TEXT]...] --commit HASH --date EPOCH CHANGELOG [REVISION]" >&2
  exit 2
fi
changelog=$1
revision=${2:-}
if [ -n "$revision" ] && ! [[ $revision =~ ^[1-9][0-9]*$ ]]; then
  echo "site-changelog: VESK_SITE_REVISION=\"$revision\": expected the site's own revision, a" \
       "positive whole number without leading zero (1, 2, ...), or nothing for none" >&2
  exit 1
fi

# A value of os-release, its quotes removed.
release=${VESK_OS_RELEASE:-/etc/os-release}
osvalue() { sed -n "s/^$1=//p" "$release" | tail -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'$/\1/"; }
system="a system without $release"
if [ -r "$release" ]; then system="$(osvalue ID) $(osvalue VERSION_ID)"; fi
case "$system" in
  "debian 12") number=12 codename=bookworm ;;
  "debian 13") number=13 codename=trixie ;;
  *)
    said=""
    if [ -r "$release" ]; then said=$(osvalue PRETTY_NAME); fi
    echo "site-changelog: this machine runs ${said:-$system}: Vesk's package is" \
         "built on Debian 12 (bookworm) for Debian 12 workstations and on Debian 13 (trixie) for" \
         "Debian 13 ones; build on such a machine, or in such a root (docs/packaging.md)" >&2
    exit 1 ;;
esac

top() { dpkg-parsechangelog -l "$changelog" -S "$1"; }
vesk=$(top Version)
what="Vesk's $vesk"
if [ "$(top Distribution)" = UNRELEASED ]; then
  what="unreleased work toward Vesk's $vesk (commit ${commit:0:12})"
  vesk+="~git$(date -u -d "@$date" +%Y%m%d%H%M%S).${commit:0:12}"
fi
version="$vesk+deb$number${revision:++site$revision}"
if ! $write; then
  echo "$version"
  exit 0
fi

if [ -z "${DEBFULLNAME:-}" ] || [ -z "${DEBEMAIL:-}" ] || [[ $DEBEMAIL != ?*@?* ]] ||
   [[ "$DEBFULLNAME$DEBEMAIL" == *[$'<>\n']* ]]; then
  echo "site-changelog: DEBFULLNAME=\"${DEBFULLNAME:-}\" DEBEMAIL=\"${DEBEMAIL:-}\": expected the" \
       "site's packager, who signs the site's entry: a name and a mail address" >&2
  exit 1
fi
if [ -n "$revision" ]; then
  notes=("Site revision $revision of $what, built for Debian $number ($codename)." "${notes[@]}")
else
  notes=("${what^}, built for Debian $number ($codename)." "${notes[@]}")
fi
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
{
  printf '%s (%s) %s; urgency=%s\n\n' "$(top Source)" "$version" "$codename" "$(top Urgency)"
  for note in "${notes[@]}"; do
    printf '%s\n' "$note" | fold -s -w 72 | sed -e 's/ *$//' -e '1s/^/  * /' -e '1!s/^/    /'
  done
  printf '\n -- %s <%s>  %s\n\n' "$DEBFULLNAME" "$DEBEMAIL" \
    "$(LC_ALL=C date -R -u -d "@$date")"
  cat "$changelog"
} > "$entry"
cat "$entry" > "$changelog"
echo "$version"
