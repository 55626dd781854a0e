#!/usr/bin/env bash
# Fan-out load benchmark: the sender, the Node.js peer and the floor server, one after
# another at each client count, each pinned to CPU 0 with the load generator on CPU 1.
#
#   bench/fanout/run.sh [--seconds 20] [--clients "10 100 1000 2000"] [--servers "sender opus node floor"]
#                       [--repeat 1] [--build-dir DIR] [--sender PATH] [--candidate PATH] [--quiet]
#
# --candidate adds a server "cand": another sender binary (a changed build) run like the sender.
# The server "opus" is the sender again, its clients asking for the timed stream in Opus.
# --quiet waits (up to 10 min) for an idle machine before each run and runs again, up to
#   3 times, a run that other work disturbed: for machines others build on.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-bench"
seconds=20
clients="10 100 1000 2000"
servers="sender node floor"
repeat=1
sender=""
candidate=""
quiet=0
port=${FANOUT_BASE_PORT:-48500}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --sender) sender="$2"; shift 2 ;;
    --candidate) candidate="$2"; shift 2 ;;
    --quiet) quiet=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

[ -z "$candidate" ] || servers="$servers cand"

# The handshake's SHA-1 comes from libcrypto.
if ! dpkg-query -W -f='${Status}' libssl-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -ne 0 ]; then echo "run.sh: libssl-dev is missing; install it as root" >&2; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libssl-dev >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DLOUDNEST_BUILD_BENCH=ON -DLOUDNEST_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fanout_load fanout_floor loudnest-sender
[ -n "$sender" ] || sender="$build/bin/loudnest-sender"

if [[ " $servers " == *" node "* ]]; then
  if [ ! -d "$here/node/node_modules/ws" ]; then
    (cd "$here/node" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

if [ "$(nproc)" -lt 2 ]; then
  echo "run.sh: needs two CPUs (server on CPU 0, load on CPU 1)" >&2
  exit 1
fi

# Compilers of other people on the same CPUs spoil the figures; a high priority keeps most
# of that away while the runs last (root only).
priority=()
[ "$(id -u)" -ne 0 ] || priority=(nice -n -15)

results_dir="$root/bench/results"
mkdir -p "$results_dir"
results="$results_dir/fanout-$(date +%Y%m%d-%H%M%S).txt"
echo "# $(date -Is) seconds=$seconds load: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$results"

server_command() {
  case "$1" in
    sender|opus) echo "$sender --no-gui --input stdin --port $2" ;;
    cand) echo "$candidate --no-gui --input stdin --port $2" ;;
    node) echo "node $here/node/server.js --port $2" ;;
    floor) echo "$build/bin/fanout_floor --port $2" ;;
    *) echo "unknown server: $1" >&2; exit 2 ;;
  esac
}

cpu_busy_total() {
  local _ user nice system idle iowait irq softirq steal
  read -r _ user nice system idle iowait irq softirq steal _ </proc/stat
  echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal))"
}

# True once the whole machine stayed under 5 % busy for 3 s; false after $1 seconds.
wait_for_idle() {
  local deadline=$((SECONDS + $1)) b1 t1 b2 t2
  while [ "$SECONDS" -lt "$deadline" ]; do
    read -r b1 t1 < <(cpu_busy_total)
    sleep 3
    read -r b2 t2 < <(cpu_busy_total)
    if [ $(((b2 - b1) * 100)) -lt $((5 * (t2 - t1))) ]; then return 0; fi
  done
  return 1
}

run_one() {
  port=$((port + 1))
  # shellcheck disable=SC2046
  local codec=()
  [ "$2" != opus ] || codec=(--codec opus)
  timeout $((${seconds%.*} + 240)) "${priority[@]}" taskset -c 1 "$build/bin/fanout_load" --clients "$1" --port "$port" \
    --seconds "$seconds" --label "$2" "${codec[@]}" -- taskset -c 0 $(server_command "$2" "$port") | grep '^RESULT' || true
}

for n in $clients; do
  for ((round = 1; round <= repeat; round++)); do
    for s in $servers; do
      for ((attempt = 1; ; attempt++)); do
        if [ "$quiet" = 1 ] && ! wait_for_idle 600; then echo "# machine still busy after 10 min" | tee -a "$results" >&2; fi
        line=$(run_one "$n" "$s")
        [ -n "$line" ] || line="RESULT server=$s clients=$n failed=1"
        other=$(sed -n 's/.* other_cpu_pct=\([0-9.]*\).*/\1/p' <<<"$line")
        if [ "$quiet" = 1 ] && [ "$attempt" -lt 3 ] && [ "${other%.*}" -gt 10 ] 2>/dev/null; then
          echo "# disturbed (other_cpu_pct=$other), again: $line" | tee -a "$results" >&2
          continue
        fi
        break
      done
      echo "$line" | tee -a "$results" >&2
    done
  done
done
echo "# end load: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"

# The table: one row per server and N. Repeated runs give the median CPU figure and the
# worst of the others; "x floor" is the CPU per chunk over the floor server's at the same N.
awk '
function field(name,   i, kv) {
  for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  return ""
}
function median(list,   k, v, i, j, t) {
  k = split(substr(list, 2), v, " ")
  for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
  return v[int((k + 1) / 2)]
}
function worse(a, b) { return (a == "" || b + 0 > a + 0) ? b : a }
/^RESULT/ {
  s = field("server"); n = field("clients"); key = s SUBSEP n
  if (!(key in seen)) { seen[key] = 1; order[++count] = key }
  if (field("failed") != "") { failed[key] = 1; next }
  if (field("delivered") > 0) cpu[key] = cpu[key] " " field("cpu_us_per_chunk")
  else delivered_none[key] = 1
  p50[key] = worse(p50[key], field("p50_ms")); p99[key] = worse(p99[key], field("p99_ms"))
  mx[key] = worse(mx[key], field("max_ms")); rss[key] = worse(rss[key], field("peak_rss_mb"))
  load[key] = worse(load[key], field("loadgen_cpu_pct")); other[key] = worse(other[key], field("other_cpu_pct"))
  missing[key] += field("missing"); disc[key] += field("disconnects") + field("failed_connects") + field("early_disconnects")
  # Judged here from the raw medians, so that older result files read the same way.
  b = field("backlog")
  if (b == "growing" && field("end_p50_ms") + 0 <= 1.5 * field("start_p50_ms") + 2 && field("end_p50_ms") + 0 > 0) b = "no"
  if (b != "no") backlog[key] = b
}
END {
  printf "%-7s %5s %10s %8s %8s %8s %9s %8s %6s %8s %7s %7s %7s\n", "server", "N", "CPU us/ch", "x floor", "p50 ms", "p99 ms", "max ms", "missing", "disc", "backlog", "RSS MB", "load %", "other %"
  for (r = 1; r <= count; r++) {
    split(order[r], part, SUBSEP); s = part[1]; n = part[2]; key = order[r]
    if (key in failed && !(key in cpu) && !(key in delivered_none)) { printf "%-7s %5s  run failed\n", s, n; continue }
    if (key in cpu) {
      c[key] = median(cpu[key]); f = "floor" SUBSEP n
      ratio[key] = (f in cpu) ? c[key] / median(cpu[f]) : 0
    }
    printf "%-7s %5s %10s %8s %8.2f %8.2f %9.2f %8d %6d %8s %7.1f %7.0f %7.0f\n", s, n,
      (key in c) ? sprintf("%.2f", c[key]) : "none",
      ratio[key] ? sprintf("%.2f", ratio[key]) : "-", p50[key], p99[key], mx[key], missing[key], disc[key],
      (key in backlog) ? backlog[key] : "no", rss[key], load[key], other[key]
    if (other[key] > 10) busy = 1
  }
  if (busy) print "\nwarning: other work used the pinned CPUs during some runs (other % > 10): figures are spoiled"
  print ""
  sn = "sender"
  for (r = 1; r <= count; r++) {
    split(order[r], part, SUBSEP); if (part[1] != sn || !(order[r] in seen)) continue
    n = part[2]; key = order[r]; node = "node" SUBSEP n
    if (n == 100 || n == 1000) goal(ratio[key] > 0 && ratio[key] <= 1.25, sprintf("N=%d: CPU per chunk within 1.25x of the floor (%.2fx)", n, ratio[key]))
    if (node in cpu && key in c) goal(c[key] < median(cpu[node]), sprintf("N=%d: CPU per chunk below Node (%.2f vs %.2f us)", n, c[key], median(cpu[node])))
    else if (node in delivered_none && key in c) goal(1, sprintf("N=%d: CPU per chunk below Node (%.2f us; Node delivered nothing)", n, c[key]))
    if (n == 100) goal(p99[key] < 2, sprintf("N=100: p99 latency under 2 ms (%.2f ms)", p99[key]))
    if (n >= 1000) goal(missing[key] == 0 && disc[key] == 0 && !(key in backlog), sprintf("N=%d: no missing chunk, no disconnect, no growing backlog (%d, %d, %s)", n, missing[key], disc[key], (key in backlog) ? backlog[key] : "no"))
    if (n == 1000) goal(rss[key] < 40, sprintf("N=1000: peak memory under 40 MB (%.1f MB)", rss[key]))
  }
}
function goal(ok, text) { printf "%-6s %s\n", ok ? "met" : "MISSED", text }
' "$results"
echo "raw results: $results"
