#!/usr/bin/env bash
# The app's CPU share while idle (signed out, nothing happening): Quillo and its
# web-engine processes, measured from /proc over a minute, under a private Xvfb
# with the xcb platform, against the development backend.
#   bench/overlay/app-cpu.sh [build folder, default build/ci] [seconds, default 60]
# Goal: under 1 % of a core. Before the snapshot tick waited for a render and
# for a frame consumer: 9.6-10.2 % of a core.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/ci}"
seconds="${2:-60}"
app="$build/bin/Quillo"
backend="$build/tests/support/kestro-dev-backend"
[ -x "$app" ] && [ -x "$backend" ] || { echo "app-cpu: build $app and $backend first" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
"$backend" --port "$port" > "$work/backend.log" 2>&1 &
pids+=($!)

# A home of its own: the run touches none of the user's data or settings.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/brightloom" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\napiBase=http://127.0.0.1:%s\n' "$port" > "$XDG_CONFIG_HOME/brightloom/kestro.conf"
export QT_QPA_PLATFORM=xcb
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox"; fi

# -displayfd: the server writes the display number it took.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"

"$app" > "${APP_LOG:-$work/app.log}" 2>&1 &
app_pid=$!
pids+=("$app_pid")
sleep "${WARMUP:-30}" # start-up, the first bundle check and its swap, first paints: not idle

# "pid ticks" (utime + stime) of the app and every process below it (not
# its threads, whose time the process's own figure already holds).
sample() {
  local pid
  for pid in $(pstree -p -T "$app_pid" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    [ -r "/proc/$pid/stat" ] || continue
    echo "$pid $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)"
  done
}

hz=$(getconf CLK_TCK)
sample > "$work/start"
sleep "$seconds"
sample > "$work/end"
# A process that ended in between is left out; one that began counts in full.
used=$(awk 'NR == FNR { start[$1] = $2; next } { total += $2 - ($1 in start ? start[$1] : 0) } END { print total + 0 }' \
  "$work/start" "$work/end")
awk -v t="$used" -v hz="$hz" -v s="$seconds" 'BEGIN {
  share = 100 * t / hz / s
  printf "app idle, signed out (app plus web-engine processes, %d s): %.2f %% of a core, before: 9.6-10.2 %% (goal: under 1 %%) - %s\n",
    s, share, share < 1 ? "met" : "MISSED" }'
# A busy machine stretches every figure: say how busy it was.
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
