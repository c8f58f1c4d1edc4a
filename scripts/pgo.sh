#!/usr/bin/env bash
# A profile-guided build of the plug-in (gcc): an instrumented build in
# build-pgo-gen, trained by rendering the demo riff through vex-render at the
# default setting, at 4x, with the signal tap at Preamp, with reverb 5 and
# with every front-panel knob at 10; then the build in build-pgo compiled
# with those profiles. The plain build (no profiles) is the ordinary CMake
# build and does not need this script.
#   bash scripts/pgo.sh                 JOBS=3 bash scripts/pgo.sh
#   GEN=build-pgo-gen OUT=build-pgo TARGETS="vex50 vex-render vex-bench" bash scripts/pgo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
GEN=${GEN:-build-pgo-gen}
OUT=${OUT:-build-pgo}
JOBS=${JOBS:-$(nproc)}
TARGETS=${TARGETS:-all}
PROFILES=$PWD/$GEN/profiles
OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=ON -DVEX_PGO_DIR="$PROFILES")

targets=()
for t in $TARGETS; do targets+=(--target "$t"); done

rm -rf "$PROFILES"
cmake -S . -B "$GEN" "${OPTIONS[@]}" -DVEX_PGO=GENERATE > /dev/null
cmake --build "$GEN" -j"$JOBS" "${targets[@]}"

knobs=("Preamp 1 Volume" "Preamp 2 Volume" "Preamp 1 Level (Preamp 1 only)" Treble Middle Bass "Master Volume" Presence)
knobs10=()
for k in "${knobs[@]}"; do knobs10+=(--set "$k=10"); done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
train() {  # name [vex-render options...]
  local name=$1; shift
  "$GEN/tools/vex-render" -q --plugin "$GEN/plugin/vex50.clap" "$@" "$WORK/$name.wav"
}
train default
train 4x --set "Oversampling (distortion)=4x"
train tap-preamp --set "Signal tap (amp: FX loop + power amp, Presence)=Preamp"
train reverb5 --set "Reverb (needs signal tap: amp)=5"
train knobs10 "${knobs10[@]}"

cmake -S . -B "$OUT" "${OPTIONS[@]}" -DVEX_PGO=USE > /dev/null
cmake --build "$OUT" -j"$JOBS" "${targets[@]}"
echo "profile-guided build in $OUT (profiles in $PROFILES)"
