#!/usr/bin/env bash
# Fan-out load benchmark: the sender, the Node.js peer and the floor server, one after
# another at each client count, each pinned to CPU 0 with the load generator on CPU 1.
#
#   bench/fanout/run.sh [--seconds 20] [--clients "10 100 1000 2000"] [--servers "sender node floor"]
#                       [--repeat 1] [--build-dir DIR] [--sender PATH]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-bench"
seconds=20
clients="10 100 1000 2000"
servers="sender node floor"
repeat=1
sender=""
port=${FANOUT_BASE_PORT:-48500}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --sender) sender="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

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

results_dir="$root/bench/results"
mkdir -p "$results_dir"
results="$results_dir/fanout-$(date +%Y%m%d-%H%M%S).txt"
echo "# $(date -Is) seconds=$seconds load: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$results"

server_command() {
  case "$1" in
    sender) echo "$sender --no-gui --input stdin --port $2" ;;
    node) echo "node $here/node/server.js --port $2" ;;
    floor) echo "$build/bin/fanout_floor --port $2" ;;
    *) echo "unknown server: $1" >&2; exit 2 ;;
  esac
}

for n in $clients; do
  for ((round = 1; round <= repeat; round++)); do
    for s in $servers; do
      port=$((port + 1))
      # shellcheck disable=SC2046
      line=$(timeout $((${seconds%.*} + 240)) taskset -c 1 "$build/bin/fanout_load" --clients "$n" --port "$port" \
               --seconds "$seconds" --label "$s" -- taskset -c 0 $(server_command "$s" "$port") | grep '^RESULT' || true)
      if [ -z "$line" ]; then
        line="RESULT server=$s clients=$n failed=1"
      fi
      echo "$line" | tee -a "$results" >&2
    done
  done
done
echo "# end load: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"

# The table: one row per run; x floor is the CPU per chunk over the floor's at the same N
# (the median floor run when repeated).
awk '
function field(name,   i, kv) {
  for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  return ""
}
/^RESULT/ {
  rows[++count] = $0
  if (field("server") == "floor" && field("failed") == "") floors[field("clients")] = floors[field("clients")] " " field("cpu_us_per_chunk")
}
END {
  for (n in floors) {
    k = split(substr(floors[n], 2), v, " ")
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    floor_cpu[n] = v[int((k + 1) / 2)]
  }
  printf "%-7s %5s %10s %8s %8s %8s %8s %8s %6s %8s %8s %8s\n", "server", "N", "CPU us/ch", "x floor", "p50 ms", "p99 ms", "max ms", "missing", "disc", "backlog", "RSS MB", "load %"
  for (r = 1; r <= count; r++) {
    $0 = rows[r]
    if (field("failed") != "") { printf "%-7s %5s  run failed\n", field("server"), field("clients"); continue }
    n = field("clients"); cpu = field("cpu_us_per_chunk")
    ratio = (n in floor_cpu && floor_cpu[n] > 0) ? sprintf("%.2f", cpu / floor_cpu[n]) : "-"
    printf "%-7s %5s %10.2f %8s %8.2f %8.2f %8.2f %8s %6s %8s %8.1f %8.0f\n", field("server"), n, cpu, ratio,
      field("p50_ms"), field("p99_ms"), field("max_ms"), field("missing"), field("disconnects"),
      field("backlog"), field("peak_rss_mb"), field("loadgen_cpu_pct")
  }
}' "$results"
echo "raw results: $results"
