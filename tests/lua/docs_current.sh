#!/bin/sh
# docs_current.sh FILE COMMAND...: passes when COMMAND prints exactly FILE.
file=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" > "$out" || { echo "$* failed"; exit 1; }
if ! cmp -s "$out" "$file"; then
  echo "$file is out of date: run 'make docs' and commit it"
  diff -u "$file" "$out" | head -40
  exit 1
fi
