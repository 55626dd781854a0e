#!/usr/bin/env bash
# Builds the sender and the Wi-Fi benchmark in build-bench and runs it (as root: it makes a
# network namespace and TUN devices).
#   bench/wifi/run.sh [--minutes 10] [--engine chromium|firefox|webkit]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps"
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOUDNEST_BUILD_BENCH=ON -DLOUDNEST_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" --target wifi_bench loudnest-sender loudnest_impaired_link -- -j2
mkdir -p "$root/bench/results"
"$dir/bin/wifi_bench" "$@" | tee "$root/bench/results/wifi-$(date -u +%Y%m%dT%H%M%SZ).txt"
