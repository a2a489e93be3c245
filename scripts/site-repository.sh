#!/usr/bin/env bash
# The site's signed apt repository for its workstations, kept by reprepro: one suite per Debian
# release's code name (bookworm for Debian 12, trixie for Debian 13), component main, amd64,
# signed with the site's OpenPGP key. REPO/conf and REPO/db are reprepro's own; REPO/public is
# what the workstations read, plain files for any web server or a shared folder: dists/, pool/,
# the key (vesk-site.pgp) and a sources entry for each release (vesk-bookworm.sources, ...).
# Each suite's Release carries a Valid-Until, so that an old signed Release cannot be served
# again to hold the workstations back: refresh re-signs it before it lapses (weekly, by a timer).
# Signing never asks anyone when REPO/conf/passphrase (its owner's alone, mode 600) holds the
# key's passphrase: each signing then runs under a gpg-agent of its own, on a private copy of the
# key, with that passphrase preset (gpg-preset-passphrase), ended once signed. Without the file the
# key must sign as gpg's agent lets it (a passphrase typed, or cached by a session's agent); a
# signing that cannot is refused before anything changes, naming the repository (at error level
# in systemd's journal).
#   scripts/site-repository.sh init [--valid-for DAYS] REPO KEY URL [ORIGIN]
#       makes the repository, signed with KEY (the fingerprint of a secret key in gpg's keyring,
#       GNUPGHOME), read by the workstations at URL (https://HOST/PATH or file:///PATH); ORIGIN
#       (default "Vesk site") is its Origin and Label, which unattended-upgrades matches; its
#       Release is valid DAYS days after each signature (14 by default)
#   scripts/site-repository.sh check REPO VERSION
#       refuses a version of vesk that does not sort above what REPO holds for its release, or
#       that is a build of unreleased work (~git…, its changelog's top entry UNRELEASED)
#   scripts/site-repository.sh publish REPO DEB
#       checks DEB's version so, then puts it in its release's suite (the older one leaves), and
#       says when the other release's workstations keep an older Vesk until its build is published
#   scripts/site-repository.sh refresh REPO
#       signs each suite's Release again, valid for its days from now
#   scripts/site-repository.sh timer REPO
#       writes the systemd service and weekly timer that run refresh REPO as this user
#       (vesk-refresh.service, vesk-refresh.timer in /etc/systemd/system) and, where systemd runs,
#       enables the timer
# The release is read from the version's +debV (2.0.7-4+deb12+site1 goes to bookworm). Installs
# what it uses, reprepro and gnupg, when missing (scripts/install-deps.sh --publish).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VALID_DAYS=14

usage() {
  echo "usage: $0 init [--valid-for DAYS] REPO KEY URL [ORIGIN] | check REPO VERSION |" \
       "publish REPO DEB | refresh REPO | timer REPO" >&2
  exit 2
}
# A refusal; under systemd (its journal on standard error) at error level.
fail() { echo "${JOURNAL_STREAM:+<3>}site-repository: $*" >&2; exit 1; }
[ $# -ge 2 ] || usage
action=$1
shift
days=$VALID_DAYS
if [ "$action" = init ] && [ "${1:-}" = --valid-for ]; then
  [ $# -ge 2 ] || usage
  days=$2
  shift 2
  [[ $days =~ ^[1-9][0-9]{0,2}$ ]] ||
    fail "--valid-for \"$days\": the days a signature of the repository stays valid, 1 to 999" \
         "(more than the days between two refreshes)"
fi
[ $# -ge 1 ] || usage
repo=$1
"$here/install-deps.sh" --publish

# The suite of a version: bookworm for +deb12, trixie for +deb13.
suite() {
  case "$1" in
    *+deb12|*+deb12+site*) echo bookworm ;;
    *+deb13|*+deb13+site*) echo trixie ;;
    *) fail "vesk $1 names no Debian release (+deb12 or +deb13 after Vesk's revision): a" \
            "package made by make package from Vesk 2.0.7-3 on carries it" ;;
  esac
}
release() { case "$1" in bookworm) echo "Debian 12" ;; trixie) echo "Debian 13" ;; esac; }
other() { case "$1" in bookworm) echo trixie ;; trixie) echo bookworm ;; esac; }
# A version without its +debV: Vesk's revision and the site's, comparable across releases.
vesk() { echo "${1/+deb1[0-9]/}"; }

# What the repository holds of vesk for a suite: its version, or nothing.
held() {
  reprepro -b "$repo" --list-format '${version}\n' list "$1" vesk
}

repository() {
  [ -f "$repo/conf/distributions" ] ||
    fail "$repo holds no repository (make one with: $0 init $repo KEY URL)"
}

# Readies KEY to sign REPO's suites, or refuses, saying what was to be done (nothing changed yet).
# With REPO/conf/passphrase, GNUPGHOME becomes a private copy of the key whose agent, started here
# and ended when the script ends, holds the passphrase; then a signature is tried, asking no one
# unless a terminal is there to answer.
signer() {
  local key=$1 what=$2 passphrase="$repo/conf/passphrase" home grips grip failed
  if [ -e "$passphrase" ]; then
    [ -f "$passphrase" ] && [ -r "$passphrase" ] && [ "$(stat -c %u "$passphrase")" = "$(id -u)" ] &&
      (( (8#$(stat -c %a "$passphrase") & 8#077) == 0 )) ||
      fail "$repo $what: $passphrase must be a file of $(id -un)'s alone (chmod 600)"
    home=${GNUPGHOME:-$HOME/.gnupg}
    grips=$(gpg --batch --with-colons --with-keygrip --list-secret-keys -- "$key" |
            awk -F: '$1 == "grp" { print $10 }')
    signing=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sign.XXXXXX")
    trap 'GNUPGHOME=$signing gpgconf --kill gpg-agent 2> /dev/null || true
          GNUPGHOME=$signing gpgconf --remove-socketdir 2> /dev/null || true
          rm -rf "$signing"' EXIT
    # The agent's configuration first: gpg starts one at its first use.
    printf 'allow-preset-passphrase\n' > "$signing/gpg-agent.conf"
    gpg --batch --export -- "$key" | GNUPGHOME=$signing gpg --batch --quiet --import
    mkdir -p "$signing/private-keys-v1.d"
    for grip in $grips; do
      (umask 077 && cp "$home/private-keys-v1.d/$grip.key" "$signing/private-keys-v1.d/") ||
        fail "$repo $what: the key $key has no secret part in $home to sign with"
    done
    export GNUPGHOME=$signing
    gpgconf --launch gpg-agent || fail "$repo $what: no gpg-agent could be started to sign"
    for grip in $grips; do
      "$(gpgconf --list-dirs libexecdir)/gpg-preset-passphrase" --preset "$grip" < "$passphrase" ||
        fail "$repo $what: gpg-preset-passphrase could not give the agent the passphrase"
    done
  fi
  if [ -t 0 ] && [ ! -e "$passphrase" ]; then
    failed=$(printf 'vesk\n' | gpg --batch --local-user "$key" --detach-sign 2>&1 > /dev/null) && return
  else
    failed=$(printf 'vesk\n' | gpg --batch --pinentry-mode error --local-user "$key" \
             --detach-sign 2>&1 > /dev/null) && return
  fi
  failed=$(grep -v '^gpg: \(checking the trustdb\|marginals needed\|depth:\)' <<< "$failed" |
           awk '!seen[$0]++' | tr '\n' ' ')
  failed=${failed% }
  if [ -e "$passphrase" ]; then
    fail "$repo $what: the passphrase in $passphrase does not open the key $key ($failed)"
  fi
  fail "$repo $what: the key $key cannot sign with no one to type its passphrase ($failed)." \
       "Put it in $passphrase (mode 600) to sign unattended (docs/packaging.md, Keeping it fresh)"
}

# The key that signs the repository's suites.
signkey() { sed -n 's/^SignWith: //p' "$repo/conf/distributions" | head -n 1; }

check() {
  local version=$1 codename current vesk revision next
  codename=$(suite "$version")
  if [[ ${version%%+deb*} =~ ~git[0-9]{14}\.[0-9a-f]{12}$ ]]; then
    fail "vesk $version is a build of unreleased work toward Vesk's ${version%%~git*} (the top" \
         "entry of its debian/changelog is UNRELEASED): the workstations take releases alone." \
         "Build a release (scripts/release.sh commit names the latest's commit; a site's changes" \
         "on a branch from it) and publish that package"
  fi
  repository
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

# After a publish: whether the other release's workstations keep an older Vesk (or, for Debian
# 13, a workstation moved from Debian 12 its Debian 12 build) until that release's is published.
compare() {
  local version=$1 codename=$2 elsewhere there
  elsewhere=$(other "$codename")
  there=$(held "$elsewhere")
  if [ -z "$there" ]; then
    [ "$elsewhere" = trixie ] || return 0
    echo "site-repository: trixie holds no vesk: a workstation moved to Debian 13 keeps its" \
         "Debian 12 build until the Debian 13 build of $(vesk "$version") is published in trixie"
  elif dpkg --compare-versions "$(vesk "$there")" lt "$(vesk "$version")"; then
    echo "site-repository: the $(release "$elsewhere") workstations keep vesk $there until the" \
         "$(release "$elsewhere") build of $(vesk "$version") is published in $elsewhere"
  fi
}

case "$action" in
  init)
    [ $# -ge 3 ] && [ $# -le 4 ] || usage
    key=$2 url=${3%/} origin=${4:-Vesk site}
    [ ! -e "$repo/conf/distributions" ] || fail "$repo already holds a repository"
    label='[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?'
    if [[ $url =~ ^https://([^/:[:space:]]+)(:([0-9]+))?(/[^[:space:]]*)?$ ]]; then
      name=${BASH_REMATCH[1]} port=${BASH_REMATCH[3]}
      [[ $name =~ ^$label(\.$label)*$ ]] &&
        { [ -z "$port" ] || [[ $port =~ ^[1-9][0-9]{0,4}$ && $port -le 65535 ]]; } || url=""
    elif ! [[ $url =~ ^file:///[^/[:space:]][^[:space:]]*$ ]]; then
      url=""
    fi
    [ -n "$url" ] ||
      fail "URL \"$3\": expected where the workstations read $repo/public, either" \
           "https://HOST/PATH (a host name, a port from 1 to 65535 if needed) or file:///PATH" \
           "(an absolute path)"
    [[ $origin =~ ^[A-Za-z0-9][A-Za-z0-9\ ._-]*$ ]] ||
      fail "ORIGIN \"$origin\": letters, digits, blanks, dots, hyphens and underscores"
    fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2> /dev/null |
                  awk -F: '$1 == "fpr" { print $10; exit }') || true
    [ -n "$fingerprint" ] ||
      fail "no secret key \"$key\" in gpg's keyring (${GNUPGHOME:-~/.gnupg}): make the site's" \
           "key first (docs/packaging.md, The site's repository)"
    signer "$fingerprint" "not made"
    mkdir -p "$repo/conf" "$repo/public"
    {
      for release in "12 bookworm" "13 trixie"; do
        set -- $release
        printf 'Origin: %s\nLabel: %s\nCodename: %s\nArchitectures: amd64\nComponents: main\n' \
          "$origin" "$origin" "$2"
        printf 'Description: Vesk for the site'"'"'s Debian %s workstations\nSignWith: %s\n' \
          "$1" "$fingerprint"
        printf 'ValidFor: %sd\n\n' "$days"
      done
    } > "$repo/conf/distributions"
    printf 'outdir +b/public\n' > "$repo/conf/options"
    gpg --batch --export -- "$fingerprint" > "$repo/public/vesk-site.pgp"
    for codename in bookworm trixie; do
      printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nArchitectures: amd64\nSigned-By: /etc/apt/keyrings/vesk-site.pgp\n' \
        "$url" "$codename" > "$repo/public/vesk-$codename.sources"
    done
    reprepro -b "$repo" export
    echo "site-repository: $repo made, signed with $fingerprint, each signature valid $days days" \
         "(refresh it before they lapse); serve $repo/public at $url"
    ;;
  check)
    [ $# -eq 2 ] || usage
    check "$2"
    ;;
  publish)
    [ $# -eq 2 ] || usage
    deb=$2
    [ "$(dpkg-deb --field "$deb" Package 2> /dev/null)" = vesk ] || fail "$deb is not a vesk package"
    version=$(dpkg-deb --field "$deb" Version)
    check "$version"
    signer "$(signkey)" "not changed: vesk $version not published"
    codename=$(suite "$version")
    before=$(held "$codename")
    reprepro -b "$repo" includedeb "$codename" "$deb"
    echo "site-repository: vesk $version published in $codename (it held ${before:-no vesk})"
    compare "$version" "$codename"
    ;;
  refresh)
    [ $# -eq 1 ] || usage
    repository
    signer "$(signkey)" "not signed again"
    # A repository made before its signatures lapsed gets the default days.
    if ! grep -q '^ValidFor:' "$repo/conf/distributions"; then
      awk -v days="${VALID_DAYS}d" '/^Codename:/ { print; print "ValidFor: " days; next } 1' \
        "$repo/conf/distributions" > "$repo/conf/distributions.new"
      mv "$repo/conf/distributions.new" "$repo/conf/distributions"
      echo "site-repository: $repo's signatures did not lapse: each now valid $VALID_DAYS days"
    fi
    reprepro -b "$repo" export
    for codename in bookworm trixie; do
      echo "site-repository: $codename signed again, $(sed -n 's/^Valid-Until: /valid until /p' \
        "$repo/public/dists/$codename/Release")"
    done
    ;;
  timer)
    [ $# -eq 1 ] || usage
    repository
    repo=$(cd "$repo" && pwd)
    units=${VESK_SYSTEMD_UNITS:-/etc/systemd/system}
    mkdir -p "$units"
    {
      printf '[Unit]\nDescription=Sign the site'"'"'s Vesk repository %s again\n' "$repo"
      printf '[Service]\nType=oneshot\nUser=%s\n' "$(id -un)"
      [ -z "${GNUPGHOME:-}" ] || printf 'Environment=GNUPGHOME=%s\n' "$GNUPGHOME"
      printf 'ExecStart=%s refresh %s\n' "$here/site-repository.sh" "$repo"
    } > "$units/vesk-refresh.service.new"
    printf '[Unit]\nDescription=Sign the site'"'"'s Vesk repository again, weekly\n[Timer]\n%s\n' \
      'OnCalendar=weekly' > "$units/vesk-refresh.timer.new"
    printf 'Persistent=true\n[Install]\nWantedBy=timers.target\n' >> "$units/vesk-refresh.timer.new"
    mv "$units/vesk-refresh.service.new" "$units/vesk-refresh.service"
    mv "$units/vesk-refresh.timer.new" "$units/vesk-refresh.timer"
    if [ "$units" = /etc/systemd/system ] && [ -d /run/systemd/system ]; then
      systemctl daemon-reload
      systemctl enable --now vesk-refresh.timer
      echo "site-repository: vesk-refresh.timer enabled: $repo is signed again weekly" \
           "(systemctl list-timers vesk-refresh.timer; a failed refresh fails" \
           "vesk-refresh.service, systemctl --failed)"
    else
      echo "site-repository: $units/vesk-refresh.service and .timer written; systemd does not" \
           "run here: once it does, systemctl enable --now vesk-refresh.timer"
    fi
    ;;
  *) usage ;;
esac
