#!/usr/bin/env bash
# Kel conversion benchmark (not part of ctest), kept for its old call:
#   bench/kel/run.sh [BUILD_DIR] [TARGET_BYTES]
# Runs bench/speed/run.sh on a ~1 GB Kel recording (TARGET_BYTES, default
# 1073741824) with BUILD_DIR (default build-kel) as its Release build folder;
# see that script for what is measured and the settings it takes.
set -euo pipefail
cd "$(dirname "$0")/../.."
TMC_BENCH_BUILD="${1:-build-kel}" exec bench/speed/run.sh "${2:-1073741824}"
