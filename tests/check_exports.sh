#!/bin/sh
# The module exports the contract and nothing of its own classes.
set -eu
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
fail=0
for want in VOK_Init VOK_Exit _ZN10VOK_Object14object_counterE _ZN10VOK_Object6vokNewEPv \
            _ZN10VOK_Object12vokNewPooledEPvj _ZN10VOK_Object13vokInstanceOfEPS_ _ZN8VOK_Host6printfEPKcz; do
  echo "$syms" | grep -qx "$want" || { echo "missing export: $want"; fail=1; }
done
echo "$syms" | grep -q '^_Z16Object__operator' || { echo "missing export: Object__operator"; fail=1; }
leaked=$(echo "$syms" | grep -E 'St(Range|Sample|Waveform|ADSR|LFO|Envelope)|^_ZN3vok' || true)
if [ -n "$leaked" ]; then echo "symbols that should stay hidden:"; echo "$leaked"; fail=1; fi
exit $fail
