#!/usr/bin/env bash
# The README's picture of vex-live's window (docs/live.png): a private Xvfb
# and dummy JACK server, vex-live at its default setting playing the demo
# riff, the window written as the X server shows it after two seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-tests}
OUT=${1:-docs/live.png}
WORK=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT

exec 3> "$WORK/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 250); do [ -s "$WORK/display" ] && break; sleep 0.02; done
export DISPLAY=:$(cat "$WORK/display")
export JACK_DEFAULT_SERVER=vexshot_$$
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do jack_lsp > /dev/null 2>&1 && break; sleep 0.02; done

"$BUILD/tests/live/live_bench_helper" riff "$WORK/riff.wav"
XDG_CONFIG_HOME=$WORK/config "$BUILD/live/vex-live" --play "$WORK/riff.wav" > "$WORK/live.out" 2>&1 &
pids+=($!)
for _ in $(seq 1000); do grep -q "playing at" "$WORK/live.out" && break; sleep 0.02; done
sleep 2  # the meters and the status line show two seconds of playing
"$BUILD/tests/live/live_window_shot" "Tavrel VEX 50 Preamp" "$OUT"
echo "wrote $OUT"
