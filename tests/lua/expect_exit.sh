#!/bin/sh
# expect_exit.sh STATUS PATTERN COMMAND...: runs COMMAND and passes when it
# exits with STATUS and its output (stdout and stderr, lines joined by
# spaces) matches the extended regular expression PATTERN.
expected=$1
pattern=$2
shift 2
output=$("$@" 2>&1)
status=$?
joined=$(printf '%s' "$output" | tr '\n' ' ' | sed 's/ $//')
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected"
  printf '%s\n' "$output"
  exit 1
fi
if ! printf '%s\n' "$joined" | grep -Eq -- "$pattern"; then
  echo "output does not match: $pattern"
  printf '%s\n' "$output"
  exit 1
fi
