#!/bin/sh
# Counts the entries of the directories it is given (or of the current one).
[ $# -eq 0 ] && set -- .
for d in "$@"; do
  echo "$d: $(ls -A "$d" | wc -l) entries"
done
