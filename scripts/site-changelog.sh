#!/usr/bin/env bash
# The version of a site's package: the top version of Vesk's debian/changelog, then +siteN for the
# site's own revision (-DVESK_SITE_REVISION=N), then +debV when the build machine runs a Debian
# release other than 12 (its /etc/os-release; VESK_OS_RELEASE names another file, for the tests):
# 2.0.7-2, 2.0.7-2+site1, 2.0.7-2+deb13, 2.0.7-2+site1+deb13.
#   scripts/site-changelog.sh CHANGELOG [REVISION]          prints the version
#   scripts/site-changelog.sh --write CHANGELOG [REVISION]  also puts an entry of that version
#                                                           at the head of CHANGELOG
# The entry is the one `dch --local` would write, dated a minute after the top entry (the date
# follows from the sources, so the build stays reproducible), for the top entry's distribution, or
# the release's when +debV is added; when the
# version is the top entry's own, CHANGELOG is left as it is. scripts/package.sh writes it in its
# copy of the sources only.
set -euo pipefail
write=false
if [ "${1:-}" = --write ]; then write=true; shift; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--write] CHANGELOG [REVISION]" >&2
  exit 2
fi
changelog=$1
revision=${2:-}
if [ -n "$revision" ] && ! [[ $revision =~ ^[1-9][0-9]*$ ]]; then
  echo "site-changelog: VESK_SITE_REVISION=\"$revision\": expected the site's own revision, a" \
       "positive whole number without leading zero (1, 2, ...), or nothing for none" >&2
  exit 1
fi

top() { dpkg-parsechangelog -l "$changelog" -S "$1"; }
vesk=$(top Version)
distribution=$(top Distribution)

# A value of os-release, its quotes removed.
release=${VESK_OS_RELEASE:-/etc/os-release}
osvalue() { sed -n "s/^$1=//p" "$release" | tail -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'$/\1/"; }
suffix=""
said=""
if [ -r "$release" ] && [ "$(osvalue ID)" = debian ]; then
  number=$(osvalue VERSION_ID)
  if [[ $number =~ ^[0-9]+$ ]] && [ "$number" != 12 ]; then
    suffix="+deb$number"
    codename=$(osvalue VERSION_CODENAME)
    distribution=${codename:-$distribution}
    said="built for Debian $number${codename:+ ($codename)}"
  fi
fi

version="$vesk${revision:++site$revision}$suffix"
echo "$version"
if ! $write || [ "$version" = "$vesk" ]; then
  exit 0
fi

if [ -n "$revision" ]; then
  text="Site revision $revision of Vesk's $vesk${said:+, $said}."
else
  text="Vesk's $vesk $said."
fi
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
{
  printf '%s (%s) %s; urgency=%s\n\n' "$(top Source)" "$version" "$distribution" "$(top Urgency)"
  printf '  * %s\n\n' "$text"
  printf ' -- %s  %s\n\n' "$(top Maintainer)" "$(LC_ALL=C date -R -u -d "@$(($(top Timestamp) + 60))")"
  cat "$changelog"
} > "$entry"
cat "$entry" > "$changelog"
