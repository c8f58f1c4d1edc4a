#!/usr/bin/env bash
# The same-host speed comparison: one lilv host (vex-lv2-bench) plays the
# same 30 s DI through this plug-in's LV2 build (mono-in, default setting)
# and through Debian's guitarix gx_amp (mono, its defaults), one after the
# other in 256-frame blocks at 48 kHz, and prints each one's CPU time and
# the ratio. Needs Debian's guitarix-lv2 (apt-get install guitarix-lv2),
# which the project's setup does not install.
#
#   bash scripts/lv2-speed.sh [BUILD_DIR] [DI_FILE]     (default: build, the demo riff)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/lv2/vex-lv2-bench"
gx="http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"
if [ ! -x "$bench" ]; then
  echo "no $bench (build first)" >&2
  exit 1
fi
if [ ! -d /usr/lib/lv2/gx_amp.lv2 ]; then
  echo "Debian's guitarix-lv2 is not installed: apt-get install guitarix-lv2" >&2
  exit 1
fi
di=()
[ -n "${2:-}" ] && di=(--di "$2")
LV2_PATH="$(cd "$build/lib/lv2" && pwd):/usr/lib/lv2" \
  "$bench" --seconds 30 --block 256 "${di[@]}" "http://quorvel.com/lv2/vex50#mono" "$gx"
