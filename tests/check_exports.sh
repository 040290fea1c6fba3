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
# Values, strings, support classes and both forms of the access layer.
for want in _ZN9VOK_Value8typecastEj _ZN9VOK_ValueaSEPS_ _ZNK10VOK_String3sumEv _ZNK10VOK_String7compareEPKc \
            _ZN10VOK_Buffer18vokArrayGetPointerEv _ZTV11VOK_Integer _ZTV12VOK_Iterator \
            vok_object_vokMethodGetNames _ZN10VOK_Object18_vokMethodGetNamesEP9VOK_Value \
            _ZN10VOK_Object22vokCanDeserializeClassEPS_; do
  echo "$syms" | grep -qx "$want" || { echo "missing export: $want"; fail=1; }
done
functions=$(echo "$syms" | grep -c '^vok_object_vok' || true)
members=$(echo "$syms" | grep -c '^_ZN10VOK_Object[0-9]*_vok' || true)
[ "$functions" -eq 110 ] || { echo "access functions: $functions, not 110"; fail=1; }
[ "$members" -eq 110 ] || { echo "access members: $members, not 110"; fail=1; }
leaked=$(echo "$syms" | grep -E 'St(Range|Sample|Waveform|ADSR|LFO|Envelope)|^_ZN3vok' || true)
if [ -n "$leaked" ]; then echo "symbols that should stay hidden:"; echo "$leaked"; fail=1; fi
exit $fail
