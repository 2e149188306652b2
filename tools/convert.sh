#!/usr/bin/env bash
# Installs whatever is missing, builds the command-line program (Release) and
# converts the files given, or the sample recording when no argument is given.
#   tools/convert.sh                         samples/sample.kel into build-release/converted/
#   tools/convert.sh [options] FILE...       see telvan-medra-converter-cli --help
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"

build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target telvan-medra-converter-cli

cli="$build/cli/telvan-medra-converter-cli"
if [ $# -eq 0 ]; then
  sample="$root/samples/sample.kel"
  if [ ! -f "$sample" ]; then
    echo "no file given and $sample is missing" >&2
    exit 2
  fi
  set -- -o "$build/converted" "$sample"
fi
exec "$cli" "$@"
