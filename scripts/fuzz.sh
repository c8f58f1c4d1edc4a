#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one, starting
# from seeds made of real saved states and parameter texts. The corpus grows
# in build-fuzz/corpus/; an input that breaks a property or crashes is kept
# in build-fuzz/artifacts/ and the script fails.
#   scripts/fuzz.sh              each target for 60 s
#   scripts/fuzz.sh 600          each target for 600 s
#   RUNS=10000000 scripts/fuzz.sh   each target for that many executions
# JOBS sets the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh fuzz
# -O1 as in scripts/sanitize.sh: the parsers are fast either way, the build is not.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVEX_FUZZ=ON -DVEX_TESTS=OFF -DVEX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target fuzz_state fuzz_param_text fuzz_preset

seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds/state" "$seeds/param_text" "$seeds/preset" build-fuzz/artifacts

# State inputs: a byte bounding each read (0: unbounded), a byte with the
# number of copies (below 248: one; 247 + k: 2^k), then the text.
state_seed() {  # name, read bound, copies byte, text file
  { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")"; cat "$4"; } >"$seeds/state/$1"
}
for f in fuzz/seeds/state/*.state; do
  name="$(basename "$f" .state)"
  state_seed "$name" 0 0 "$f"
  state_seed "$name-bytewise" 1 0 "$f"
  state_seed "$name-chunks7" 7 0 "$f"
  state_seed "$name-doubled" 0 248 "$f"
  head -c "$(($(wc -c <"$f") / 2))" "$f" >"$seeds/half"
  state_seed "$name-truncated" 0 0 "$seeds/half"
done
{ head -c 80 fuzz/seeds/state/default.state; tail -c 90 fuzz/seeds/state/settings.state; } >"$seeds/mixed"
state_seed mixed 0 0 "$seeds/mixed"
cat fuzz/seeds/state/*.state >"$seeds/long"
state_seed oversized 0 255 "$seeds/long"  # 256 copies: past the 64 KiB limit
rm -f "$seeds/half" "$seeds/mixed" "$seeds/long"

# Parameter text inputs: the parameter id, a display buffer size, the text.
texts=("7 dB" "-3.5" "  6.5 of 10" "100 mV (-20.8 dBu)" "abc" "" "Preamp 2" "4x" "12AT7 / ECC81" "On" "Linear"
  "0 dBFS (fixed, before this version)" "nan" "1e400" "0x1p3" "5,5")
for id in $(seq 0 33) 255; do
  for k in "${!texts[@]}"; do
    printf "\\x$(printf %02x "$id")\\x$(printf %02x $((k * 5)))%s" "${texts[$k]}" >"$seeds/param_text/$id-$k"
  done
done

# Preset inputs: the factory bank, whole and cut short, and each with a
# broken line at its end.
for f in resources/presets/*.vexpreset; do
  name="$(basename "$f" .vexpreset)"
  cp "$f" "$seeds/preset/$name"
  head -c "$(($(wc -c <"$f") / 2))" "$f" >"$seeds/preset/$name-truncated"
  { cat "$f"; printf 'Treble=loud\n'; } >"$seeds/preset/$name-broken"
done

# Longer inputs only slow the parsers down: a state is a few hundred bytes
# (copies reach the size limit), a parameter text a few dozen, a preset
# about a kilobyte.
declare -A max_len=([fuzz_state]=2048 [fuzz_param_text]=256 [fuzz_preset]=4096)
limit=(-max_total_time="$seconds")
[ -n "${RUNS:-}" ] && limit=(-runs="$RUNS")
for target in fuzz_state fuzz_param_text fuzz_preset; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target"
  status=0
  "build-fuzz/fuzz/$target" "${limit[@]}" -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" "$corpus" "$seeds/${target#fuzz_}" \
    >"build-fuzz/$target.log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|property violated|==[0-9]+==ERROR|SUMMARY)|runtime error' \
    "build-fuzz/$target.log" || true
  [ "$status" -eq 0 ] || { echo "$target failed (status $status); see build-fuzz/$target.log and build-fuzz/artifacts/" >&2; exit 1; }
done
