#!/bin/sh
# Each layer includes only itself and the layers below it (ARCHITECTURE.md):
# an include names the folder it comes from ("formats/MidiFile.h"), a bare
# name is a file of the including folder, and nothing climbs out with "../".
# The build's include paths refuse most such includes already; this says
# which rule a file breaks, and catches what an include path lets through.
set -eu
root="$1"
ours="vok velmora vokhost formats soundio synth lua api commands lv2plugin host model voice player"
fail=0

check() {  # folder, then the include prefixes it may use
  folder="$1"; shift
  allowed="$*"
  for file in $(find "$root/$folder" -name '*.h' -o -name '*.cpp' -o -name '*.inl' | sort); do
    dir=$(dirname "$file")
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):.*"\(.*\)".*/\1 \2/' |
    while read -r line name; do
      where="${file#$root/}:$line"
      case "$name" in
        ../*|*/../*) echo "$where: \"$name\" climbs out of its folder"; echo x >&3; continue ;;
        */*) ;;
        *) [ -e "$dir/$name" ] || { echo "$where: \"$name\" is no file of $folder/"; echo x >&3; }; continue ;;
      esac
      prefix="${name%%/*}"
      for p in $allowed; do
        case "$name" in "$p"|"$p"/*) continue 2 ;; esac
      done
      for o in $ours; do
        if [ "$o" = "$prefix" ]; then echo "$where: $folder/ may not include \"$name\""; echo x >&3; fi
      done
    done
  done
}

exec 4>&1
failures=$( {
  check include/vok vok
  check src vok host model voice player
  check vokhost vok vokhost
  check formats vok vokhost formats
  check soundio soundio formats/RegularFile.h
  check synth vok vokhost formats soundio synth
  check lua vok vokhost formats soundio synth lua
  check include/velmora
  check api vok vokhost formats soundio synth lua api velmora
  check commands vok vokhost formats soundio synth lua commands
  check lv2plugin velmora
} 3>&1 >&4 | wc -l)
[ "$failures" -eq 0 ] || { echo "$failures includes point up a layer or out of a folder"; exit 1; }
