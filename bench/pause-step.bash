# Sourced by bench/run after costs.bash (its startFor, stopPlayer and pauseFor): the click each
# player makes at a pause. Each plays the 200 Hz sine at -3 dBFS (sine200.mp3) while parec
# records the test sink's monitor; 1 s after its stream plays to the sink (playsSteadily) it is
# paused, and 0.4 s later the recording ends. kelto-bench-pause-step gives the figure
# pause_click_ratio: the largest sample step of the last 20 ms up to the silence over the
# sine's own largest step in the 50 ms before (<= 1.5: no click). BENCH_PAUSE_RUNS (3) runs
# per player.

pauseRuns=${BENCH_PAUSE_RUNS:-3}

# MPRIS on the bench's session bus: ours is paused as a desktop's media keys do. Qmmp 1.6
# registers no MPRIS name here (not with its mpris plugin listed in General/enabled_plugins
# either): its own remote command (qmmp --pause) pauses it.
onBus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null | grep -q "\"org.mpris.MediaPlayer2.$1\""
}
mprisPause() {
  local i
  for i in $(seq 150); do onBus "$1" && break; sleep 0.02; done
  dbus-send --session --print-reply --type=method_call --dest="org.mpris.MediaPlayer2.$1" \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.Pause >/dev/null 2>&1
}
pauseOf() {  # pauseOf <player>
  case $1 in
    kelto) mprisPause kelto-mp3-player ;;
    mpv) "$build/bench/kelto-bench-device" --ipc "$work/mpv.sock" \
           '{"command": ["cycle", "pause"]}' >/dev/null ;;
    mpg123) pauseFor mpg123-remote ;;  # PAUSE on its remote control (-R)
    *) pauseFor "$1" ;;                # audtool playback-pause, qmmp --pause
  esac
}

# playsSteadily <pid>: one sink input of <pid> has played for 0.5 s on end, within 6 s of now.
# A single look is not enough: before the stream it plays on, mpg123 (out123) opens and closes
# a stream per format it probes, each a client of its own, uncorked; on pipewire-pulse each
# lives 0.1-0.2 s (more under load) and a new one shows corked for its first ~30 ms, so a look
# right after one was seen playing can find none, or a corked one. Sets `seen`, the last look.
playsSteadily() {
  local now since= index= deadline=$(($(date +%s%N) + 6000000000))
  while :; do
    seen=$(sinkInput "$1")
    now=$(date +%s%N)
    if [ "${seen##* }" = playing ]; then
      [ "${seen%% *}" = "$index" ] || { index=${seen%% *}; since=$now; }
      [ $((now - since)) -lt 500000000 ] || return 0
    else
      index=
    fi
    [ "$now" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}

pauseStepRun() {  # pauseStepRun <player> <run>
  local p=$1 r=$2 as=$1 raw="$work/pause.raw" rec why= out= seen=
  [ "$p" = mpg123 ] && as=mpg123-remote
  PULSE_CLIENTCONFIG="$work/parec-client.conf" parec -d test.monitor --raw --format=s16le \
    --rate=44100 --channels=2 --latency-msec=10 >"$raw" 2>>"$work/logs/parec.log" &
  rec=$!
  pids+=("$rec")
  startFor "$as" "$cache/sine200.mp3"
  # The pause comes 1 s after the stream began to play: 0.5 s of that pass in playsSteadily.
  if ! playsSteadily "$pid"; then
    [ "$seen" = none ] || seen="#$seen"
    why="no sink input of its played 0.5 s on end within 6 s (last seen: $seen)"
  else
    sleep 0.5
    pauseOf "$p" || why="the pause command failed"
    sleep 0.4
  fi
  kill "$rec" 2>/dev/null
  wait "$rec" 2>/dev/null
  forget "$rec"
  stopPlayer "$as" "$r"
  [ -n "$why" ] || out=$("$build/bench/kelto-bench-pause-step" "$raw") || why=$out
  if [ -n "$why" ]; then
    fail sine200 "$p" "$r" "$why"
  else
    emit pause_click_ratio sine200 "$p" "$r" "$out"
  fi
}

echo "bench/run: the click at a pause, $pauseRuns runs per player"
na pause_click_ratio sine200 ffplay "no pause without its window (-nodisp)"
for p in kelto mpg123 mpv audacious qmmp; do
  if [[ " ${players[*]} " != *" $p "* ]]; then continue; fi
  if ! available "$p"; then na pause_click_ratio sine200 "$p" "${missing[$p]}"; continue; fi
  for r in $(seq "$pauseRuns"); do
    serverAlive
    pauseStepRun "$p" "$r"
  done
done
