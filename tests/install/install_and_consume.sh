#!/bin/sh
# install_and_consume.sh BUILD SOURCE WORK [CMAKE ARGS...]: installs BUILD
# into a DESTDIR under WORK, builds the consumer project in SOURCE against
# it with find_package (and the given arguments, such as the build's
# compiler flags) and runs it, then checks the installed command, module,
# Lua layer and pkg-config file.
set -e
build=$1
source=$2
work=$3
shift 3
prefix=/opt/velmora
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" > /dev/null
root="$work/root$prefix"
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root" "$@" > /dev/null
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
echo "installed and consumed"
