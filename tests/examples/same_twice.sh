#!/bin/sh
# same_twice.sh A B COMMAND...: runs COMMAND A, then COMMAND B, and passes
# when both runs wrote the same bytes.
a=$1
b=$2
shift 2
"$@" "$a" > /dev/null || exit 1
sleep 1  # a time stamp in the file would differ by now
"$@" "$b" > /dev/null || exit 1
cmp "$a" "$b"
