#!/usr/bin/env bash
# scripts/test.sh quick: between two commits, the Release build and its tests
# labelled quick (no larger scales, videos or largest pictures, no sanitizers,
# fuzzing, other builds or browser), under a minute on 2 cores once built.
#
# scripts/test.sh: sets up what is missing, then builds and runs every check:
#   1. g++ Release build, warnings as errors, all tests, and the core built
#      and tested on its own, with no SDL, OpenCV or libav on its paths;
#   2. clang++ build with AddressSanitizer and UndefinedBehaviorSanitizer,
#      warnings as errors, all tests again (the real-window ones included);
#   3. ThreadSanitizer on the helper thread of the fast substep and on the
#      thread that simulates ahead of the shown frame;
#   4. the picture reader's fuzz target for about a minute;
#   5. the same pre-run hash from g++ -O0/-O3/-march=native, clang++ -O2 and
#      the portable path;
#   6. the web page built with emscripten, in headless Chromium, against the
#      Release build of stage 1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${POURTRAIT_FUZZ_SECONDS:-60}"
case "${1:-all}" in
  quick | all) tier="${1:-all}" ;;
  *) echo "usage: $0 [quick]" >&2; exit 2 ;;
esac

scripts/setup.sh test

stage_start=$SECONDS
stage() {
  echo
  echo "== $1"
  stage_start=$SECONDS
}
stage_done() { echo "== done in $((SECONDS - stage_start)) s"; }

stage "g++ Release build and tests$([ "$tier" = quick ] && echo ", the quick ones")"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DPOURTRAIT_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
if [ "$tier" = quick ]; then
  ctest --test-dir build/test --output-on-failure -j "$jobs" -L quick
  stage_done
  exit 0
fi
ctest --test-dir build/test --output-on-failure -j "$jobs"
stage_done

stage "the core on its own, with no SDL, OpenCV or libav on its include or link path"
cmake -S tests/core_only -B build/core-only -DCMAKE_BUILD_TYPE=Release
cmake --build build/core-only -j "$jobs"
ctest --test-dir build/core-only --output-on-failure -j "$jobs"
stage_done

stage "clang++ build with AddressSanitizer and UndefinedBehaviorSanitizer, and its tests"
cmake -S . -B build/sanitize -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOURTRAIT_SANITIZE=ON -DPOURTRAIT_FUZZ=ON -DPOURTRAIT_WERROR=ON -DPOURTRAIT_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
stage_done

stage "ThreadSanitizer on the helper thread, the fast substep that uses it, and the lookahead thread"
cmake -S . -B build/tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOURTRAIT_TSAN=ON -DPOURTRAIT_WERROR=ON -DPOURTRAIT_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target test_chunk_helper test_fast_substep test_playback
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/test_chunk_helper
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/test_playback --gtest_filter='*Lookahead*/0'
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/test_fast_substep \
  --gtest_filter='*HostileStates*:*HelperThread*:*AnyNumberOfHelpers*:*KeptIndex*:*StateReplaced*:*CountAhead*'
stage_done

stage "fuzzing the picture reader for ${fuzz_seconds} s"
# New inputs go to a work corpus in the build tree; the seeds in the repository stay as they are.
# A crashing input is written to build/sanitize/crash-*.
mkdir -p build/sanitize/fuzz-corpus
# Pictures up to 256 MiB are decoded, so freed buffers are large: a small
# quarantine keeps AddressSanitizer's memory use within the fuzzer's limit.
if ! ASAN_OPTIONS=quarantine_size_mb=64 build/sanitize/bin/fuzz_image -max_total_time="$fuzz_seconds" -timeout=10 \
  -rss_limit_mb=3072 -print_final_stats=1 \
  -artifact_prefix=build/sanitize/ build/sanitize/fuzz-corpus tests/fuzz_seeds >build/sanitize/fuzz.log 2>&1; then
  tail -n 60 build/sanitize/fuzz.log
  echo "The fuzzer found an input that breaks the picture reader (see build/sanitize/crash-*)."
  # A report printed while a decoder runs is caught with the decoder's own complaints; this shows it:
  echo "Reproduce with: ASAN_OPTIONS=log_path=/tmp/asan build/sanitize/bin/fuzz_image build/sanitize/crash-..."
  exit 1
fi
grep -E 'INITED|DONE|^stat::' build/sanitize/fuzz.log
stage_done

stage "the same pour on every build"
scripts/check-builds.sh build/hash
stage_done

stage "the web page in headless Chromium"
scripts/web.sh
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
# Two test files at a time even on 2 cores, where node's default would run
# one: much of a browser test is waiting on the page, and the page's own
# suite alone takes most of the stage.
POURTRAIT_NATIVE_BIN=build/test/bin node --test --test-concurrency="$((jobs > 3 ? jobs - 1 : 2))" \
  --test-reporter=spec tests/web/
stage_done
