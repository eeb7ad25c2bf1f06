# Sourced by bench/run: our window driven as a user drives it, with xdotool under openbox
# (keys and clicks through XTEST; Alt+F4 needs the window manager).

ourTitle='^Kelto MP3 Player$'
clientHeight=220         # the designed client area below the menu bar
stopButton=(331 28)      # the centre of Stop (244,8 175x41), client coordinates

# The viewable main window of process $1 titled $2 ('' if none).
visibleWindow() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n1; }
waitVisible() {  # waitVisible <pid> <title> [timeout s]: prints the window
  local w
  for _ in $(seq $((${3:-8} * 50))); do
    w=$(visibleWindow "$1" "$2")
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
waitHidden() {  # waitHidden <pid> <title>
  for _ in $(seq 150); do
    [ -z "$(visibleWindow "$1" "$2")" ] && return 0
    sleep 0.02
  done
  return 1
}

# Settings > Background Mode (On): Settings has no mnemonic, so from File with the arrow keys.
backgroundModeOn() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || return 1
  xdotool key alt+f && sleep 0.3 && xdotool key Right && sleep 0.3 && xdotool key Return
  sleep 0.3
}
closeByWindowManager() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 && xdotool key alt+F4
}
showByHotKey() { xdotool key ctrl+F3; }
clickStop() {
  local h
  h=$(xdotool getwindowgeometry "$1" | awk '/Geometry:/ {split($2, s, "x"); print s[2]}')
  [ -n "$h" ] || return 1
  xdotool mousemove --sync --window "$1" "${stopButton[0]}" \
    $((stopButton[1] + h - clientHeight)) click 1
}
