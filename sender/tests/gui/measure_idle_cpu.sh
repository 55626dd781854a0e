#!/usr/bin/env bash
# Measures the CPU the sender window costs while nobody touches it, on the mock
# source, under a virtual display of its own. A measurement, not a test.
# Usage: measure_idle_cpu.sh [path/to/loudnest-sender] [seconds] [dpi]
# A dpi of 192 gives the window a HiDPI screen of content scale 2.
set -euo pipefail

sender=${1:-build/bin/loudnest-sender}
seconds=${2:-30}
dpi=${3:-96}
work=$(mktemp -d)
xvfb_pid=
sender_pid=
cleanup() {
  local pid
  for pid in $sender_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x1600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# Toolkits take the content scale from Xft.dpi in the resource database, as xrdb sets it.
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s\n' "$dpi")"

"$sender" --input mock --port 0 >"$work/out" 2>"$work/err" &
sender_pid=$!
for _ in $(seq 400); do xdotool search --name '^PC Loudnest Sender$' >/dev/null 2>&1 && break; sleep 0.05; done
xdotool search --name '^PC Loudnest Sender$' >/dev/null || { echo "no window" >&2; cat "$work/err" >&2; exit 1; }
sleep 3  # let start-up work (font atlas, first frames) fall outside the window of measurement

# utime + stime in clock ticks, for threads whose name matches $2 (all when empty).
ticks() {
  local pid=$1 pattern=${2:-} total=0 stat comm rest
  for stat in /proc/"$pid"/task/*/stat; do
    read -r stat_line <"$stat" || continue
    comm=${stat_line#*(}; comm=${comm%%)*}
    [[ -z "$pattern" || "$comm" =~ $pattern ]] || continue
    rest=${stat_line##*) }
    read -r -a fields <<<"$rest"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
main_thread() { local f; read -r f <"/proc/$1/task/$1/stat"; f=${f##*) }; read -r -a a <<<"$f"; echo $((a[11] + a[12])); }

hz=$(getconf CLK_TCK)
p0=$(ticks "$sender_pid"); m0=$(main_thread "$sender_pid"); g0=$(ticks "$sender_pid" '^llvmpipe'); x0=$(ticks "$xvfb_pid")
sleep "$seconds"
p1=$(ticks "$sender_pid"); m1=$(main_thread "$sender_pid"); g1=$(ticks "$sender_pid" '^llvmpipe'); x1=$(ticks "$xvfb_pid")

pct() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f%%", 100 * t / hz / s }'; }
echo "idle for ${seconds}s on $DISPLAY at ${dpi} dpi, percent of one core:"
echo "  window (main thread + GL rasterizer threads): $(pct $(( (m1 - m0) + (g1 - g0) )))"
echo "  whole sender process (window, service, mock source): $(pct $((p1 - p0)))"
echo "  X server: $(pct $((x1 - x0)))"
