#!/usr/bin/env bash
# The site's signed apt repository for its workstations, kept by reprepro: one suite per Debian
# release's code name (bookworm for Debian 12, trixie for Debian 13), component main, amd64,
# signed with the site's OpenPGP key. REPO/conf and REPO/db are reprepro's own; REPO/public is
# what the workstations read, plain files for any web server or a shared folder: dists/, pool/,
# the key (vesk-site.pgp) and a sources entry for each release (vesk-bookworm.sources, ...).
# Each suite's Release carries a Valid-Until, so that an old signed Release cannot be served
# again to hold the workstations back: refresh re-signs it before it lapses (daily, by a timer).
# Signing never asks anyone when REPO/conf/passphrase (its owner's alone, mode 600) holds the
# key's passphrase: each signing then runs under a gpg-agent of its own, on a private copy of the
# key, with that passphrase preset (gpg-preset-passphrase), ended once signed. Without the file the
# key must sign as gpg's agent lets it (a passphrase typed, or cached by a session's agent); a
# signing that cannot is refused before anything changes, naming the repository (at error level
# in systemd's journal). The signing's folder (vesk-sign.*) and its agent go as soon as it is done;
# what a killed run left of them, the next run removes.
# init, publish, refresh and timer hold a lock on REPO (flock on its folder) for their whole run:
# another one waits up to VESK_REPOSITORY_WAIT seconds (600 by default), then is refused, saying
# what holds it; the lock of a run that died goes with it. Every file is made under umask 022:
# public/ is readable by all whatever the caller's umask. Every refusal is one line naming REPO.
#   scripts/site-repository.sh init [--valid-for DAYS] REPO KEY URL [ORIGIN]
#       makes the repository, signed with KEY (the fingerprint of a secret key in gpg's keyring,
#       GNUPGHOME), read by the workstations at URL (https://HOST/PATH or file:///PATH); ORIGIN
#       (default "Vesk site") is its Origin and Label, which unattended-upgrades matches; its
#       Release is valid DAYS days after each signature (14 by default; at least 3, three
#       intervals of the daily refresh)
#   scripts/site-repository.sh check REPO VERSION
#       refuses a version of vesk that does not sort above what REPO holds for its release, or
#       that is a build of unreleased work (~git…, its changelog's top entry UNRELEASED)
#   scripts/site-repository.sh publish REPO DEB
#       checks DEB's version so, and that DEB can log in (its site entry names the discovery URLs,
#       the site host and the service certificate, which it holds), then puts it in its release's
#       suite (the older one leaves), and says when the other release's workstations keep an older
#       Vesk until its build is published
#   scripts/site-repository.sh refresh REPO
#       signs each suite's Release again, valid for its days from now
#   scripts/site-repository.sh timer [--units-only] REPO
#       writes the systemd service and daily timer that run refresh REPO as this user
#       (vesk-refresh.service, vesk-refresh.timer in /etc/systemd/system) and enables the timer;
#       refused, writing nothing, where systemd does not run (--units-only writes the units alone,
#       for a system that will run it), and when this script, or a folder above it, is not root's
#       (or this user's) or others may write it: the service runs it as this user. The service
#       may write REPO and the key ring alone (ProtectSystem=strict), with no new privileges.
#       VESK_SYSTEMD_RUNNING=1 or 0 says whether systemd runs, in place of /run/systemd/system.
# A path a unit carries (the repository's, the key ring's, this script's) is absolute and made of
# letters, digits and / . _ + @ ~ , - alone: init and timer refuse any other, for a blank would
# split it and a % is a specifier there.
# The release is read from the version's +debV (2.0.7-4+deb12+site1 goes to bookworm). init,
# check and publish install what they use, reprepro and gnupg, when missing
# (scripts/install-deps.sh --publish); refresh and timer never install anything.
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)
VALID_DAYS=14
# The fewest days a signature may stay valid: three intervals of the daily refresh.
LEAST_DAYS=3

usage() {
  said=1
  echo "usage: $0 init [--valid-for DAYS] REPO KEY URL [ORIGIN] | check REPO VERSION |" \
       "publish REPO DEB | refresh REPO | timer [--units-only] REPO" >&2
  exit 2
}
# A refusal, one line naming the repository; under systemd (its journal on standard error) at
# error level. Never called from a subshell, whose exit would not end the script.
repo=""
said=""
fail() {
  local text="$*"
  [ -z "$repo" ] || [[ $text == *"$repo"* ]] || text="$repo: $text"
  said=1
  echo "${JOURNAL_STREAM:+<3>}site-repository: $text" >&2
  exit 1
}
# Whatever ends the script: the signing's folder and agent gone; a failure nothing said yet (a
# command that failed under set -e, whatever its status) said as a refusal.
ended() {
  local status=$?
  unsign
  if [ "$status" -ne 0 ] && [ -z "$said" ]; then
    echo "${JOURNAL_STREAM:+<3>}site-repository: ${repo:-no repository}: $action failed" \
         "(status $status); see the lines above" >&2
  fi
}
signing=""
# The signing's private copy of the key and its agent, ended.
unsign() {
  [ -n "$signing" ] || return 0
  GNUPGHOME=$signing gpgconf --kill gpg-agent 9<&- 2> /dev/null || true
  GNUPGHOME=$signing gpgconf --remove-socketdir 9<&- 2> /dev/null || true
  rm -rf "$signing"
  signing=""
  unset GNUPGHOME
  [ -z "${keyring:-}" ] || export GNUPGHOME=$keyring
}
trap ended EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
[ $# -ge 2 ] || usage
action=$1
shift
days=$VALID_DAYS
if [ "$action" = init ] && [ "${1:-}" = --valid-for ]; then
  [ $# -ge 2 ] || usage
  days=$2
  shift 2
fi
unitsonly=""
if [ "$action" = timer ] && [ "${1:-}" = --units-only ]; then
  unitsonly=1
  shift
fi
[ $# -ge 1 ] || usage
repo=$1
[ -n "$repo" ] || usage
[[ $days =~ ^[1-9][0-9]{0,2}$ ]] && [ "$days" -ge "$LEAST_DAYS" ] ||
  fail "$repo not made: --valid-for \"$days\": the days a signature of the repository stays" \
       "valid, $LEAST_DAYS to 999 (at least three intervals of the daily refresh, so that missed" \
       "runs never let the signatures lapse)"
keyring=${GNUPGHOME:-}
case "$action" in
  init|check|publish) "$here/install-deps.sh" --publish ;;
  refresh|timer)
    for tool in reprepro gpg gpgconf; do
      command -v "$tool" > /dev/null ||
        fail "$tool is missing: $action installs nothing (scripts/install-deps.sh --publish does)"
    done
    ;;
esac

# What a killed run left in the temporary folder: a signing's folder whose run has ended (its
# pid file names no running process), and its agent.
leftovers() {
  local folder pid
  for folder in "${TMPDIR:-/tmp}"/vesk-sign.*; do
    [ -d "$folder" ] && [ -O "$folder" ] || continue
    pid=$(cat "$folder/pid" 2> /dev/null) || pid=""
    if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2> /dev/null; then
      continue
    fi
    GNUPGHOME=$folder gpgconf --kill gpg-agent 9<&- 2> /dev/null || true
    GNUPGHOME=$folder gpgconf --remove-socketdir 9<&- 2> /dev/null || true
    rm -rf "$folder"
    echo "site-repository: removed $folder, left by a signing that did not end (its agent ended)"
  done
}

# The repository's lock, on its folder, held until the script ends: another init, publish,
# refresh or timer waits for it, up to VESK_REPOSITORY_WAIT seconds, then is refused saying
# which process holds it.
lock() {
  local wait=${VESK_REPOSITORY_WAIT:-600} holders
  [[ $wait =~ ^[0-9]+$ ]] || wait=600
  exec 9< "$repo" || fail "$repo cannot be opened to lock it"
  if ! flock -w "$wait" 9; then
    holders=$(lslocks --noheadings --raw --output PID,PATH 2> /dev/null |
              awk -v path="$(cd "$repo" && pwd -P)" '$2 == path { print $1 }' |
              while read -r pid; do
                [ "$pid" = $$ ] ||
                  echo "process $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | sed 's/ $//'))"
              done | paste -s -d ';')
    fail "$repo not changed: $action waited $wait s for the repository's lock, held by" \
         "${holders:-another run}; run it again once that one has ended"
  fi
  leftovers
}

# A path a systemd unit can carry as written: absolute, of letters, digits and / . _ + @ ~ , -.
unitpath() { [[ $1 =~ ^/[A-Za-z0-9/._+@~,-]*$ ]]; }

# The suite of a version into codename: bookworm for +deb12, trixie for +deb13.
suite() {
  case "$1" in
    *+deb12|*+deb12+site*) codename=bookworm ;;
    *+deb13|*+deb13+site*) codename=trixie ;;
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
  local key=$1 what=$2 passphrase="$repo/conf/passphrase" home grips grip failed listed
  home=${GNUPGHOME:-$HOME/.gnupg}
  [ -n "$key" ] || fail "$repo $what: its conf/distributions names no key to sign with (SignWith)"
  listed=$(gpg --batch --with-colons --with-keygrip --list-secret-keys -- "$key" 9<&- \
           2> /dev/null) || listed=""
  [ -n "$listed" ] ||
    fail "$repo $what: the key $key is not in gpg's key ring ($home) with its secret part; the" \
         "repository's key must be there (GNUPGHOME names another key ring)"
  if [ -e "$passphrase" ]; then
    [ -f "$passphrase" ] && [ -r "$passphrase" ] && [ "$(stat -c %u "$passphrase")" = "$(id -u)" ] &&
      (( (8#$(stat -c %a "$passphrase") & 8#077) == 0 )) ||
      fail "$repo $what: $passphrase must be a file of $(id -un)'s alone (chmod 600)"
    grips=$(awk -F: '$1 == "grp" { print $10 }' <<< "$listed")
    signing=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sign.XXXXXX")
    echo $$ > "$signing/pid"
    # The agent's configuration first, and the agent started here without the lock's descriptor:
    # gpg would start one at its first use.
    printf 'allow-preset-passphrase\n' > "$signing/gpg-agent.conf"
    GNUPGHOME=$signing gpgconf --launch gpg-agent 9<&- ||
      fail "$repo $what: no gpg-agent could be started to sign"
    gpg --batch --export -- "$key" 9<&- | GNUPGHOME=$signing gpg --batch --quiet --import 9<&-
    mkdir -p "$signing/private-keys-v1.d"
    for grip in $grips; do
      (umask 077 && cp "$home/private-keys-v1.d/$grip.key" "$signing/private-keys-v1.d/") ||
        fail "$repo $what: the key $key has no secret part in $home to sign with"
    done
    export GNUPGHOME=$signing
    for grip in $grips; do
      "$(gpgconf --list-dirs libexecdir)/gpg-preset-passphrase" --preset "$grip" < "$passphrase" ||
        fail "$repo $what: gpg-preset-passphrase could not give the agent the passphrase"
    done
  fi
  if [ -t 0 ] && [ ! -e "$passphrase" ]; then
    failed=$(printf 'vesk\n' | gpg --batch --local-user "$key" --detach-sign 9<&- 2>&1 \
             > /dev/null) && return
  else
    failed=$(printf 'vesk\n' | gpg --batch --pinentry-mode error --local-user "$key" \
             --detach-sign 9<&- 2>&1 > /dev/null) && return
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
  local version=$1 current vesk revision next
  suite "$version"
  if [[ ${version%%+deb*} =~ ~git[0-9]{14}\.[0-9a-f]{12}$ ]]; then
    fail "vesk $version is a build of unreleased work toward Vesk's ${version%%~git*} (the top" \
         "entry of its debian/changelog is UNRELEASED): the workstations take releases alone." \
         "Build a release (its commit: git log -1 --format=%H -E --grep='^Vesk [^ ]+ released\$';" \
         "a site's changes on a branch from it) and publish that package"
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

# What DEB lacks to log in, from its site entry (the top entry of its changelog.Debian.gz, which
# scripts/package.sh writes) and its files: the discovery URLs, the site host, the service
# certificate; nothing when it has them all.
cannotlogin() {
  local deb=$1 files items urls host fingerprint missing=()
  files=$(dpkg-deb --contents "$deb" 2> /dev/null) || files=""
  # The entry's items, each on one line (scripts/site-changelog.sh folds them at 72 columns).
  items=$(dpkg-deb --fsys-tarfile "$deb" |
          tar -xO ./usr/share/doc/vesk/changelog.Debian.gz 2> /dev/null | gzip -dc 2> /dev/null |
          sed -n '1,/^ -- /p' |
          awk '/^  \* / { if (item != "") print item; item = substr($0, 5); next }
               /^    / { item = item " " substr($0, 5); next }
               END { if (item != "") print item }') || items=""
  value() { sed -n "s/^$1: \(.*\)\.\$/\1/p" <<< "$items" | head -n 1; }
  urls=$(value "Discovery URLs")
  host=$(value "Site host")
  fingerprint=$(value "Service certificate's SHA-256 fingerprint")
  if [ -z "$urls" ] && [ -z "$host" ] && [ -z "$fingerprint" ]; then
    echo "a site entry in its changelog (it was not built by make package)"
    return
  fi
  if [ -z "$urls" ] || [ "$urls" = none ] || [[ $urls == *.invalid/* ]]; then
    missing+=("the discovery URLs (-DVESK_DISCOVERY_URLS)")
  fi
  if [ -z "$host" ] || [ "$host" = none ] || [[ $host == *.invalid ]]; then
    missing+=("the site host (-DVESK_SITE_HOST)")
  fi
  if [ -z "$fingerprint" ] || [ "$fingerprint" = none ] ||
     ! grep -q '/usr/lib/vesk/VeskComposants/serveur\.vesk\.a\.118\.pem$' <<< "$files"; then
    missing+=("the service certificate (-DVESK_SERVICE_CERT)")
  fi
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}" | paste -s -d ';' | sed 's/;/, /g'
}

case "$action" in
  init)
    [ $# -ge 3 ] && [ $# -le 4 ] || usage
    key=$2 url=${3%/} origin=${4:-Vesk site}
    [ ! -e "$repo" ] || [ -d "$repo" ] || fail "$repo is not a folder"
    [ ! -e "$repo/conf/distributions" ] || fail "$repo already holds a repository"
    where=$(realpath -m -- "$repo")
    unitpath "$where" ||
      fail "$repo not made: its path $where holds a character the daily refresh's systemd unit" \
           "cannot carry: letters, digits and / . _ + @ ~ , - alone (a blank splits it, a % is" \
           "a specifier)"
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
    fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$key" 9<&- 2> /dev/null |
                  awk -F: '$1 == "fpr" { print $10; exit }') || true
    [ -n "$fingerprint" ] ||
      fail "$repo not made: no secret key \"$key\" in gpg's keyring (${GNUPGHOME:-~/.gnupg}):" \
           "make the site's key first (docs/packaging.md, The site's repository)"
    signer "$fingerprint" "not made"
    mkdir -p "$repo"
    lock
    [ ! -e "$repo/conf/distributions" ] || fail "$repo already holds a repository"
    # The web server passes through it to public/ (conf/ stays its owner's, made so before).
    chmod go+x "$repo"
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
    reprepro -b "$repo" export 9<&-
    unsign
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
    repository
    [ -f "$deb" ] || fail "$repo not changed: $deb is no file"
    [ "$(dpkg-deb --field "$deb" Package 2> /dev/null)" = vesk ] ||
      fail "$repo not changed: $deb is not a vesk package"
    version=$(dpkg-deb --field "$deb" Version)
    missing=$(cannotlogin "$deb")
    [ -z "$missing" ] ||
      fail "$repo not changed: vesk $version cannot log in: it was built without $missing." \
           "Configure the build with the site's options (-DVESK_DISCOVERY_URLS," \
           "-DVESK_SITE_HOST, -DVESK_SERVICE_CERT: README.md, Installing, step 2), then make" \
           "package and publish that package"
    lock
    check "$version"
    signer "$(signkey)" "not changed: vesk $version not published"
    suite "$version"
    before=$(held "$codename")
    reprepro -b "$repo" includedeb "$codename" "$deb" 9<&-
    unsign
    echo "site-repository: vesk $version published in $codename (it held ${before:-no vesk})"
    compare "$version" "$codename"
    ;;
  refresh)
    [ $# -eq 1 ] || usage
    repository
    lock
    signer "$(signkey)" "not signed again"
    # A repository made before its signatures lapsed gets the default days.
    if ! grep -q '^ValidFor:' "$repo/conf/distributions"; then
      awk -v days="${VALID_DAYS}d" '/^Codename:/ { print; print "ValidFor: " days; next } 1' \
        "$repo/conf/distributions" > "$repo/conf/distributions.new"
      mv "$repo/conf/distributions.new" "$repo/conf/distributions"
      echo "site-repository: $repo's signatures did not lapse: each now valid $VALID_DAYS days"
    fi
    reprepro -b "$repo" export 9<&-
    unsign
    for codename in bookworm trixie; do
      echo "site-repository: $codename signed again, $(sed -n 's/^Valid-Until: /valid until /p' \
        "$repo/public/dists/$codename/Release")"
    done
    ;;
  timer)
    [ $# -eq 1 ] || usage
    repository
    lock
    repo=$(cd "$repo" && pwd -P)
    script=$(readlink -f "$here/site-repository.sh")
    # What the service runs as this user: this script and every folder above it, each root's or
    # this user's, and none that others may write (a folder others may write, /tmp say, only
    # with its sticky bit and root's).
    path=$script
    while :; do
      read -r owner mode <<< "$(stat -c '%u %a' "$path")"
      [ "$owner" = 0 ] || [ "$owner" = "$(id -u)" ] ||
        fail "$repo: no timer written: $path is $(stat -c %U "$path")'s, and the timer would run" \
             "$script as $(id -un): clone Vesk's sources as $(id -un) (README.md, Installing," \
             "step 1) and run timer from that clone"
      if (( (8#$mode & 8#022) != 0 )) && ! { [ -d "$path" ] && [ "$owner" = 0 ] &&
                                          (( (8#$mode & 8#1000) != 0 )); }; then
        fail "$repo: no timer written: others may write $path (mode $mode), and the timer would" \
             "run $script as $(id -un): chmod go-w $path"
      fi
      [ "$path" != / ] || break
      path=$(dirname "$path")
    done
    units=${VESK_SYSTEMD_UNITS:-/etc/systemd/system}
    keys=$(cd "${GNUPGHOME:-$HOME/.gnupg}" && pwd -P) ||
      fail "$repo: no timer written: no key ring at ${GNUPGHOME:-$HOME/.gnupg}"
    for path in "$repo" "$keys" "$script" ${GNUPGHOME:+"$GNUPGHOME"}; do
      unitpath "$path" ||
        fail "$repo: no timer written: the path $path holds a character its systemd unit cannot" \
             "carry: letters, digits and / . _ + @ ~ , - alone (a blank splits it, a % is a" \
             "specifier); move it to such a path"
    done
    case "${VESK_SYSTEMD_RUNNING:-}" in
      1) running=1 ;;
      0) running="" ;;
      *) running=$([ ! -d /run/systemd/system ] || echo 1) ;;
    esac
    [ -n "$unitsonly" ] || [ -n "$running" ] ||
      fail "$repo: no timer written: systemd does not run here, so nothing would sign the" \
           "repository again; run timer where systemd runs, or timer --units-only to write the" \
           "units alone (then systemctl enable --now vesk-refresh.timer once it runs)"
    mkdir -p "$units"
    {
      printf '[Unit]\nDescription=Sign the site'"'"'s Vesk repository %s again\n' "$repo"
      printf '[Service]\nType=oneshot\nUser=%s\n' "$(id -un)"
      [ -z "${GNUPGHOME:-}" ] || printf 'Environment=GNUPGHOME=%s\n' "$GNUPGHOME"
      printf 'ExecStart=%s refresh %s\n' "$script" "$repo"
      # It writes the repository and the key ring's locks alone.
      printf 'UMask=0022\nNoNewPrivileges=yes\nPrivateTmp=yes\nPrivateDevices=yes\n'
      printf 'ProtectSystem=strict\nReadWritePaths=%s %s\nInaccessiblePaths=-/run/user\n' \
        "$repo" "$keys"
      printf 'ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n'
      printf 'ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\n'
      printf 'RestrictSUIDSGID=yes\nRestrictRealtime=yes\nRestrictNamespaces=yes\n'
      printf 'LockPersonality=yes\nSystemCallArchitectures=native\n'
      printf 'RestrictAddressFamilies=AF_UNIX\nCapabilityBoundingSet=\n'
    } > "$units/vesk-refresh.service.new"
    printf '[Unit]\nDescription=Sign the site'"'"'s Vesk repository again, daily\n[Timer]\n%s\n' \
      'OnCalendar=daily' > "$units/vesk-refresh.timer.new"
    printf 'RandomizedDelaySec=1h\nPersistent=true\n[Install]\nWantedBy=timers.target\n' \
      >> "$units/vesk-refresh.timer.new"
    mv "$units/vesk-refresh.service.new" "$units/vesk-refresh.service"
    mv "$units/vesk-refresh.timer.new" "$units/vesk-refresh.timer"
    if [ -n "$unitsonly" ]; then
      echo "site-repository: $units/vesk-refresh.service and .timer written, not enabled:" \
           "systemctl enable --now vesk-refresh.timer where systemd runs"
    else
      status=0
      systemctl daemon-reload && systemctl enable --now vesk-refresh.timer || status=$?
      [ "$status" -eq 0 ] ||
        fail "$repo: $units/vesk-refresh.service and .timer written, but systemctl could not" \
             "enable vesk-refresh.timer (status $status; see the lines above): nothing signs" \
             "the repository again until it does"
      echo "site-repository: vesk-refresh.timer enabled: $repo is signed again daily" \
           "(systemctl list-timers vesk-refresh.timer; a failed refresh fails" \
           "vesk-refresh.service, systemctl --failed, and the next day's runs again)"
    fi
    ;;
  *) usage ;;
esac
