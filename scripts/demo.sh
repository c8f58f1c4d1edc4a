#!/usr/bin/env bash
# Command 1: install what is missing, build in Release, render the built-in
# demo riff through the plug-in to out/demo.wav and install the .clap and
# the LV2 bundle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=OFF -DVEX_PGO=OFF
cmake --build build -j"$(nproc)"
mkdir -p out
./build/tools/vex-render --plugin build/plugin/vex50.clap out/demo.wav
mkdir -p "$HOME/.clap"
cp build/plugin/vex50.clap "$HOME/.clap/"
if [ -d build/lib/lv2/vex50.lv2 ]; then
  mkdir -p "$HOME/.lv2"
  rm -rf "$HOME/.lv2/vex50.lv2"
  cp -r build/lib/lv2/vex50.lv2 "$HOME/.lv2/"
  echo "installed $HOME/.lv2/vex50.lv2"
fi
echo "rendered out/demo.wav; installed $HOME/.clap/vex50.clap"
# vex-live, the standalone JACK amp, where a user's programs go.
if [ -x build/live/vex-live ]; then
  mkdir -p "$HOME/.local/bin"
  cp build/live/vex-live "$HOME/.local/bin/"
  echo "installed $HOME/.local/bin/vex-live"
fi
