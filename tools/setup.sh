#!/usr/bin/env bash
# Installs every Debian package this project needs to build, test and run.
# Idempotent: it asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # clang for the fuzz targets (libFuzzer runtime)
  clang libclang-rt-14-dev
  # media: FFmpeg 5.1 libraries, and the ffmpeg/ffprobe commands for end-to-end checks
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  # players' own tools for the end-to-end checks: mkvmerge, mediainfo, GStreamer
  # (gst-launch-1.0; gst-discoverer-1.0 is in the base apps) with its plugins
  mkvtoolnix mediainfo gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # Boost headers (Asio)
  libboost-dev
  # tests
  libgtest-dev libgmock-dev
  # desktop program, and a virtual display to show it on a machine without one
  qt6-base-dev xvfb xauth
  # glyph-table generator: the font and its rasteriser
  fonts-dejavu-core libfreetype-dev
  # benchmarks: /usr/bin/time for wall, CPU and peak memory
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
