# Sourced by the world's checks: a person's X display, as their desktop session
# has one, whose X server lets in only the cookie kept in their ~/.Xauthority.
# The caller defines fail.

# start_persons_display <folder> <home>: starts that X server on a display
# number of its own, with its log in <folder>/server.log (-audit 4: a line for
# every client that connects), and writes its cookie to <home>/.Xauthority;
# sets display (":N") and display_pid, which the caller stops. As a session's
# display, it keeps its root window's properties when its last client leaves.
start_persons_display() {
  local folder=$1 home=$2 cookie tool
  for tool in Xvfb xauth mcookie; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
  mkdir -p "$home"
  cookie=$(mcookie)
  xauth -q -f "$folder/server-cookies" add :0 . "$cookie" 2>/dev/null
  Xvfb -displayfd 3 -auth "$folder/server-cookies" -nolisten tcp -noreset -audit 4 -screen 0 1600x1000x24 \
    3>"$folder/display" 2>"$folder/server.log" &
  display_pid=$!
  for _ in $(seq 300); do
    grep -q '[0-9]' "$folder/display" 2>/dev/null && break
    kill -0 "$display_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$folder/server.log")"
    sleep 0.1
  done
  display=":$(tr -d '[:space:]' <"$folder/display")"
  [ "$display" != ":" ] || fail "Xvfb took no display"
  xauth -q -f "$home/.Xauthority" add "$display" . "$cookie" 2>/dev/null
}

# clients_of_persons_display <folder>: how many clients have connected so far.
clients_of_persons_display() {
  grep -c 'connected from local host' "$1/server.log"
}
