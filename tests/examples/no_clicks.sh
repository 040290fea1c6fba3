#!/bin/sh
# no_clicks.sh SCRIPT OUT CLICKS COMMAND...: renders SCRIPT into OUT with
# COMMAND, then passes when the click finder CLICKS finds none in it.
# CLICK_RATIO, when set, is the finder's ratio.
script=$1
out=$2
clicks=$3
shift 3
"$@" "$script" "$out" > /dev/null || exit 1
"$@" "$clicks" "$out" ${CLICK_RATIO:-}
