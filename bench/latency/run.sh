#!/usr/bin/env bash
# Capture-to-wire latency and the helper's CPU, next to the README's parec recipe.
#
#   bench/latency/run.sh [--bin-dir DIR] [--clicks 200] [--interval-ms 250]
#
# Without --bin-dir it builds loudnest-sender and loudnest-macos-capture in build-bench
# (Release). Everything runs against a private PulseAudio daemon; nothing leaves 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin_dir=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ -z "$bin_dir" ]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLOUDNEST_BUILD_TESTS=OFF -DLOUDNEST_BUILD_BENCH=ON >/dev/null
  cmake --build "$root/build-bench" -j2 --target loudnest-sender loudnest-macos-capture
  bin_dir="$root/build-bench/bin"
fi
mkdir -p "$root/bench/results"
/usr/bin/python3 "$here/capture_latency.py" "$bin_dir" "${args[@]}" | tee "$root/bench/results/latency-$(date +%Y%m%d-%H%M%S).txt"
