#!/usr/bin/env bash
# The site's signed apt repository for its workstations, kept by reprepro: one suite per Debian
# release's code name (bookworm for Debian 12, trixie for Debian 13), component main, amd64,
# signed with the site's OpenPGP key. REPO/conf and REPO/db are reprepro's own; REPO/public is
# what the workstations read, plain files for any web server or a shared folder: dists/, pool/,
# the key (vesk-site.pgp) and a sources entry for each release (vesk-bookworm.sources, ...).
#   scripts/site-repository.sh init REPO KEY URL [ORIGIN]
#       makes the repository, signed with KEY (the fingerprint of a secret key in gpg's keyring,
#       GNUPGHOME), read by the workstations at URL (https://…, http://… or file:///…); ORIGIN
#       (default "Vesk site") is its Origin and Label, which unattended-upgrades matches
#   scripts/site-repository.sh check REPO VERSION
#       refuses a version of vesk that does not sort above what REPO holds for its release
#   scripts/site-repository.sh publish REPO DEB
#       checks DEB's version so, then puts it in its release's suite (the older one leaves)
# The release is read from the version's +debV (2.0.7-3+deb12+site1 goes to bookworm).
set -euo pipefail

usage() {
  echo "usage: $0 init REPO KEY URL [ORIGIN] | check REPO VERSION | publish REPO DEB" >&2
  exit 2
}
fail() { echo "site-repository: $*" >&2; exit 1; }
[ $# -ge 3 ] || usage
action=$1 repo=$2

# The suite of a version: bookworm for +deb12, trixie for +deb13.
suite() {
  case "$1" in
    *+deb12|*+deb12+site*) echo bookworm ;;
    *+deb13|*+deb13+site*) echo trixie ;;
    *) fail "vesk $1 names no Debian release (+deb12 or +deb13 after Vesk's revision): a" \
            "package made by make package from Vesk 2.0.7-3 on carries it" ;;
  esac
}

# What the repository holds of vesk for a suite: its version, or nothing.
held() {
  reprepro -b "$repo" --list-format '${version}\n' list "$1" vesk
}

check() {
  local version=$1 codename current vesk revision next
  codename=$(suite "$version")
  [ -f "$repo/conf/distributions" ] ||
    fail "$repo holds no repository (make one with: $0 init $repo KEY URL)"
  current=$(held "$codename")
  [ -n "$current" ] || return 0
  dpkg --compare-versions "$version" gt "$current" && return 0
  # What to set: the next site revision of the same Vesk revision, or Vesk's newer sources.
  vesk=${current%+deb*}
  revision=${current##*+site}
  [ "$revision" != "$current" ] || revision=0
  if dpkg --compare-versions "${version%+deb*}" lt "$vesk"; then
    next="Build from a checkout of Vesk's $vesk or later (git pull), then publish that package"
  else
    next="Set the site's revision to $((revision + 1)): cmake -S . -B build"
    next+=" -DVESK_SITE_REVISION=$((revision + 1)), then make package and publish that package"
  fi
  fail "the repository holds vesk $current for $codename; $version does not sort above it," \
       "so the workstations would not take it. $next"
}

case "$action" in
  init)
    [ $# -ge 4 ] && [ $# -le 5 ] || usage
    key=$3 url=${4%/} origin=${5:-Vesk site}
    [ ! -e "$repo/conf/distributions" ] || fail "$repo already holds a repository"
    [[ $url =~ ^(https?|file):///?[^[:space:]]+$ ]] ||
      fail "URL \"$url\": expected where the workstations read $repo/public, https://HOST/PATH," \
           "http://HOST/PATH or file:///PATH"
    [[ $origin =~ ^[A-Za-z0-9][A-Za-z0-9\ ._-]*$ ]] ||
      fail "ORIGIN \"$origin\": letters, digits, blanks, dots, hyphens and underscores"
    fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2> /dev/null |
                  awk -F: '$1 == "fpr" { print $10; exit }') || true
    [ -n "$fingerprint" ] ||
      fail "no secret key \"$key\" in gpg's keyring (${GNUPGHOME:-~/.gnupg}): make the site's" \
           "key first (docs/packaging.md, The site's repository)"
    mkdir -p "$repo/conf" "$repo/public"
    {
      for release in "12 bookworm" "13 trixie"; do
        set -- $release
        printf 'Origin: %s\nLabel: %s\nCodename: %s\nArchitectures: amd64\nComponents: main\n' \
          "$origin" "$origin" "$2"
        printf 'Description: Vesk for the site'"'"'s Debian %s workstations\nSignWith: %s\n\n' \
          "$1" "$fingerprint"
      done
    } > "$repo/conf/distributions"
    printf 'outdir +b/public\n' > "$repo/conf/options"
    gpg --batch --export -- "$fingerprint" > "$repo/public/vesk-site.pgp"
    for codename in bookworm trixie; do
      printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nArchitectures: amd64\nSigned-By: /etc/apt/keyrings/vesk-site.pgp\n' \
        "$url" "$codename" > "$repo/public/vesk-$codename.sources"
    done
    reprepro -b "$repo" export
    echo "site-repository: $repo made, signed with $fingerprint; serve $repo/public at $url"
    ;;
  check)
    [ $# -eq 3 ] || usage
    check "$3"
    ;;
  publish)
    [ $# -eq 3 ] || usage
    deb=$3
    [ "$(dpkg-deb --field "$deb" Package 2> /dev/null)" = vesk ] || fail "$deb is not a vesk package"
    version=$(dpkg-deb --field "$deb" Version)
    check "$version"
    codename=$(suite "$version")
    before=$(held "$codename")
    reprepro -b "$repo" includedeb "$codename" "$deb"
    echo "site-repository: vesk $version published in $codename (it held ${before:-no vesk})"
    ;;
  *) usage ;;
esac
