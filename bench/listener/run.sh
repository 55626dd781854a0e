#!/usr/bin/env bash
# Builds the sender and the listener benchmark in build-bench and runs it.
#   bench/listener/run.sh [--seconds 600]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps"
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOUDNEST_BUILD_BENCH=ON -DLOUDNEST_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" --target listener_bench loudnest-sender -- -j2
mkdir -p "$root/bench/results"
"$dir/bin/listener_bench" "$@" | tee "$root/bench/results/listener-$(date -u +%Y%m%dT%H%M%SZ).txt"
