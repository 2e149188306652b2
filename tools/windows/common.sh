# Shared settings of the Windows build scripts (sourced, not run).
# The cross-built FFmpeg and GoogleTest live outside the checkout, keyed by
# version and by what was asked of them, so a fresh clone or a second worktree
# reuses them.
TMC_WINDOWS_CACHE=${TMC_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/telvan-medra-converter}
TMC_CROSS=x86_64-w64-mingw32
# Whether the compilers run through ccache (they do when it is installed).
tmc_launcher() {
  if command -v ccache >/dev/null 2>&1; then echo ccache; fi
}
# Runs as root directly, otherwise through sudo.
tmc_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
# Unpacks Debian's source package NAME into $TMC_WINDOWS_CACHE/src and prints
# the directory (the upstream version is the package version before its "-").
tmc_debian_source() {
  local name=$1 src=$TMC_WINDOWS_CACHE/src
  mkdir -p "$src"
  local dir
  dir=$(find "$src" -maxdepth 1 -type d -name "$name-[0-9]*" | sort | tail -n 1)
  if [ -z "$dir" ]; then
    (cd "$src" && apt-get source -q "$name" >&2)
    dir=$(find "$src" -maxdepth 1 -type d -name "$name-[0-9]*" | sort | tail -n 1)
  fi
  [ -n "$dir" ] || { echo "no source of $name unpacked in $src" >&2; return 1; }
  echo "$dir"
}
# The Wine prefix the tests run in (made once, kept in the cache); exports
# the settings every wine call of the tests uses.
tmc_wine_env() {
  export WINEPREFIX=${WINEPREFIX:-$TMC_WINDOWS_CACHE/wine-prefix}
  export WINEDEBUG=-all WINEARCH=win64
  # No .NET or HTML engine: nothing here needs them, and their installers ask.
  export WINEDLLOVERRIDES="mscoree,mshtml="
}
tmc_wine_prefix() {
  tmc_wine_env
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
  fi
}
