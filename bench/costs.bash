# Sourced by bench/run: what playing costs, measured from /proc with no recording attached.
# Every player plays the 3-min MP3; one run per player and round, the rounds one after another.
# Figures: cpu_s_per_min (shown, hidden), cs_per_s (playing, hidden, paused, hidden-paused),
# rss_mib (playing); and the decode-only floor, `mpg123 -t` (cpu_s_per_min shown, mpg123-t).

# cpu: CPU time of all threads from schedstat (ns; the ticks of /proc/<pid>/stat are too
# coarse for ~0.2 s a minute; printed with %.0f, as mawk's %d stops at 2^31 ns, 2.1 s, which a
# sound server passes within minutes); cs: voluntary + involuntary switches of all threads.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'; }
runNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
snapshot() { echo "$(date +%s.%N) $(switches "$1") $(runNs "$1")"; }
# The sound server's processes (pulseaudio; pipewire, pipewire-pulse and wireplumber), summed.
serverPids=$("$here/../scripts/sound-server" server-pids "$KELTO_TEST_SOUND_DIR")
serverSnapshot() {
  local p s=0 n=0
  for p in $serverPids; do
    s=$((s + $(switches "$p"))) n=$((n + $(runNs "$p")))
  done
  echo "$(date +%s.%N) $s $n"
}
perSecond() {  # perSecond <snapshot before> <snapshot after>: "cpu s/min  cs/s"
  awk -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " "); dt = y[1] - x[1];
    printf "%.4f %.2f\n", (y[3] - x[3]) / 1e9 / dt * 60, (y[2] - x[2]) / dt }'
}
# The server's own cost with no stream at all, measured at the start of every round; what a
# player's stream costs it is the server's figure while that player plays, minus this.
serverIdleCpu=0
serverIdleCs=0
measureServerIdle() {  # measureServerIdle <run>
  local s1 s2
  s1=$(serverSnapshot)
  sleep "$seconds"
  s2=$(serverSnapshot)
  read -r serverIdleCpu serverIdleCs <<<"$(perSecond "$s1" "$s2")"
  emit server_cpu_s_per_min idle server "$1" "$serverIdleCpu"
  emit server_cs_per_s idle server "$1" "$serverIdleCs"
}

# stretch <player> <run> <seconds> <cpu cases|-> <cs cases>: measures $pid over a stretch;
# cases are comma-separated (a player without a window gives its one figure to both columns).
# The first playing stretch of a run (cs case "playing") also gives the server's cost for the
# player's stream, and the sum of the two.
stretch() {
  local p=$1 r=$2 s1 s2 v1 v2 cpu cs c scpu scs
  s1=$(snapshot "$pid")
  v1=$(serverSnapshot)
  sleep "$3"
  s2=$(snapshot "$pid")
  v2=$(serverSnapshot)
  kill -0 "$pid" 2>/dev/null || { fail "${5%%,*}" "$p" "$r" "it ended while measured"; return 1; }
  read -r cpu cs <<<"$(perSecond "$s1" "$s2")"
  if [ "$4" != - ]; then for c in ${4//,/ }; do emit cpu_s_per_min "$c" "$p" "$r" "$cpu"; done; fi
  for c in ${5//,/ }; do emit cs_per_s "$c" "$p" "$r" "$cs"; done
  if [ "${5%%,*}" = playing ]; then
    read -r scpu scs <<<"$(perSecond "$v1" "$v2")"
    scpu=$(awk -v a="$scpu" -v b="$serverIdleCpu" 'BEGIN {printf "%.4f", a - b}')
    scs=$(awk -v a="$scs" -v b="$serverIdleCs" 'BEGIN {printf "%.2f", a - b}')
    emit server_cpu_s_per_min playing "$p" "$r" "$scpu"
    emit server_cs_per_s playing "$p" "$r" "$scs"
    emit total_cpu_s_per_min playing "$p" "$r" "$(awk -v a="$cpu" -v b="$scpu" 'BEGIN {printf "%.4f", a + b}')"
    emit total_cs_per_s playing "$p" "$r" "$(awk -v a="$cs" -v b="$scs" 'BEGIN {printf "%.2f", a + b}')"
  fi
}
peakRss() {  # peakRss <player> <run>
  local kb
  kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  if [ -n "$kb" ]; then emit rss_mib playing "$1" "$2" "$(awk -v k="$kb" 'BEGIN {printf "%.1f", k / 1024}')"; fi
}

# startFor <player> [<file>]: starts it on the file (the 3-min MP3) and sets $pid; ours from
# its settings file.
startFor() {
  local p=$1 file=${2:-$cache/3min.mp3}
  case $p in
    kelto-device)
      rm -f "$work/device.in"
      mkfifo "$work/device.in"
      "$build/bench/kelto-bench-device" "$file" <"$work/device.in" \
        >>"$work/logs/device.log" 2>&1 &
      pid=$!
      exec 7>"$work/device.in"
      for _ in $(seq 200); do grep -q '^ready' "$work/logs/device.log" && break; sleep 0.02; done
      echo "play $fromMs" >&7 ;;
    mpg123-remote)
      rm -f "$work/mpg123.in"
      mkfifo "$work/mpg123.in"
      homeEnv mpg123
      "${envv[@]}" mpg123 -R -o pulse <"$work/mpg123.in" >>"$work/logs/mpg123.log" 2>&1 &
      pid=$!
      exec 8>"$work/mpg123.in"
      printf 'SILENCE\nLOAD %s\n' "$file" >&8 ;;
    *)
      [ "$p" = kelto ] && oursIni "$file" "$fromMs" "$(oursIniPath)"
      [ "$p" = audacious ] || [ "$p" = qmmp ] && eval "$(restoreCommand "$p")"
      playerCommand "$p" "$file"
      [ "$p" = mpv ] && cmd=("${cmd[@]:0:${#cmd[@]}-1}" "--input-ipc-server=$work/mpv.sock" "${cmd[-1]}")
      "${cmd[@]}" >>"$work/logs/$p.log" 2>&1 </dev/null &
      pid=$! ;;
  esac
  pids+=("$pid")
}
stopPlayer() {  # stopPlayer <player> <run>: SIGTERM, SIGKILL after 3 s
  case $1 in
    kelto-device) echo quit >&7; exec 7>&- ;;
    mpg123-remote) echo QUIT >&8; exec 8>&- ;;
  esac
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench/run: $1 (run $2) ignored SIGTERM for 3 s; killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  forget "$pid"
}
pauseFor() {
  case $1 in
    kelto-device) echo pause >&7 ;;
    mpg123-remote) echo PAUSE >&8 ;;
    mpv) "$build/bench/kelto-bench-device" --ipc "$work/mpv.sock" \
           '{"command": ["set_property", "pause", true]}' >/dev/null ;;
    audacious) homeEnv audacious; "${envv[@]}" audtool playback-pause ;;
    qmmp) qmmpCommand --pause ;;
  esac
}
started() {  # started <player> <run> <case>: it runs and plays to the sink
  kill -0 "$pid" 2>/dev/null || { fail "$3" "$1" "$2" "it ended at the start"; return 1; }
  [ "$(sinkInputState "$pid")" = playing ] || { fail "$3" "$1" "$2" "not playing to the sink after ${warmup} s"; return 1; }
}

# A player without a window: one playing figure, and the paused one where it can pause.
# (The steps below are chained with if: a step that fails ends the run, not bench/run.)
costsWindowless() {  # costsWindowless <player> <run>
  local p=$1 r=$2
  startFor "$p"
  sleep "$warmup"
  if started "$p" "$r" shown && stretch "$p" "$r" "$seconds" shown,hidden playing,hidden; then
    case $p in
      ffplay | mpg123) ;;
      *)
        if pauseFor "$p"; then
          sleep "$settle"
          stretch "$p" "$r" "$pausedSeconds" - paused,hidden-paused || true
        else
          fail paused "$p" "$r" "the pause command failed"
        fi ;;
    esac
    peakRss "$p" "$r"
  fi
  stopPlayer "$p" "$r"
}
# mpg123 pauses only in its remote-control mode (-R): the paused figure comes from there.
costsMpg123Paused() {
  local r=$1
  startFor mpg123-remote
  sleep "$warmup"
  pauseFor mpg123-remote
  sleep "$settle"
  stretch mpg123 "$r" "$pausedSeconds" - paused,hidden-paused || true
  stopPlayer mpg123-remote "$r"
}

# Ours as a user has it: shown, then hidden by a close in background mode, then paused with
# Stop, shown and hidden.
costsOurs() {
  local r=$1
  startFor kelto
  if ourWin=$(waitVisible "$pid" "$ourTitle"); then
    sleep "$warmup"
    started kelto "$r" shown && stretch kelto "$r" "$seconds" shown playing && oursHidden "$r" || true
    peakRss kelto "$r"
  else
    fail shown kelto "$r" "no window"
  fi
  stopPlayer kelto "$r"
}
oursHidden() {
  backgroundModeOn "$ourWin" || true
  closeByWindowManager "$ourWin" || true
  if ! waitHidden "$pid" "$ourTitle" || ! kill -0 "$pid" 2>/dev/null; then
    fail hidden kelto "$1" "a close in background mode did not hide the window"
    return 1
  fi
  sleep "$settle"
  stretch kelto "$1" "$seconds" hidden hidden && oursPaused "$1"
}
oursPaused() {
  showByHotKey || true
  if ! ourWin=$(waitVisible "$pid" "$ourTitle" 3); then
    fail paused kelto "$1" "Ctrl+F3 did not bring the window back"
    return 1
  fi
  clickStop "$ourWin" || true
  sleep "$settle"
  if [ "$(sinkInputState "$pid")" != corked ]; then
    fail paused kelto "$1" "Stop did not pause (sink input: $(sinkInputState "$pid"))"
    return 1
  fi
  stretch kelto "$1" "$pausedSeconds" - paused || return 1
  closeByWindowManager "$ourWin" || true
  if ! waitHidden "$pid" "$ourTitle"; then
    fail hidden-paused kelto "$1" "a close while paused did not hide the window"
    return 1
  fi
  sleep "$settle"
  stretch kelto "$1" "$pausedSeconds" - hidden-paused
}

# Qmmp: shown, hidden (its --toggle-visibility), paused hidden and shown.
costsQmmp() {
  local r=$1
  startFor qmmp
  if waitVisible "$pid" . >/dev/null; then
    sleep "$warmup"
    started qmmp "$r" shown && stretch qmmp "$r" "$seconds" shown playing && qmmpHidden "$r" || true
    peakRss qmmp "$r"
  else
    fail shown qmmp "$r" "no window"
  fi
  stopPlayer qmmp "$r"
}
qmmpCommand() { homeEnv qmmp; "${envv[@]}" QT_QPA_PLATFORM=xcb qmmp "$@" >/dev/null 2>&1 || true; }
qmmpHidden() {
  qmmpCommand --toggle-visibility
  if ! waitHidden "$pid" .; then
    fail hidden qmmp "$1" "--toggle-visibility did not hide its windows"
    return 1
  fi
  sleep "$settle"
  stretch qmmp "$1" "$seconds" hidden hidden || return 1
  pauseFor qmmp
  sleep "$settle"
  stretch qmmp "$1" "$pausedSeconds" - hidden-paused || return 1
  qmmpCommand --toggle-visibility
  waitVisible "$pid" . 3 >/dev/null || { fail paused qmmp "$1" "its window did not come back"; return 1; }
  sleep "$settle"
  stretch qmmp "$1" "$pausedSeconds" - paused
}

# BENCH_COSTS=0: only the functions above (the click at a pause uses them), no cost runs.
[ "${BENCH_COSTS:-1}" != 0 ] || return 0
echo "bench/run: costs, $cpuRuns rounds"
na cs_per_s paused ffplay "no pause without its window (-nodisp)"
na cs_per_s hidden-paused ffplay "no pause without its window (-nodisp)"
for p in "${players[@]}"; do
  available "$p" && continue
  for c in shown hidden; do na cpu_s_per_min "$c" "$p" "${missing[$p]}"; done
  for c in playing hidden paused hidden-paused; do na cs_per_s "$c" "$p" "${missing[$p]}"; done
  na rss_mib playing "$p" "${missing[$p]}"
done
for r in $(seq "$cpuRuns"); do
  serverAlive
  measureServerIdle "$r"
  costsOurs "$r"
  costsWindowless kelto-device "$r"
  costsWindowless mpg123 "$r"
  costsMpg123Paused "$r"
  for p in mpv ffplay audacious; do available "$p" && costsWindowless "$p" "$r"; done
  available qmmp && costsQmmp "$r"
done

# The physical floor: decoding the same audio with no output at all (rusage of the child).
audioMinutes=3
for r in $(seq "$runs"); do
  t=$( { TIMEFORMAT='%3U %3S'; time mpg123 -q -t "$cache/3min.mp3" >/dev/null 2>&1; } 2>&1 )
  emit cpu_s_per_min shown mpg123-t "$r" "$(awk -v t="$t" -v m="$audioMinutes" 'BEGIN {split(t, x, " "); printf "%.4f", (x[1] + x[2]) / m}')"
done
