#!/usr/bin/env bash
# Opt-in: a profile-guided build of the plug-in, trained on the demo riff at
# the default setting, 4x, tap Preamp, reverb 5 and every knob at 10. The
# instrumented build, its profile and the final build share build-pgo/ (the
# profile is matched to the objects by their paths). Result:
# build-pgo/plugin/vex50.clap. JOBS sets the parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-4}"
dir=build-pgo
profile="$PWD/$dir/profile"
rm -rf "$profile"
configure() {
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=OFF -DVEX_PGO="$1" \
        -DVEX_PGO_DIR="$profile" >/dev/null
}
configure generate
cmake --build "$dir" -j"$jobs" --target vex50 vex-render
knobs=()
for k in 2 3 4 5 6 7 8 19; do knobs+=(--set "$k=10"); done
train() { "$dir/tools/vex-render" --plugin "$dir/plugin/vex50.clap" -q "$@" "$dir/training.wav"; }
train
train --set 18=2
train --set 13=0
train --set 28=5
train "${knobs[@]}"
configure use
cmake --build "$dir" -j"$jobs" --target vex50
echo "profile-guided plug-in: $dir/plugin/vex50.clap"
