#!/usr/bin/env bash
# Installs whatever is missing, builds the desktop program (Release) and starts it.
#   tools/app.sh                  the window on the current display
#   xvfb-run -a tools/app.sh      on a machine without one (setup.sh installs xvfb)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"

build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTMC_BUILD_APP=ON -DTMC_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target telvan-medra-converter-application

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the window on: run it from a desktop session," >&2
  echo "or under a virtual one: xvfb-run -a tools/app.sh" >&2
  exit 2
fi
exec "$build/app/telvan-medra-converter-application" "$@"
