#!/bin/sh
# A fresh tree built from scratch with the Makefiles generator, many jobs at
# once: every target that uses another's files must wait for it, which the
# file dependencies alone do not make the Makefiles do.
# usage: parallel_build.sh BUILD-DIR SOURCE-DIR CMAKE [JOBS]
dir=$1 src=$2 cmake=$3 jobs=${4:-8}
command -v make >/dev/null 2>&1 || { echo "parallel build: skipped, make is not installed (apt-get install make)"; exit 77; }
rm -rf "$dir"
mkdir -p "$dir"
log="$dir/build.log"
if "$cmake" -S "$src" -B "$dir" -G "Unix Makefiles" >"$log" 2>&1 && make -C "$dir" -j "$jobs" >>"$log" 2>&1; then
  echo "parallel build: made from scratch with make -j $jobs"
  rm -rf "$dir"
  exit 0
fi
grep -n -i 'error\|no rule' "$log" | head -20
tail -20 "$log"
echo "parallel build: failed; the log is $log"
exit 1
