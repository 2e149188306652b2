#!/usr/bin/env bash
# Installs what the Windows build needs and is missing, and makes Debian's
# source packages reachable (a deb-src entry for each suite the machine
# already takes binary packages from), once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools nasm wine64 zip dpkg-dev cmake ninja-build
          pkg-config ccache)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

update=0
# Debian 12 keeps its sources in deb822 files; a deb-src entry with the same
# address, suites and key as the binary one gives the matching sources.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  entries=$(awk '
    /^Types:/ { deb = ($0 ~ /(^|[ \t])deb([ \t]|$)/) }
    /^(URIs|Suites|Components|Signed-By):/ && deb { print }
    /^$/ { if (deb) print ""; deb = 0 }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^URIs:/ && $2 !~ /debian/ { skip = 1 }
    /^$/ { if (!skip && block != "") print "Types: deb-src\n" block; block = ""; skip = 0; next }
    { block = block $0 "\n" }
    END { if (!skip && block != "") print "Types: deb-src\n" block }
  ')
  if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
    entries=$(sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list)
    target=/etc/apt/sources.list.d/debian-src.list
  else
    target=/etc/apt/sources.list.d/debian-src.sources
  fi
  [ -n "$entries" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }
  printf '%s\n' "$entries" | tmc_root tee "$target" >/dev/null
  echo "added Debian's source packages: $target" >&2
  update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $update = 1 ]; then
  tmc_root apt-get update -q >&2
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}" >&2
  tmc_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
fi
