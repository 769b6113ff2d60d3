#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   scripts/setup.sh demo   what building and running the demo needs
#   scripts/setup.sh web    what building and serving the web page needs
#                           (emscripten, and Node.js with npm for the server)
#   scripts/setup.sh test   both, plus what the tests and benchmarks use
#                           (the browser tests' chromium and Node.js among them)
set -euo pipefail

demo_packages=(cmake make g++ pkg-config libsdl2-dev libx11-dev libsdl2-image-dev libsdl2-ttf-dev fonts-dejavu-core libjpeg-dev
  libexif-dev libpng-dev libgif-dev libwebp-dev libtiff-dev libcli11-dev libstb-dev libopencv-objdetect-dev opencv-data
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev)
web_packages=(emscripten opencv-data)
test_packages=(googletest libgtest-dev libbenchmark-dev xvfb xdotool x11-utils clang libclang-rt-dev chromium ffmpeg)
# Node.js may come from elsewhere than Debian (with npm inside): then it stays.
node_packages=()
command -v node >/dev/null || node_packages+=(nodejs)
command -v npm >/dev/null || node_packages+=(npm)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  web) wanted=("${web_packages[@]}" "${node_packages[@]}") ;;
  test) wanted=("${demo_packages[@]}" "${web_packages[@]}" "${test_packages[@]}" "${node_packages[@]}") ;;
  *) echo "usage: $0 demo|web|test" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
