#!/bin/sh
# A saw through a SoundFont low-pass at 1.5 kHz (initialFilterFc), with no
# resonance and with 10 dB (initialFilterQ), played by FluidSynth's fast
# renderer (reverb and chorus off) and by velmora render: harmonics 1, 2, 4, 8
# and 16 of each relative to the fundamental. A measure, not a test: it prints
# and never fails on a difference.
#
#   bench/filter_vs_fluidsynth.sh
#
# Needs fluidsynth (make bench installs it); skipped when it is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velmora=${VELMORA:-$here/../build/release/velmora}
if ! command -v fluidsynth > /dev/null 2>&1; then
  echo "filter_vs_fluidsynth: fluidsynth is not installed, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$velmora" "$here/filter_probes.lua" write "$work"
while read -r name; do
  fluidsynth -q -n -i -R 0 -C 0 -r 44100 -T wav -O float -F "$work/$name.fluid.wav" "$work/$name.sf2" \
    "$work/$name.mid" > "$work/$name.log" 2>&1
  "$velmora" render "$work/$name.mid" --instrument "$work/$name.sf2" -o "$work/$name.velmora.wav" --rate 44100 \
    --quiet
done < "$work/probes"
"$velmora" "$here/filter_probes.lua" compare "$work"
