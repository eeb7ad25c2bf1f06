#!/usr/bin/env bash
# cpu.sh DIR seconds command... : runs the command (a player) in the background, and after
# 1.5 s of warm-up reads the quantum (pw-profiler) and the CPU time the sound server's own
# processes (pipewire, pipewire-pulse, wireplumber; or pulseaudio) use over `seconds`, from
# /proc/PID/task/*/schedstat (ns on CPU, all threads). Prints ms of CPU and context switches per second of playing, per process.
d=$1; secs=$2; shift 2
pids=$(awk '$1 != "dbus" {print $1":"$2}' "$d/pids")
"$@" >/dev/null 2>&1 &
job=$!
sleep 1.5
[ -S "$d/pipewire-0" ] && [ -z "${NOQ:-}" ] && q=$("$(dirname "$0")/quantum.sh" "$d" 1 | tr '\n' ' ')
declare -A a
declare -A c
csw() { cat /proc/$1/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ {s+=$2} END {printf "%.0f\n", s}'; }
for p in $pids; do c[$p]=$(csw ${p#*:}); done
for p in $pids; do a[$p]=$(cat /proc/${p#*:}/task/*/schedstat | awk "{s+=\$1} END {printf \"%.0f\\n\", s}"); done
sleep "$secs"
tot=0; out=""
for p in $pids; do
  b=$(cat /proc/${p#*:}/task/*/schedstat | awk "{s+=\$1} END {printf \"%.0f\\n\", s}")
  ms=$(( (b - a[$p]) / 1000000 ))
  cs=$(( $(csw ${p#*:}) - c[$p] ))
  tot=$((tot + ms)); out="$out ${p%%:*}=$(awk -v m=$ms -v s=$secs 'BEGIN{printf "%.2f", m/s}')ms,$(awk -v m=$cs -v s=$secs 'BEGIN{printf "%.0f", m/s}')cs"
done
echo "cpu ms/s:$out total=$(awk -v m=$tot -v s=$secs 'BEGIN{printf "%.2f", m/s}') ${q:+| $q}"
kill "$job" 2>/dev/null; wait "$job" 2>/dev/null
