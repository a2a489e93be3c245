#!/usr/bin/env bash
# `make package`: the Debian package, built by dpkg-buildpackage from a copy of the checkout's
# last commit with the site's values a configured build folder holds (-DVESK_DISCOVERY_URLS,
# -DVESK_SITE_HOST, -DVESK_SERVICE_CERT, -DVESK_SITE_CONTACT, -DVESK_SITE_REVISION). A checkout
# with changes to tracked files (staged or not), and sources outside git, are refused; the
# checkout is left as it is.
#   scripts/package.sh [BUILD [OUTPUT]]
# leaves in OUTPUT (BUILD by default) vesk_VERSION_ARCH.deb, vesk-dbgsym_VERSION_ARCH.deb, the
# .buildinfo and the .changes, and removes those of earlier runs. VERSION is debian/changelog's,
# with +debV for the build machine's Debian release and +siteN for the site's revision (and
# ~gitDATE.COMMIT before them while the top entry is UNRELEASED), in the copy's changelog alone,
# whose site entry, dated as the commit, also records the commit, the site's values and the
# site's packager (DEBFULLNAME, DEBEMAIL; the contact when they are not set), as
# scripts/site-changelog.sh writes it. With VESK_REPOSITORY naming the site's repository
# (scripts/site-repository.sh), a version that does not sort above the one it holds for the
# release is refused before anything is built. The build's own output goes to
# OUTPUT/vesk-package.log. With VESK_PACKAGE_COPY_ONLY=1 it stops once the copy is made, leaving
# it in OUTPUT/vesk-package/ (for the tests). Without the site's discovery URLs, host or
# certificate it is refused, unless VESK_TEST_PACKAGE=1 (make package TEST_PACKAGE=1) asks for a
# test package, which cannot log in.
set -euo pipefail
umask 022
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
output=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
cache="$build/CMakeCache.txt"

for tool in dpkg-buildpackage dh dpkg-parsechangelog; do
  command -v "$tool" > /dev/null || {
    echo "package: $tool is missing (scripts/install-deps.sh --build-depends installs it)" >&2; exit 1; }
done
[ -f "$cache" ] || { echo "package: $build is not configured (no CMakeCache.txt)" >&2; exit 1; }

# A value of the build folder's cache ("NAME:TYPE=value").
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
urls=$(cached VESK_DISCOVERY_URLS)
host=$(cached VESK_SITE_HOST)
cert=$(cached VESK_SERVICE_CERT)
revision=$(cached VESK_SITE_REVISION)
contact=$(cached VESK_SITE_CONTACT)

# The site's contact is the package's Maintainer: never Vesk's placeholder address.
if [ -z "$contact" ]; then
  echo "package: no -DVESK_SITE_CONTACT: the package's Maintainer, whom the workstations'" \
       "administrators write to, is the site's; configure $build with" \
       "-DVESK_SITE_CONTACT=\"Service informatique <informatique@hopital.example>\"" >&2
  exit 1
fi
# Only a commit is built, so that the version and the commit it records name what the package
# holds.
if ! git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  echo "package: $source is not a git checkout: make package builds the committed tree of a" \
       "checkout of Vesk's sources (git clone; a site's own changes as commits on its branch)" >&2
  exit 1
fi
changed=$(git -C "$source" status --porcelain --untracked-files=no)
if [ -n "$changed" ]; then
  echo "package: the checkout has changes to tracked files, staged or not; only the committed" \
       "tree is built: commit them (on the site's branch) or stash them (git stash), then run" \
       "make package again:" >&2
  echo "$changed" >&2
  exit 1
fi
described=$(git -C "$source" describe --always --dirty --abbrev=12)
# The commit built, and its committer date: the site entry's date.
built=(--commit "$(git -C "$source" rev-parse HEAD)" --date "$(git -C "$source" log -1 --format=%ct HEAD)")

# Without the site's values the client cannot log in (placeholder addresses that never resolve,
# no certificate to seal its keys for the service): refused, unless VESK_TEST_PACKAGE=1 asks for
# a test package (the tests set VESK_DISCOVERY_URLS at run time), which is then only warned of.
missing=()
if [ -z "$urls" ] || [[ $urls == *.vesk.invalid/* ]]; then
  missing+=("no -DVESK_DISCOVERY_URLS: the client looks for the service at placeholder addresses \
that never resolve, so it cannot log in unless VESK_DISCOVERY_URLS is set when it starts")
fi
if [ -z "$host" ] || [ "$host" = www.vesk.invalid ]; then
  missing+=("no -DVESK_SITE_HOST: the about window, the logo's link and the latest-version page \
lead to a placeholder host, and the package names no homepage")
fi
if [ -z "$cert" ]; then
  missing+=("no -DVESK_SERVICE_CERT: the package holds no service certificate \
(serveur.vesk.a.118.pem), so the client cannot seal its keys for the service and cannot log in")
fi
if [ ${#missing[@]} -gt 0 ]; then
  said=$(printf '%s\n' "${missing[@]}" | paste -s -d ';' | sed 's/;/; /g')
  if [ "${VESK_TEST_PACKAGE:-}" = 1 ]; then
    echo "package: warning: a test package (VESK_TEST_PACKAGE=1): $said" >&2
  else
    echo "package: $said. Configure $build with the site's values (README.md, Installing," \
         "step 2: -DVESK_DISCOVERY_URLS, -DVESK_SITE_HOST, -DVESK_SERVICE_CERT), or ask for a" \
         "package that cannot log in, for tests alone: make package TEST_PACKAGE=1" >&2
    exit 1
  fi
fi

# Checked before anything is made; written into the copy below.
version=$("$source/scripts/site-changelog.sh" "${built[@]}" "$source/debian/changelog" "$revision")
if [ -n "${VESK_REPOSITORY:-}" ]; then
  "$source/scripts/site-repository.sh" check "$VESK_REPOSITORY" "$version"
fi
upstream=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${upstream%-*}
work="$output/vesk-package"
copy="$work/vesk-$upstream"
log="$output/vesk-package.log"
rm -rf "$work"
mkdir -p "$copy"

# The last commit's tree: nothing untracked, no build folder.
git -C "$source" archive --format=tar HEAD | tar -C "$copy" -xf -

# The site's entry: the version, the commit, the site's values, signed by the site's packager.
if [ -z "${DEBFULLNAME:-}" ] && [ -z "${DEBEMAIL:-}" ]; then
  DEBFULLNAME=${contact% <*}
  DEBEMAIL=${contact##*<}
  DEBEMAIL=${DEBEMAIL%>}
fi
fingerprint="none"
if [ -n "$cert" ]; then
  fingerprint=$(openssl x509 -in "$cert" -noout -fingerprint -sha256) ||
    { echo "package: $cert holds no certificate openssl reads (VESK_SERVICE_CERT)" >&2; exit 1; }
  fingerprint=${fingerprint#*=}
  fingerprint=${fingerprint//:/}
fi
version=$(DEBFULLNAME=$DEBFULLNAME DEBEMAIL=$DEBEMAIL "$source/scripts/site-changelog.sh" --write \
  --note "Built from Vesk's sources at commit $described." \
  --note "Discovery URLs: ${urls:-none}." --note "Site host: ${host:-none}." \
  --note "Service certificate's SHA-256 fingerprint: $fingerprint." "${built[@]}" \
  "$copy/debian/changelog" "$revision")
contact=$contact awk '/^Maintainer:/ { print "Maintainer: " ENVIRON["contact"]; next } 1' \
  "$copy/debian/control" > "$copy/debian/control.site"
mv "$copy/debian/control.site" "$copy/debian/control"

# Every file dated from the changelog's last entry, as dpkg-buildpackage dates the package
# (SOURCE_DATE_EPOCH): two copies of the same sources give the same bytes, whenever each was
# checked out.
when=$(dpkg-parsechangelog -l "$copy/debian/changelog" -S Timestamp)
find "$copy" -exec touch --no-dereference --date="@$when" {} +

# The site's values, read by debian/rules as CMake's initial cache.
site="$copy/debian/vesk-site"
mkdir -p "$site"
{
  [ -n "$urls" ] && printf 'set(VESK_DISCOVERY_URLS "%s" CACHE STRING "")\n' "$urls"
  [ -n "$host" ] && printf 'set(VESK_SITE_HOST "%s" CACHE STRING "")\n' "$host"
  if [ -n "$cert" ]; then
    # The certificate alone: nothing else of the file (a key, say) goes into the copy.
    openssl x509 -in "$cert" -out "$site/serveur.vesk.a.118.pem" ||
      { echo "package: $cert holds no certificate openssl reads (VESK_SERVICE_CERT)" >&2; exit 1; }
    printf 'set(VESK_SERVICE_CERT "${CMAKE_CURRENT_LIST_DIR}/serveur.vesk.a.118.pem" CACHE FILEPATH "")\n'
  fi
  true
} > "$site/options.cmake"
if [ "${VESK_PACKAGE_COPY_ONLY:-}" = 1 ]; then
  echo "package: the copy of vesk $version is in $copy"
  exit 0
fi

jobs=${JOBS:-$(nproc)}
echo "package: building vesk $version in $copy (log: $log)"
if ! (cd "$copy" && dpkg-buildpackage -b --no-sign -j"$jobs") > "$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "package: dpkg-buildpackage failed; the whole output is in $log" >&2
  exit 1
fi

rm -f "$output"/vesk_*.deb "$output"/vesk-dbgsym_*.deb "$output"/vesk_*.buildinfo \
      "$output"/vesk_*.changes
mv "$work"/vesk_*.deb "$work"/vesk-dbgsym_*.deb "$work"/vesk_*.buildinfo "$work"/vesk_*.changes \
   "$output"/
rm -rf "$work"
ls "$output"/vesk-dbgsym_*.deb "$output"/vesk_*.deb
