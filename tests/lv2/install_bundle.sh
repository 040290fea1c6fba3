#!/bin/sh
# install_bundle.sh BUILD ROOT: installs BUILD into the DESTDIR ROOT (prefix
# /opt/velmora), as the install test does, for the plugin's tests to find
# the bundle velmora.lv2 there.
set -e
build=$1
root=$2
rm -rf "$root"
mkdir -p "$root"
DESTDIR="$root" cmake --install "$build" --prefix /opt/velmora > /dev/null
test -f "$root/opt/velmora/lib/lv2/velmora.lv2/velmora.so"
echo "installed into $root"
