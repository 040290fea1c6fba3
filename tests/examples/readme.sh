#!/bin/sh
# readme.sh README WORK COMMAND...: the README's promises hold. Its example
# instrument runs as written (on a sound file made here), and the summary
# it shows for the demo is what the demo prints.
set -e
readme=$1
work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
sed -n '/^```lua$/,/^```$/p' "$readme" | sed '1d;$d' > chord.lua
"$@" -e 'local t = {}
  for i = 0, 47999 do t[i + 1] = 0.3 * math.sin(2 * math.pi * 261.63 * i / 48000) * math.exp(-i / 20000) end
  velmora.saveSound("piano_c4.wav", FloatArray.from(t), 1, 48000)'
"$@" chord.lua | grep -q "^wrote chord.wav$"
test -s chord.wav

# The indented lines after the progress line, up to "wrote demo.wav".
sed -n '/^    rendering \[#*\] 100%$/,/^    wrote demo.wav$/p' "$readme" | sed '1d; s/^    //' > expected.txt
test -s expected.txt
"$@" "$(dirname "$readme")/examples/demo.lua" > printed.txt
diff expected.txt printed.txt
