#!/usr/bin/env bash
# Soak of the sender: an hour (by default) of 200 streaming clients, 20 connects and
# disconnects a second, 5 stalled readers and the test tone switched every 10 s, with
# stdin fed at real-time pace. Prints the figures every minute and the goals at the end.
#
#   bench/soak/run.sh [--minutes 60] [--build-dir DIR] [--sender PATH] [-- more loudnest_soak options]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-bench"
minutes=60
sender=""
extra=()

while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --sender) sender="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DLOUDNEST_BUILD_BENCH=ON -DLOUDNEST_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target loudnest_soak loudnest-sender -- -j2
[ -n "$sender" ] || sender="$build/bin/loudnest-sender"

# A port free right now, from the kernel.
port=$(python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

echo "# $(date -Is) minutes=$minutes port=$port sender=$sender load: $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bin/loudnest_soak" --minutes "$minutes" --port "$port" "${extra[@]}" -- \
  "$sender" --no-gui --input stdin --port "$port"
