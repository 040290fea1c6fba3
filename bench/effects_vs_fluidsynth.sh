#!/bin/sh
# Side by side with FluidSynth's fast renderer at its defaults (reverb and
# chorus on): a General MIDI song that sets CC91/CC93, rendered by both with
# a General MIDI SoundFont, and one staccato piano note with the reverb
# depth at 127. Prints each song's loudness with the effects and without,
# what the effects add in each, the difference between the two (goal:
# within 1.5 dB), and the decay time of the staccato note's reverb tail
# (goal: within 25 %). A measure, not a test: it never fails on a
# difference.
#
#   bench/effects_vs_fluidsynth.sh [FONT.sf2]   (default: TimGM6mb)
#
# Needs fluidsynth and timgm6mb-soundfont (make bench-effects installs them).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velmora=${VELMORA:-$here/../build/release/velmora}
font=${1:-/usr/share/sounds/sf2/TimGM6mb.sf2}
rate=48000
if ! command -v fluidsynth > /dev/null 2>&1; then
  echo "effects_vs_fluidsynth: fluidsynth is not installed, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
helper="$here/effects_compare.lua"

"$velmora" "$helper" song "$work/song.mid"
"$velmora" "$helper" staccato "$work/staccato.mid"
for piece in song staccato; do
  fluidsynth -q -n -i -r $rate -T wav -O float -F "$work/$piece.fluid.wav" "$font" "$work/$piece.mid" \
    > "$work/fluid.log" 2>&1
  fluidsynth -q -n -i -R 0 -C 0 -r $rate -T wav -O float -F "$work/$piece.fluid_dry.wav" "$font" "$work/$piece.mid" \
    > "$work/fluid.log" 2>&1
  "$velmora" render "$work/$piece.mid" --instrument "$font" -o "$work/$piece.velmora.wav" --rate $rate --quiet
  "$velmora" render "$work/$piece.mid" --instrument "$font" -o "$work/$piece.velmora_dry.wav" --rate $rate --quiet \
    --no-reverb --no-chorus
done

level() { "$velmora" "$helper" loudness "$1"; }
fw=$(level "$work/song.fluid.wav"); fd=$(level "$work/song.fluid_dry.wav")
vw=$(level "$work/song.velmora.wav"); vd=$(level "$work/song.velmora_dry.wav")
ft=$("$velmora" "$helper" decay "$work/staccato.fluid.wav" "$work/staccato.fluid_dry.wav")
vt=$("$velmora" "$helper" decay "$work/staccato.velmora.wav" "$work/staccato.velmora_dry.wav")
echo "font: $font"
awk -v fw="$fw" -v fd="$fd" -v vw="$vw" -v vd="$vd" -v ft="$ft" -v vt="$vt" 'BEGIN {
  printf "song loudness (RMS dBFS)   fluidsynth %6.2f (dry %6.2f)   velmora %6.2f (dry %6.2f)\n", fw, fd, vw, vd
  printf "effects add                fluidsynth %+5.2f dB             velmora %+5.2f dB\n", fw - fd, vw - vd
  printf "loudness difference, velmora - fluidsynth: %+.2f dB with the effects (dry: %+.2f dB)\n", vw - fw, vd - fd
  printf "staccato reverb tail, 60 dB decay: fluidsynth %.2f s, velmora %.2f s (%+.0f %%)\n", ft, vt, (vt / ft - 1) * 100 }'
