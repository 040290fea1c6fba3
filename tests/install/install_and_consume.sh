#!/bin/sh
# install_and_consume.sh BUILD SOURCE WORK DOCS [CMAKE ARGS...]: installs
# BUILD into a DESTDIR under WORK, builds the consumer project in SOURCE
# against it with find_package (and the given arguments, such as the
# build's compiler flags) and runs it, then checks the installed command,
# module, Lua layer and pkg-config file. When the C++ API is installed, the
# example of the page DOCS (docs/cpp.md) is built with CMake and with
# pkg-config, and each build renders a note from a SoundFont, an SFZ and a
# Lua instrument, checked for its level and pitch.
set -e
build=$1
source=$2
work=$3
docs=$4
shift 4
prefix=/opt/velmora
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" > /dev/null
root="$work/root$prefix"
example=
if [ -f "$root/include/velmora/Synth.h" ]; then
  # The page's first C++ block, exactly as written there.
  example="$work/note.cpp"
  sed -n '/^```cpp$/,/^```$/p' "$docs" | sed '1d;/^```$/,$d' > "$example"
  grep -q "velmora::Synth" "$example"
fi
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root" -DVELMORA_EXAMPLE="$example" "$@" > /dev/null
cmake --build "$work/consumer" > /dev/null
"$work/consumer/consumer" | grep -q "made a StSample"
if [ -x "$root/bin/velmora" ]; then
  env -u VELMORA_MODULE -u LUA_PATH "$root/bin/velmora" -e '
    local instrument, song = require "velmora.instrument", require "velmora.song"
    assert(StSample and instrument.new and song.new)'
fi
PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags velmora | grep -q -- "-I.*/include"
PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --libs velmora | grep -q -- "-lvokhost"
test -f "$root/include/vok/vok.h" && test -f "$root/include/vokhost/Module.h" && test -f "$root/lib/libvokhost.a"

if [ -n "$example" ]; then
  PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --libs velmora | grep -q -- "-lvelmora-synth"
  # shellcheck disable=SC2046
  c++ -std=c++17 "$example" $(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs velmora) \
    -Wl,-rpath,"$root/lib" -o "$work/note_pc"
  echo '<region> sample=*sine pitch_keycenter=69 ampeg_release=0.05' > "$work/a440.sfz"
  cat > "$work/sine.lua" <<'LUA'
local instrument = require "velmora.instrument"
local t = {}
for i = 0, 47999 do t[i + 1] = 0.5 * math.sin(2 * math.pi * i / 80) end
return instrument.new{
  name = "sine", release = 0.05,
  zones = {{sound = FloatArray.from(t), root = 60, keys = {0, 127}, loop = {0, 48000}}},
}
LUA
  # INSTRUMENT KEY HZ: the Lua sine is 600 Hz at key 60.
  cat > "$work/notes" <<NOTES
/usr/share/sounds/sf2/TimGM6mb.sf2 69 440
$work/a440.sfz 81 880
$work/sine.lua 72 1200
NOTES
  for program in "$work/consumer/note" "$work/note_pc"; do
    while read -r instrument key hz; do
      env -u VELMORA_MODULE -u LUA_PATH "$program" "$instrument" "$key" > "$work/note.raw"
      "$work/consumer/check_note" "$work/note.raw" "$hz" > "$work/check.txt" ||
        { cat "$work/check.txt"; echo "$program $instrument: no note at $hz Hz"; exit 1; }
    done < "$work/notes"
  done
  # A failed load says what the command says.
  env -u VELMORA_MODULE "$work/consumer/note" "$work/missing.sf2" 2>&1 > /dev/null |
    grep -q "^note: sf2: cannot read $work/missing.sf2: no such file"
fi
echo "installed and consumed"
