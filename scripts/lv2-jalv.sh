#!/usr/bin/env bash
# Runs the LV2 plug-in of a build tree in jalv under a private dummy JACK
# server (48 kHz, 256 frames) for a number of seconds, with a metronome
# playing into both inputs. Prints the ports and the latency JACK reports
# for them, the xruns the server counted (a measurement: the server runs
# without real-time priority on whatever else the machine does), and
# whether jalv was still running at the end.
#
#   bash scripts/lv2-jalv.sh [BUILD_DIR] [SECONDS]     (default: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
uri="http://quorvel.com/lv2/vex50"
if [ ! -f "$build/lib/lv2/vex50.lv2/vex50.so" ]; then
  echo "no LV2 bundle in $build/lib/lv2 (build first)" >&2
  exit 1
fi
# lilv takes LV2_PATH's folders as file URIs: they must be absolute.
bundles=$(cd "$build/lib/lv2" && pwd)

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="vex50-jalv-$$"
export JACK_NO_AUDIO_RESERVATION=1
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 10 jack_wait -w >/dev/null

# jalv reads commands from its standard input: keep it open and quiet. A
# client that joins while another leaves is now and then refused by the
# server: jalv then exits at once and is started again.
up() { jack_lsp 2>/dev/null | grep -q '^vex50:out_r$'; }
for attempt in 1 2 3; do
  tail -f /dev/null | LV2_PATH="$bundles" jalv -n vex50 -x -c treble=7 "$uri" >"$work/jalv.log" 2>&1 &
  jalv_pid=$!
  for _ in $(seq 100); do
    up && break
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
  done
  up && break
  kill "$jalv_pid" 2>/dev/null || true
done
pids+=($jalv_pid)
if ! up; then
  echo "jalv did not bring the plug-in up:" >&2
  cat "$work/jalv.log" >&2
  exit 1
fi

jack_metro -n metro -b 120 -f 196 -A 0.2 -D 200 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^metro:' && break; sleep 0.1; done
metro=$(jack_lsp | grep '^metro:' | head -1)
jack_connect "$metro" vex50:in_l
jack_connect "$metro" vex50:in_r

sleep "$seconds"

echo "ports and latency as JACK reports them:"
jack_lsp -l vex50 | sed 's/^/  /'
running=no
kill -0 "$jalv_pid" 2>/dev/null && running=yes
xruns=$(grep -c 'XRun' "$work/jackd.log" || true)
echo "jalv running after ${seconds} s: $running; xruns the server counted: $xruns"
[ "$running" = yes ]
