#!/bin/sh
# replay.sh CALLFUZZ VELMORA MODULE DIR: a call-fuzzer episode written twice
# from the same seed is the same script, and the velmora command runs it to
# the end without a warning.
set -e
callfuzz=$1 velmora=$2 module=$3 dir=$4
for run in a b; do
  "$callfuzz" --module "$module" --seed 7 --calls 400 --steps 400 --keep --trace "$dir/replay-$run.lua" 2>/dev/null
done
cmp "$dir/replay-a.lua" "$dir/replay-b.lua"
steps=$(grep -c -E '^(o\[|try\(|del\(|play\()' "$dir/replay-a.lua")
[ "$steps" -ge 400 ] || { echo "only $steps steps in the trace"; exit 1; }
output=$("$velmora" --module "$module" "$dir/replay-a.lua" 2>&1 >/dev/null)
[ -z "$output" ] || { echo "the replay said: $output"; exit 1; }
