#!/usr/bin/env bash
# quantum.sh DIR [seconds]: the graph's cycle period on the private PipeWire in DIR, from
# pw-profiler (column 4 = period in us), as "quantum frames at 48 kHz: count".
d=$1; s=${2:-1}
t=$(mktemp -d)
( cd "$t" && env XDG_RUNTIME_DIR="$d" PIPEWIRE_RUNTIME_DIR="$d" timeout "$s" pw-profiler >/dev/null 2>&1 )
awk -F'\t' 'NF>4 && $4>0 {q=int($4*48000/1e6+0.5); c[q]++} END {for (q in c) printf "quantum~%d frames x%d cycles\n", q, c[q]}' "$t/profiler.log"
rm -rf "$t"
