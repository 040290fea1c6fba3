#!/bin/sh
# Loading, side by side: velmora play and FluidSynth started with the same
# font on one private jackd (dummy driver, 48 kHz, 256 frames), each in
# turn, measured by the same probe: seconds until its JACK ports exist,
# seconds until a note struck on channel 1 first sounds, and its resident
# memory a second later. A measure, not a test: it prints and never fails
# on a difference.
#
#   bench/load_vs_fluidsynth.sh [FONT ...]
#
# Without arguments: TimGM6mb, FluidR3_GM and MuseScore General (the full,
# uncompressed font), those installed (make bench installs them). Needs
# jackd2 and fluidsynth; skipped without them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/release}
velmora=$build/velmora
probe=$build/bench/live/velmora_load_probe
for tool in jackd fluidsynth; do
  if ! command -v $tool > /dev/null 2>&1; then
    echo "load_vs_fluidsynth: $tool is not installed, skipped"
    exit 0
  fi
done
if [ ! -x "$probe" ]; then
  echo "load_vs_fluidsynth: $probe is not built, skipped"
  exit 0
fi
if [ $# -eq 0 ]; then
  set --
  for f in /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2 \
           /usr/share/sounds/sf2/MuseScore_General_Full.sf2; do
    [ -r "$f" ] && set -- "$@" "$f"
  done
fi
work=$(mktemp -d)
server=velmora-load-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd_pid=
cleanup() {
  [ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$here/dummy_jack.sh"
start_dummy_jack load_vs_fluidsynth "$work"

# "ports S first-note S rss MB" of one take, or "failed ...".
velmora_take() {
  "$probe" vload:midi_in vload:out_left "$work/velmora.log" \
    "$velmora" play --instrument "$1" --jack-name vload
}
fluid_take() {
  "$probe" fload:midi_00 fload:left "$work/fluid.log" \
    fluidsynth -is -o shell.port=$((20000 + $$ % 20000)) -a jack -m jack -r 48000 -o audio.jack.autoconnect=0 \
    -o audio.jack.id=fload \
    -o midi.jack.id=fload "$1"
}
field() { echo "$1" | awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "loading: time to the JACK ports and to the first note (s), resident memory then (MB)"
printf '%-28s %8s %8s %8s | %8s %8s %8s | %6s %6s %6s\n' font ports note RSS "fs ports" "fs note" "fs RSS" \
  "×ports" "×note" "×RSS"
for font in "$@"; do
  v=$(velmora_take "$font") || { echo "velmora play failed on $font:"; cat "$work/velmora.log"; continue; }
  f=$(fluid_take "$font") || { echo "fluidsynth failed on $font:"; cat "$work/fluid.log"; continue; }
  vp=$(field "$v" ports) vn=$(field "$v" first-note) vr=$(field "$v" rss)
  fp=$(field "$f" ports) fn=$(field "$f" first-note) fr=$(field "$f" rss)
  printf '%-28s %8s %8s %8s | %8s %8s %8s | %6s %6s %6s\n' "$(basename "$font")" "$vp" "$vn" "$vr" "$fp" "$fn" "$fr" \
    "$(ratio "$vp" "$fp")" "$(ratio "$vn" "$fn")" "$(ratio "$vr" "$fr")"
done
