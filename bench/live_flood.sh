#!/bin/sh
# velmora play under a MIDI flood: a private jackd on the dummy driver
# (48 kHz, 256 frames, no real-time scheduling), velmora play with a
# SoundFont, and a sender client that floods its MIDI input with notes on
# all 16 channels. Prints the command's own figures: the xruns, and the
# process callback's mean and peak load (time spent in it over the period's
# duration).
#
#   bench/live_flood.sh [FONT EVENTS_PER_SECOND [SECONDS [BURST [SEED]]]]
#
# BURST notes are struck together on one frame (1: each on its own).
#
# Without arguments: FluidR3 at 3,000 events/s, then TimGM6mb at 6,000.
# Needs jackd2, fluid-soundfont-gm and timgm6mb-soundfont (make bench-live
# installs them). PROBE=.../libvelmora_allocation_probe.so (built with the
# JACK test) also counts the allocator calls the process callback made.
# The dummy driver shares the machine with whatever else
# runs: repeat a run before reading much into one figure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/release}
velmora=$build/velmora
sender=$build/bench/live/velmora_flood_sender
work=$(mktemp -d)
server=velmora-flood-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd_pid=
play_pid=
cleanup() {
  [ -z "$play_pid" ] || kill "$play_pid" 2>/dev/null || true
  [ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$here/dummy_jack.sh"
start_dummy_jack live_flood "$work"

# One take: FONT RATE SECONDS BURST SEED.
take() {
  font=$1 rate=$2 seconds=$3 burst=$4 seed=$5
  if [ -n "${PROBE:-}" ]; then
    rm -f "$work/probe.txt"
    env LD_PRELOAD="$PROBE" VELMORA_PROBE_OUT="$work/probe.txt" \
      "$velmora" play --instrument "$font" --jack-name vplay --connect > "$work/play.log" 2>&1 &
  else
    "$velmora" play --instrument "$font" --jack-name vplay --connect > "$work/play.log" 2>&1 &
  fi
  play_pid=$!
  # Loading a large font takes a while.
  i=0
  until jack_lsp 2>/dev/null | grep -q '^vplay:midi_in$'; do
    i=$((i + 1))
    if [ $i -gt 600 ] || ! kill -0 "$play_pid" 2>/dev/null; then
      echo "live_flood: velmora play did not come up:" >&2
      cat "$work/play.log" >&2
      exit 1
    fi
    sleep 0.5
  done
  # A moment idle first: the figures then cover the flood and its tail.
  sleep 1
  "$sender" vplay:midi_in "$rate" "$seconds" "$burst" "$seed" > "$work/sender.log"
  kill -INT "$play_pid"
  wait "$play_pid" || { cat "$work/play.log" >&2; exit 1; }
  play_pid=
  printf '%s, %s events/s in bursts of %s, %s s: ' "$(basename "$font")" "$rate" "$burst" "$seconds"
  sed -n 's/^velmora play: \([0-9]* periods .*\)$/\1/p' "$work/play.log"
  sed -n 's/^velmora_flood_sender: //p' "$work/sender.log"
  if [ -n "${PROBE:-}" ]; then
    printf 'allocator calls in the process callback: '
    sed -n 's/^callbacks [0-9]* allocations \([0-9]*\)$/\1/p' "$work/probe.txt"
  fi
}

if [ $# -ge 2 ]; then
  take "$1" "$2" "${3:-10}" "${4:-1}" "${5:-1}"
else
  take /usr/share/sounds/sf2/FluidR3_GM.sf2 3000 10 1 1
  take /usr/share/sounds/sf2/TimGM6mb.sf2 6000 10 1 1
fi
