#!/usr/bin/env bash
# Builds the web page into build/web/ (static files: index.html and what it
# loads), installing emscripten first if it is missing:
#   scripts/web.sh                build
#   scripts/web.sh serve [PORT]   build, then serve it on http://127.0.0.1:PORT (8000)
# What is up to date is neither installed nor compiled nor linked again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

port=8000
case "${1:-build}" in
  build) [ $# -le 1 ] || { echo "usage: $0 [serve [PORT]]" >&2; exit 2; } ;;
  serve)
    port="${2:-8000}"
    if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
      echo "$0: '$port' is not a port from 1 to 65535" >&2
      exit 2
    fi
    ;;
  *) echo "usage: $0 [serve [PORT]]" >&2; exit 2 ;;
esac

# npm ci in FOLDER unless what it installed is newer than the lock file.
npm_ci() {
  local folder="$1"
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
    [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
}

scripts/setup.sh web >&2

site="$root/build/web"
objects="$root/build/web-objects"
mkdir -p "$site" "$objects/include"
# stb's resizer is a header; only that folder, not the host's whole include tree.
ln -sfn /usr/include/stb "$objects/include/stb"

# emcc's JavaScript optimiser needs acorn, which Debian keeps in its
# system-wide Node module folder.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Debian's emscripten keeps its library cache under /usr/share; elsewhere when
# that is not ours to write.
cache="$(em-config CACHE 2>/dev/null || true)"
if [ -z "$cache" ] || [ ! -w "$cache" ]; then export EM_CACHE="$root/build/web-cache"; fi

# The core, as the desktop builds it: the same sources and the same rounding.
# WebAssembly SIMD, with emscripten's SSE2 headers for the core's SSE2 paths:
# the same hash, and about 5% off the pre-run at scales 1 and 2 in V8.
flags=(-std=c++20 -O3 -ffp-contract=off -fno-fast-math -msimd128 -msse2 -Wall -Wextra -Werror
  -Isrc/core/simulation -Isrc/core/image -Isrc/core/prerun -isystem "$objects/include")
# The core's sources (decoding is the browser's); the lookahead, which
# simulates ahead of the frame shown on a thread of its own, only with threads.
sources=(src/core/simulation/*.cpp src/core/image/*.cpp src/core/prerun/frame_pixels.cpp src/core/prerun/prerun.cpp
  web/pourtrait_web.cpp)

# The core twice: without threads, for any host, and with them (-pthread,
# the desktop's helper threads and its lookahead, a pool of workers made
# before the pre-run, as many as the browser reports processors: one less
# helper than processors, and the lookahead), for a page that the host makes
# cross-origin isolated. Everything again when any source or header is newer
# than the last build, each file on its own processor.
build_core() { # OBJECTS OUTPUT COMPILE-FLAGS LINK-FLAGS EXTRA-SOURCES (each a word list)
  local into="$1" out="$2"
  local compile=($3) link=($4) sources=("${sources[@]}" ${5:-})
  mkdir -p "$into" "$(dirname "$out")"
  # The script itself counts: its flags are part of the build.
  if [ ! -f "$out" ] || [ -n "$(find src/core web/pourtrait_web.cpp scripts/web.sh -newer "$out" -print -quit)" ]; then
    rm -f "$into"/*.o
    local pids=()
    for source in "${sources[@]}"; do
      em++ "${flags[@]}" "${compile[@]}" -c "$source" -o "$into/$(echo "$source" | tr / _).o" &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    em++ "${flags[@]}" "${compile[@]}" "${link[@]}" "$into"/*.o -o "${out%.wasm}.js" \
      -sMODULARIZE=1 -sEXPORT_NAME=createPourtrait -sENVIRONMENT=web,worker,node \
      -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sMAXIMUM_MEMORY=2GB \
      -sEXPORTED_FUNCTIONS=_malloc,_free -sEXPORTED_RUNTIME_METHODS=UTF8ToString
  fi
}
build_core "$objects" "$site/pourtrait.wasm" "" ""
build_core "$objects-threads" "$site/threads/pourtrait.wasm" "-pthread" \
  "-sPTHREAD_POOL_SIZE=navigator.hardwareConcurrency -Wno-pthreads-mem-growth" src/core/prerun/lookahead.cpp

# The page's npm packages, as its lock file pins them: Mediabunny's muxers.
npm_ci web
cp web/node_modules/mediabunny/dist/bundles/mediabunny.min.mjs "$site/"
# OpenCV.js, the desktop's parameters and the cascades they name, from
# opencv-data: the same face search.
cp web/node_modules/@techstark/opencv-js/dist/opencv.js resources/face_search.json "$site/"
rm -rf "$site/cascades"
node -e 'const p = require(process.argv[1]); console.log([p.finding.cascade, ...p.confirming.cascades].join("\n"))' \
  "$root/resources/face_search.json" | while read -r cascade; do
  mkdir -p "$site/cascades/$(dirname "$cascade")"
  cp "/usr/share/opencv4/$cascade" "$site/cascades/$cascade"
done
cp web/index.html web/style.css web/main.js web/options.js web/photo.js web/video.js web/faces.js web/faces-worker.js \
  web/worker.js web/page.js web/notes.js web/frames.js web/saving.js web/pictures.js web/startup.js web/controls.js \
  web/camera.js web/share.js web/sw-bridge.js web/manifest.webmanifest "$site/"
cp resources/source.bmp "$site/source.bmp"
# The app's icons, from its own pour: the core just built, run in Node, pours
# the default picture at scale 2, and the square around the container of
# its sharpest frame is averaged down to each size.
if [ ! -f "$site/icon-512.png" ] || [ -n "$(find "$site/pourtrait.wasm" resources/source.bmp scripts/web-icons.mjs -newer "$site/icon-512.png" -print -quit)" ]; then
  node scripts/web-icons.mjs "$site" 1767072000 192 512
fi
# The service worker, with the list of the site's files it keeps and a key
# made of their contents (and its own): a new build is a new worker, whose
# cache replaces the old one.
files=$(cd "$site" && find . -type f ! -path ./sw.js | sed 's|^\./||' | LC_ALL=C sort)
key=$( (cd "$site" && echo "$files" | tr '\n' '\0' | xargs -0 sha256sum; sha256sum < "$root/web/sw.js") | sha256sum | cut -c1-16)
list=$(echo "$files" | sed "s/.*/'&'/" | paste -sd, -)
sed "s|^const site = { key: 'unbuilt', files: \[\] };|const site = { key: '$key', files: [$list] };|" web/sw.js > "$site/sw.js"
grep -q "key: '$key'" "$site/sw.js" || { echo "$0: the service worker's list of files was not written" >&2; exit 1; }
echo "built $site ($(du -sh "$site" | cut -f1))" >&2

if [ "${1:-build}" = serve ]; then
  echo "serving $site on http://127.0.0.1:$port (Ctrl+C stops)" >&2
  exec node scripts/serve-static.mjs "$site" "$port"
fi
