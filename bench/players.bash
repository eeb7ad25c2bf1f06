# Sourced by bench/run: the players, each with its own HOME and XDG directories under
# $work/home/<player>, so that nothing of the user's is read or written.
# Needs: $work, $build, $cache, $iniName. Sets the array `cmd` (playerCommand) and `pid`.

# Players' own directories; D-Bus, where they use it, is bench/run's private session bus.
makeHome() {
  local h="$work/home/$1"
  mkdir -p "$h/config" "$h/cache" "$h/data" "$h/state" "$h/runtime"
  chmod 700 "$h/runtime"
}
homeEnv() {  # homeEnv <player>: sets `envv`, the env(1) words that give it its own dirs
  local h="$work/home/$1"
  envv=(env -u QT_QPA_PLATFORMTHEME -u SESSION_MANAGER -u XDG_SESSION_TYPE -u PULSE_CLIENTCONFIG
        "HOME=$h" "XDG_CONFIG_HOME=$h/config" "XDG_CACHE_HOME=$h/cache"
        "XDG_DATA_HOME=$h/data" "XDG_STATE_HOME=$h/state" "XDG_RUNTIME_DIR=$h/runtime")
}

# Our player starts from its settings file: the last file, where it was, and playing.
oursIni() {  # oursIni <file> <fromMs> <copy to write>
  printf '[General]\nLastFilePlayed=%s\nLastPosEnd=%s\nPlayingWhenClosed=1\n' "$1" "$2" >"$3"
}
oursIniPath() { echo "$work/home/kelto/config/$iniName"; }

# Audacious and Qmmp keep state between starts; every run starts from the same prepared copy.
restoreCommand() {  # restoreCommand <player>: a shell command that restores its state
  local h="$work/home/$1"
  case $1 in
    audacious) echo "rm -rf '$h/config/audacious' && cp -a '$work/templates/audacious' '$h/config/audacious'" ;;
    qmmp) echo "rm -rf '$h/.qmmp' && cp -a '$work/templates/qmmp' '$h/.qmmp'" ;;
    *) echo "-" ;;
  esac
}

# prepareAudacious / prepareQmmp: a first start writes the player's configuration; the copy
# kept as template then selects its PulseAudio output (both default to ALSA here, which would
# reach the same server only through ALSA's pulse plugin). Fails when that did not work.
firstStart() {  # firstStart <player> <wait-for file> <argv...>
  local name=$1 want=$2 p
  shift 2
  homeEnv "$name"
  "${envv[@]}" "$@" >>"$work/logs/$name.log" 2>&1 </dev/null &
  p=$!
  for _ in $(seq 300); do [ -s "$want" ] && break; sleep 0.02; done
  sleep 0.5
  kill "$p" 2>/dev/null
  wait "$p" 2>/dev/null
  [ -s "$want" ]
}
prepareAudacious() {
  local h="$work/home/audacious" reg
  makeHome audacious
  reg="$h/config/audacious/plugin-registry"
  firstStart audacious "$reg" audacious -H || return 1
  # plugin-registry: a stanza per plugin, "output <path>" first, "enabled <0|1>" later.
  awk '/^[a-z]+ \// {path = $2} /^enabled / {
         if (path ~ /\/Output\/pulse_audio\.so$/) $2 = 1; else if (path ~ /\/Output\//) $2 = 0 }
       {print}' "$reg" >"$reg.new" && mv "$reg.new" "$reg"
  grep -q 'Output/pulse_audio.so' "$reg" || return 1
  rm -rf "$work/templates/audacious"
  mkdir -p "$work/templates"
  cp -a "$h/config/audacious" "$work/templates/audacious"
}
prepareQmmp() {
  local h="$work/home/qmmp" rc
  makeHome qmmp
  rc="$h/.qmmp/qmmprc"
  firstStart qmmp "$rc" env QT_QPA_PLATFORM=xcb qmmp || return 1
  grep -q 'libpulseaudio.so=pulse' "$rc" || return 1
  printf '\n[Output]\ncurrent_plugin=pulse\n' >>"$rc"
  rm -rf "$work/templates/qmmp"
  mkdir -p "$work/templates"
  cp -a "$h/.qmmp" "$work/templates/qmmp"
}

# playerCommand <player> <file> [<fromMs>]: sets `cmd`. Ours takes its place from its settings
# file (written by the caller); the others from their own start option.
playerCommand() {
  local name=$1 file=$2 fromMs=${3:-} s
  [ -n "$fromMs" ] && s=$(awk -v ms="$fromMs" 'BEGIN {printf "%.3f", ms / 1000}')
  homeEnv "$name"
  case $name in
    kelto) cmd=("${envv[@]}" QT_QPA_PLATFORM=xcb "$build/kelto-mp3-player") ;;
    mpg123)
      cmd=("${envv[@]}" mpg123 -q -o pulse)
      # -k counts MPEG frames of 1152 samples: the nearest whole frame.
      [ -n "$fromMs" ] && cmd+=(-k "$(awk -v ms="$fromMs" 'BEGIN {printf "%d", ms * 44.1 / 1152 + 0.5}')")
      cmd+=("$file") ;;
    mpv)
      cmd=("${envv[@]}" mpv --no-config --no-video --ao=pulse --no-terminal)
      [ -n "$fromMs" ] && cmd+=("--start=$s")
      cmd+=("$file") ;;
    ffplay)
      cmd=("${envv[@]}" SDL_AUDIODRIVER=pulseaudio ffplay -nodisp -autoexit -loglevel error)
      [ -n "$fromMs" ] && cmd+=(-ss "$s")
      cmd+=("$file") ;;
    audacious) cmd=("${envv[@]}" audacious -H "$file") ;;
    qmmp) cmd=("${envv[@]}" QT_QPA_PLATFORM=xcb qmmp "$file") ;;
  esac
}

# A player's sink input on the test server: "<index> playing", "<index> corked" or "none" (its
# newest, when it has several).
sinkInput() {
  pactl list sink-inputs 2>/dev/null | awk -v pid="$1" '
    /^Sink Input #/ {index_ = substr($3, 2); corked = ""}
    /Corked:/ {corked = $2}
    /application.process.id = / {gsub(/"/, "", $3)
      if ($3 == pid && corked != "") found = index_ " " (corked == "yes" ? "corked" : "playing")}
    END {print found == "" ? "none" : found}'
}
sinkInputState() { local s; s=$(sinkInput "$1"); echo "${s##* }"; }
