#!/bin/sh
# Real songs beside FluidSynth: planetblupi's MIDI files rendered with
# TimGM6mb, FluidR3 and MuseScore General (the lossless .sf2 and the .sf3
# of Ogg Vorbis samples) by FluidSynth's fast
# renderer and by velmora render (reverb and chorus off in both), one line each:
# loudness difference, the octave-band spectral envelope's rms difference
# and the loudness envelopes' correlation, and the wall time of each render
# (the whole command, loading included; the best of RUNS runs, 3 unless
# set, both pinned to core CORE, the last one unless set, with taskset) with
# velmora's as a multiple of FluidSynth's. A measure, not a test.
#
#   [RUNS=N] [CORE=C] bench/songs_vs_fluidsynth.sh [SONG.mid ...]   (default: three of planetblupi's)
#
# Needs fluidsynth, the fonts and planetblupi-music-midi (make bench-songs
# installs them); what is missing is skipped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velmora=${VELMORA:-$here/../build/release/velmora}
rate=48000
if ! command -v fluidsynth > /dev/null 2>&1; then
  echo "songs_vs_fluidsynth: fluidsynth is not installed, skipped"
  exit 0
fi
music=/usr/share/planetblupi/music
[ $# -ge 1 ] || set -- "$music/music001.mid" "$music/music004.mid" "$music/music007.mid"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "interp 1" > "$work/fluid.cfg"
runs=${RUNS:-3}
pin=""
command -v taskset > /dev/null 2>&1 && pin="taskset -c ${CORE:-$(($(nproc) - 1))}"

# The best wall time in seconds of runs runs of the command.
best_time() {
  best=""
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(date +%s.%N)
    "$@"
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { t = b - a; if (best == "" || t < best) best = t; print best }')
    i=$((i + 1))
  done
  echo "$best"
}
fluid_render() {
  $pin fluidsynth -q -n -i -R 0 -C 0 -r $rate -f "$work/fluid.cfg" -T wav -O float -F "$work/fluid.wav" "$font" "$song" \
    > "$work/fluid.log" 2>&1
}
velmora_render() {
  $pin "$velmora" render "$song" --instrument "$font" -o "$work/velmora.wav" --rate $rate --quiet --no-reverb --no-chorus
}

printf "%-14s %-28s %10s %14s %12s %12s %12s %8s\n" song font "loudness" "spectrum rms" correlation \
  "FluidSynth" "velmora" "time"
for song in "$@"; do
  [ -f "$song" ] || { echo "$song: missing, skipped"; continue; }
  # MuseScore_General.sf3 is a link to whichever of the two is installed
  # best: both are named for what they are.
  for font in /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2 \
              /usr/share/sounds/sf2/MuseScore_General_Full.sf2 /usr/share/sounds/sf3/MuseScore_General_Lite.sf3; do
    [ -f "$font" ] || continue
    fluid_time=$(best_time fluid_render)
    velmora_time=$(best_time velmora_render)
    ratio=$(awk -v v="$velmora_time" -v f="$fluid_time" 'BEGIN { printf "%.2f x", v / f }')
    "$velmora" "$here/midi_compare.lua" compare "$work/fluid.wav" "$work/velmora.wav" > "$work/compare.txt"
    loud=$(sed -n 's/.*difference \([-+0-9.]*\) dB.*/\1/p' "$work/compare.txt")
    spectrum=$(sed -n 's/spectral envelope difference: rms \([0-9.]*\) dB.*/\1/p' "$work/compare.txt")
    corr=$(sed -n 's/loudness envelope correlation.*: \([-0-9.na]*\)$/\1/p' "$work/compare.txt")
    printf "%-14s %-28s %7s dB %11s dB %12s %10.2f s %10.2f s %8s\n" "$(basename "$song")" "$(basename "$font")" \
      "$loud" "$spectrum" "$corr" "$fluid_time" "$velmora_time" "$ratio"
  done
done
