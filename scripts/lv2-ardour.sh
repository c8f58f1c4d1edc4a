#!/usr/bin/env bash
# Runs a DI through the LV2 plug-in inside Debian's Ardour 7, headless, and checks
# the export is neither silent nor the dry input.
#
#   scripts/lv2-ardour.sh [build-dir]      (default: build-tests)
#
# Needs Debian's `ardour` package (ardour7-lua, ardour7-export) and python3.
# Ardour 7.3's headless Lua has no file import (only the GUI Editor can import), so
# the script makes the session and the plug-in insert in ardour7-lua, writes the
# DI's source, region and session range into the saved session XML, then exports
# with ardour7-export on the "None (Dummy)" backend (again if it deadlocks, see below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tests}
case $build in /*) ;; *) build=$root/$build ;; esac
export LV2_PATH=$build/lib/lv2${LV2_PATH:+:$LV2_PATH}
uri=${VEX_LV2_URI:-http://quorvel.com/lv2/vex50#mono}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=vexdi
sess=$work/$name   # the interchange folder is named after the session

# A four-note plucked DI, 4 s at 48 kHz, 16-bit mono.
python3 - "$work/di.wav" <<'PY'
import math, struct, sys, wave
rate, notes = 48000, (82.41, 110.0, 146.83, 196.0)
frames = []
for i in range(rate * 4):
    t = i / rate
    note, since = notes[int(t) % 4], t - int(t)
    level = 0.3 * math.exp(-3.0 * since)
    s = level * sum(math.sin(2 * math.pi * k * note * since) / k for k in (1, 2, 4))
    frames.append(int(max(-1.0, min(1.0, s)) * 32767))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % len(frames), *frames))
PY

cat > "$work/make.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$sess", "$name", 48000)
if not s then print("FAIL: create_session") os.exit(1) end
local track = s:new_audio_track(1, 2, nil, 1, "DI", ARDOUR.PresentationInfo.max_order,
                                ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(s, "$uri", ARDOUR.PluginType.LV2, "")
if plugin:isnil() then print("FAIL: no LV2 plug-in $uri") os.exit(1) end
if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then print("FAIL: insert") os.exit(1) end
print("inserted: " .. track:nth_plugin(0):display_name())
s:save_state("", false, false, false, false, false)
close_session()
LUA
timeout 120 ardour7-lua "$work/make.lua" > "$work/make.log" 2>&1 || { cat "$work/make.log"; exit 1; }
grep -E '^(inserted|FAIL)' "$work/make.log"

# Place the DI on the track: source, whole-file region, playlist region, range.
python3 - "$sess" "$name" "$work/di.wav" <<'PY'
import copy, shutil, sys, wave, xml.etree.ElementTree as ET
sess, name, di = sys.argv[1:]
with wave.open(di) as w:
    frames, rate = w.getnframes(), w.getframerate()
shutil.copy(di, f"{sess}/interchange/{name}/audiofiles/di.wav")
path = f"{sess}/{name}.ardour"
tree = ET.parse(path)
root = tree.getroot()
ticks = frames * int(root.find("TempoMap").get("superclocks-per-second")) // rate
ET.SubElement(root.find("Sources"), "Source", {
    "name": "di.wav", "type": "audio", "flags": "", "id": "90001", "captured-for": "",
    "take-id": "", "channel": "0", "origin": "", "gain": "1", "natural-position": "a0"})
playlist = root.find("Playlists/Playlist")
region = ET.SubElement(playlist, "Region", {
    "name": "di", "muted": "0", "opaque": "1", "locked": "0", "automatic": "0",
    "whole-file": "0", "import": "0", "external": "0", "hidden": "0", "position-locked": "0",
    "start": "a0", "length": f"a{ticks}@a0", "sync-position": "a0", "ancestral-start": "a0",
    "ancestral-length": "a0@a0", "stretch": "1", "shift": "1", "layering-index": "0",
    "tags": "", "contents": "1", "id": "90002", "type": "audio", "scale-amplitude": "1",
    "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
    "fade-in-active": "1", "fade-out-active": "1", "channels": "1",
    "source-0": "90001", "master-source-0": "90001"})
whole = copy.deepcopy(region)
whole.set("id", "90004"); whole.set("whole-file", "1")
root.find("Regions").append(whole)
ET.SubElement(root.find("Locations"), "Location", {
    "id": "90003", "name": "session", "start": "a0", "end": f"a{ticks}",
    "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
tree.write(path)
PY

# Ardour 7.3's export can deadlock as it starts: Session::start_audio_export takes
# the engine's process lock and then waits for the butler thread, while the butler
# may still owe the resizing of the disk buffers that every session load queues, and
# that work takes the same lock. Such a run never ends (stacks: the main thread in
# Butler::wait_until_finished, the butler in butler_transport_work waiting for the
# lock), so it is stopped after a minute and started again; an export takes seconds.
for attempt in 1 2 3; do
    rm -f "$work/export.wav"
    status=0
    timeout -k 10 60 ardour7-export -b float -o "$work/export.wav" "$sess" "$name" > "$work/export.log" 2>&1 \
        || status=$?
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || break
    echo "ardour7-export: no end after 60 s (attempt $attempt of 3)"
done
[ "$status" -eq 0 ] || { cat "$work/export.log"; exit 1; }

# Compare the export (first channel) with the DI.
python3 - "$work/di.wav" "$work/export.wav" <<'PY'
import math, struct, sys, wave

def read_float_wav(path):
    data = open(path, "rb").read()
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHI", data[pos + 8:pos + 16])
        elif tag == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    code, channels, rate = fmt
    if code not in (3, 0xFFFE):
        sys.exit(f"FAIL: export is not float WAV (format {code})")
    samples = struct.unpack("<%df" % (len(body) // 4), body)
    return samples[0::channels], channels, rate

with wave.open(sys.argv[1]) as w:
    raw = w.readframes(w.getnframes())
dry = [v / 32768.0 for v in struct.unpack("<%dh" % (len(raw) // 2), raw)]
wet, channels, rate = read_float_wav(sys.argv[2])
n = min(len(dry), len(wet))
rms = lambda xs: math.sqrt(sum(x * x for x in xs) / max(1, len(xs)))
wet_rms, dry_rms = rms(wet[:n]), rms(dry[:n])
diff_rms = rms([a - b for a, b in zip(wet[:n], dry[:n])])
share = diff_rms / max(wet_rms, dry_rms)
print(f"export: {len(wet)} frames x {channels} ch at {rate} Hz")
print(f"RMS dry {dry_rms:.4f}, export {wet_rms:.4f}, export-dry {diff_rms:.4f} "
      f"({100 * share:.0f}% of the larger)")
if wet_rms < 1e-4:
    sys.exit("FAIL: export is silent")
if share < 0.3:
    sys.exit("FAIL: export is close to the dry input")
print("OK: Ardour exported the DI through the plug-in")
PY
