#!/usr/bin/env bash
# Pictures of the desktop program under a virtual X display of 1280 x 900, with
# the ordinary font setting (96 dpi) and a larger one (144 dpi), for a person
# to look at: the main window with rows in every state during and after a
# run, its status bar, the about box and a help box.
#   tests/app/screenshots.sh [FOLDER]   (default: build/app-screenshots)
# It builds the window tests in build/ first (tools/test.sh configures it).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(realpath -m "${1:-$root/build/app-screenshots}")"
bash "$root/tools/setup.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --target app_test
mkdir -p "$out"
for dpi in 96 144; do
  TMC_SCREENSHOT_DIR="$out" TMC_TEST_OUTPUT="$root/build/test-output" \
    QT_QPA_PLATFORM=xcb QT_FONT_DPI="$dpi" \
    xvfb-run -a -s "-screen 0 1280x900x24" \
    "$root/build/tests/app/app_test" --gtest_filter='Screenshots.*'
done
echo "pictures in $out:"
ls "$out"
