#!/usr/bin/env bash
# `make package`: the Debian package of a configured and built tree, made from its install rules
# with whatever options the tree was configured with.
#   scripts/package.sh [BUILD [OUTPUT]]   ->  OUTPUT/vesk_VERSION_ARCH.deb (OUTPUT: BUILD)
set -euo pipefail
umask 022
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
output=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
debian="$source/packaging/debian"

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "package: $tool is missing (dpkg-dev)" >&2; exit 1; }
done

# The version is the changelog's: "vesk (2.0.7-1) ...".
version=$(sed -n '1s/^vesk (\([^)]*\)).*/\1/p' "$debian/changelog")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "package: no version in $debian/changelog" >&2; exit 1; }

work="$output/vesk-package"
stage="$work/root"
rm -rf "$work"
mkdir -p "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip > "$work/install.log"
if [ ! -x "$stage/usr/lib/vesk/vesk" ]; then
  echo "package: $build has no client to install (was Qt 6 found when configuring?)" >&2
  exit 1
fi

# The programs: the compiler's notes are of no use in the package, and those linked
# dynamically name the libraries they need.
dynamic=()
while IFS= read -r -d '' file; do
  kind=$(file -b "$file")
  [[ $kind == ELF* ]] || continue
  objcopy --remove-section=.comment "$file"
  if [[ $kind == *"dynamically linked"* ]]; then dynamic+=("$file"); fi
done < <(find "$stage/usr" -type f -perm -u+x -print0)

install -d "$stage/usr/share/lintian/overrides"
install -m 0644 "$debian/lintian-overrides" "$stage/usr/share/lintian/overrides/vesk"

doc="$stage/usr/share/doc/vesk"
install -d "$doc"
install -m 0644 "$debian/copyright" "$doc/copyright"
gzip -9n -c "$debian/changelog" > "$doc/changelog.Debian.gz"
chmod 0644 "$doc/changelog.Debian.gz"

# Libraries the linker sees, from the binaries themselves, and what it cannot see: the trust
# store the HTTPS client reads.
mkdir -p "$work/shlibs/debian"
printf 'Source: vesk\n\nPackage: vesk\nArchitecture: any\n' > "$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${dynamic[@]/#/-e}" 2> "$work/shlibdeps.log")
depends="${shlibs#shlibs:Depends=}, ca-certificates"

size=$(du -s -k --apparent-size "$stage" | cut -f1)
mkdir -p "$stage/DEBIAN"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" \
    -e "s|@DEPENDS@|$depends|" "$debian/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb="$output/vesk_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "$deb"
