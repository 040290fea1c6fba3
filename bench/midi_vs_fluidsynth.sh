#!/bin/sh
# Side by side: one MIDI file rendered with TimGM6mb by FluidSynth's fast
# renderer (reverb and chorus off, linear interpolation) and by velmora
# render (the same off). Prints both wall times, their ratio, and how far the two renders
# are apart in loudness and spectral envelope. The engines differ (no
# filters here, other envelopes), so this is a measure, not a test.
#
#   bench/midi_vs_fluidsynth.sh [SONG.mid]     (default: a generated song)
#
# Needs fluidsynth and timgm6mb-soundfont (make bench-midi installs them).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velmora=${VELMORA:-$here/../build/release/velmora}
font=${SF2:-/usr/share/sounds/sf2/TimGM6mb.sf2}
rate=48000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

song=${1:-$work/song.mid}
[ $# -ge 1 ] || "$velmora" "$here/midi_compare.lua" song "$song"

# FluidSynth reads shell commands from -f: linear interpolation on all channels.
echo "interp 1" > "$work/fluid.cfg"

now() { date +%s.%N; }
t0=$(now)
fluidsynth -q -n -i -R 0 -C 0 -r $rate -f "$work/fluid.cfg" -T wav -O float -F "$work/fluid.wav" "$font" "$song" \
  > "$work/fluid.log" 2>&1
t1=$(now)
"$velmora" render "$song" --instrument "$font" -o "$work/velmora.wav" --rate $rate --quiet --no-reverb --no-chorus
t2=$(now)

awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "fluidsynth -F   %7.3f s\nvelmora render  %7.3f s\nratio velmora/fluidsynth %.2f\n", b - a, c - b, (c - b) / (b - a) }'
"$velmora" "$here/midi_compare.lua" compare "$work/fluid.wav" "$work/velmora.wav"
