#!/usr/bin/env bash
# Compares the working tree's plug-in with the one built from START_COMMIT:
# builds that commit once into build-fidelity/<commit>/ (Release, plug-in
# only), builds the working tree into build-fidelity/work/ and runs
# vex-fidelity on the two. Exit status 0 on PASS, 1 on FAIL.
#   scripts/fidelity.sh START_COMMIT        e.g. scripts/fidelity.sh db2dfa4
# JOBS sets the build's parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/fidelity.sh START_COMMIT" >&2
  exit 2
fi
jobs="${JOBS:-4}"
commit="$(git rev-parse --verify "$1^{commit}")"
ref="build-fidelity/$commit"

if [ ! -f "$ref/build/plugin/vex50.clap" ]; then
  rm -rf "$ref"
  mkdir -p "$ref/src"
  git archive "$commit" | tar -x -C "$ref/src"
  cmake -S "$ref/src" -B "$ref/build" -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=OFF >/dev/null
  cmake --build "$ref/build" -j"$jobs" --target vex50
fi

cmake -S . -B build-fidelity/work -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=OFF >/dev/null
cmake --build build-fidelity/work -j"$jobs" --target vex50 vex-fidelity
echo "reference: $commit; candidate: working tree at $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' with uncommitted changes')"
exec build-fidelity/work/tools/vex-fidelity "$ref/build/plugin/vex50.clap" build-fidelity/work/plugin/vex50.clap
