#!/usr/bin/env bash
# runs.sh N label rw-options... : runs ./rw N times, prints its RESULT lines and the rewrite line.
n=$1; shift; label=$1; shift
for i in $(seq "$n"); do
  echo "--- $label #$i"
  taskset -c 6,7 ./rw "$@" 2>&1 | grep -E "RESULT (fade|no|resume|by-)|^rewrite|resume write|^attr|timing before" | sed 's/^/  /'
done
