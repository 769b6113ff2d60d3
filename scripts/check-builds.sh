#!/usr/bin/env bash
# Builds the pre-run hash tool with several compilers and optimisation levels
# and checks that every build pours exactly the same pile: the replay depends
# on every float step being rounded the same way everywhere.
#   scripts/check-builds.sh [BUILD_ROOT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/hash}"
jobs="$(nproc)"
# seed[:scale]; the third pours 12 000 balls at scale 2, the fourth 27 000 at
# scale 3, where helper threads build the partner lists.
seeds=(1767070000 42 1767070000:2 42:3)
# Helper counts the first build also pours the larger scales with: the same
# pile whatever the number, more helpers than processors included.
helper_counts=(0 1 2 3 7)

# name | compiler | build type | extra flags. The first also checks the fast
# substep against the exhaustive one, and every helper count.
configs=(
  "g++ -O3|g++|Release|"
  "g++ -O0|g++|Debug|"
  "g++ -O3 -march=native|g++|Release|-march=native"
  "clang++ -O2|clang++|RelWithDebInfo|"
  "g++ -O2 portable path|g++|RelWithDebInfo|-DPOURTRAIT_NO_SIMD"
)

declare -A first
status=0
for config in "${configs[@]}"; do
  IFS='|' read -r name compiler type flags <<<"$config"
  dir="$out/$(echo "$name" | tr -c 'a-zA-Z0-9' '_')"
  cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS="$flags" -DPOURTRAIT_BUILD_TESTS=OFF -DPOURTRAIT_BUILD_BENCH=OFF -DPOURTRAIT_WERROR=ON >/dev/null
  cmake --build "$dir" --target pour_hash -j "$jobs" >/dev/null
  line="$name:"
  for seed in "${seeds[@]}"; do
    IFS=':' read -r value scale <<<"$seed"
    hash="$("$dir/bin/pour_hash" --scale "${scale:-1}" "$value")"
    line+=" $hash"
    if [ -z "${first[$seed]:-}" ]; then
      first[$seed]="$hash"
      # The exhaustive reference substep gives the same pile as the fast one
      # (at scale 1: at scale 2 it would take minutes; a test compares the two there).
      if [ "${scale:-1}" = 1 ]; then
        reference="$("$dir/bin/pour_hash" --reference "$value")"
        [ "$reference" = "$hash" ] || { echo "seed $seed: reference substep gives $reference, fast gives $hash"; status=1; }
      else
        for helpers in "${helper_counts[@]}"; do
          shared="$("$dir/bin/pour_hash" --scale "$scale" --helpers "$helpers" "$value")"
          [ "$shared" = "$hash" ] || { echo "seed $seed: $helpers helpers give $shared, expected $hash"; status=1; }
        done
      fi
    elif [ "${first[$seed]}" != "$hash" ]; then
      echo "seed $seed: $name gives $hash, expected ${first[$seed]}"
      status=1
    fi
  done
  echo "$line"
done
[ $status -eq 0 ] && echo "All builds pour the same pile."
exit $status
