#!/usr/bin/env bash
# Real-time figures of vex-live (not part of the test suite): under a
# private dummy JACK server at 48 kHz and 64, 128 and 256 frames, the demo
# riff (or the DI file given) looped for RUN_SECONDS (default 60) at the default
# setting, at 4x oversampling, with every front-panel knob at 10, and at the
# default setting while a second client sweeps every mapped controller each
# cycle and sends a program change every second; and with the tube
# distortion off (the amp's linear model, under 1 % of a core); and, without
# vex-live, a client whose callback does nothing (idle), which shows the
# xruns the machine causes by itself. Each run writes its JSON report to
# out/live-bench/; the table at the end sums them up. CONFIGS picks runs,
# FRAMES the period sizes.
#   bash scripts/live_bench.sh [DI.wav]      RUN_SECONDS=10 CONFIGS="default off" bash scripts/live_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-tests}
SECONDS_PER_RUN=${RUN_SECONDS:-60}
LIVE=$BUILD/live/vex-live
HELPER=$BUILD/tests/live/live_bench_helper
OUT=out/live-bench
CONFIGS=${CONFIGS:-default 4x knobs10 sweep off idle}
FRAMES=${FRAMES:-64 128 256}
[ -x "$LIVE" ] && [ -x "$HELPER" ] || { echo "build vex-live and live_bench_helper in $BUILD first" >&2; exit 1; }
mkdir -p "$OUT"
WORK=$(mktemp -d)
jackd_pid=
trap '[ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null; rm -rf "$WORK"' EXIT
DI=${1:-$WORK/riff.wav}
[ -n "${1:-}" ] || "$HELPER" riff "$DI"

knobs=("Preamp 1 Volume" "Preamp 2 Volume" "Preamp 1 Level (Preamp 1 only)" Treble Middle Bass "Master Volume" Presence)
knob_args=()
for k in "${knobs[@]}"; do knob_args+=(--set "$k=10"); done
controllers=$("$LIVE" --print-midi-map | sed -n 's/^CC\([0-9]*\)=.*/\1/p')

run() {  # frames config [vex-live options...]
  local frames=$1 config=$2; shift 2
  XDG_CONFIG_HOME=$WORK/config-$frames-$config "$LIVE" --no-gui --play "$DI" --seconds "$SECONDS_PER_RUN" \
    --report "$OUT/live-$frames-$config.json" "$@" > "$WORK/live.out"
}

for frames in $FRAMES; do
  export JACK_DEFAULT_SERVER=vexbench_$$_$frames
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$frames" > "$WORK/jackd-$frames.log" 2>&1 &
  jackd_pid=$!
  for _ in $(seq 300); do jack_lsp > /dev/null 2>&1 && break; sleep 0.02; done
  for config in $CONFIGS; do
    case $config in
      default) run "$frames" default ;;
      4x) run "$frames" 4x --set "Oversampling (distortion)=4x" ;;
      knobs10) run "$frames" knobs10 "${knob_args[@]}" ;;
      off) run "$frames" off --set "Tube distortion=Off" ;;
      idle) "$HELPER" idle "$SECONDS_PER_RUN" > "$OUT/live-$frames-idle.json" ;;
      sweep)
        : > "$WORK/live.out"
        run "$frames" sweep &
        live_pid=$!
        # The sweep starts once vex-live plays (its client is active).
        for _ in $(seq 1000); do grep -q "playing at" "$WORK/live.out" && break; sleep 0.02; done
        # shellcheck disable=SC2086
        "$HELPER" sweep "$SECONDS_PER_RUN" $controllers > /dev/null
        wait "$live_pid" ;;
    esac
  done
  kill "$jackd_pid"
  wait "$jackd_pid" || true
  jackd_pid=
done

python3 - "$OUT" <<'PY'
import json, sys
out = sys.argv[1]
print("| frames | setting | cycles | xruns | p50 ms | p99 ms | p99.9 ms | max ms | period ms | p99.9 of period |")
print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for frames in (64, 128, 256):
    for config in ("default", "4x", "knobs10", "sweep", "off", "idle"):
        try:
            r = json.load(open(f"{out}/live-{frames}-{config}.json"))
        except FileNotFoundError:
            continue
        if config == "idle":
            print(f"| {frames} | idle client | - | {r['xruns']} | - | - | - | - | {frames / 48:.2f} | - |")
            continue
        c = r["callback_us"]
        print(f"| {frames} | {config} | {r['cycles']} | {r['xruns']} | {c['p50']/1000:.2f} | {c['p99']/1000:.2f} | "
              f"{c['p99.9']/1000:.2f} | {c['max']/1000:.2f} | {r['period_us']/1000:.2f} | {r['callback_of_period']['p99.9']:.2f} |")
PY
