#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/) and with ThreadSanitizer (build-tsan/) and runs it with CTest.
# Every test CTest knows runs in both; a test that cannot run under a
# sanitizer skips itself there with its reason.
#   scripts/sanitize.sh             both
#   scripts/sanitize.sh asan|tsan   one of them
# JOBS sets the parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="${JOBS:-$(nproc)}"

# -O1: the fixed-size LU instances take about seven minutes to compile with
# -O3 under ASan and one with -O1, and the suite still runs in a few minutes.
suite() {  # build folder, CMake options...
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DVEX_TESTS=ON -DVEX_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(asan tsan)
for which in "${builds[@]}"; do
  case "$which" in
    asan) suite build-asan -DVEX_SANITIZE=ON -DVEX_TSAN=OFF ;;
    tsan) suite build-tsan -DVEX_TSAN=ON -DVEX_SANITIZE=OFF ;;
    *) echo "unknown sanitizer build: $which (asan or tsan)" >&2; exit 2 ;;
  esac
done
