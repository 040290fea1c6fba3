#!/bin/sh
# check_bundle.sh LV2DIR: the installed bundle's Turtle is valid against the
# LV2 schemas (lv2_validate, which runs sord_validate), lv2ls lists the
# plugin, and lv2info describes its ports and the instrument property.
set -e
dir=$1
bundle="$dir/velmora.lv2"
out=$(lv2_validate "$bundle/manifest.ttl" "$bundle/velmora.ttl" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -q "Found 0 errors" || { echo "$out"; exit 1; }
export LV2_PATH="$dir:/usr/lib/lv2"
lv2ls | grep -qx "urn:velmora:sampler" || { echo "lv2ls does not list urn:velmora:sampler:"; lv2ls; exit 1; }
info=$(lv2info urn:velmora:sampler)
for expected in "Class: *Instrument Plugin" "Symbol: *control" "Symbol: *notify" "Symbol: *out_left" \
    "Symbol: *out_right" "Symbol: *gain" "Symbol: *polyphony" "Symbol: *reverb" "Symbol: *chorus" \
    "worker#schedule" "state#interface"; do
  echo "$info" | grep -q "$expected" || { echo "lv2info lacks $expected:"; echo "$info"; exit 1; }
done
# The property, as lv2info writes the plugin's description.
ttl=$(mktemp)
trap 'rm -f "$ttl"' EXIT
lv2info -p "$ttl" urn:velmora:sampler > /dev/null
grep -q "writable" "$ttl" && grep -q "urn:velmora:instrument" "$ttl" ||
  { echo "lv2info -p does not name the instrument property:"; cat "$ttl"; exit 1; }
echo "bundle valid and listed"
