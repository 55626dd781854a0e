#!/usr/bin/env bash
# Builds the sender, the helper and the sync harness in build-bench and runs it once.
#   bench/sync/run.sh [sync_bench options]   e.g. --calibrate --inject-ms 2, --seconds 300
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps"
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOUDNEST_BUILD_BENCH=ON -DLOUDNEST_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" --target sync_bench loudnest-sender loudnest-macos-capture -- -j2
mkdir -p "$root/bench/results"
"$dir/bin/sync_bench" "$@" | tee "$root/bench/results/sync-$(date -u +%Y%m%dT%H%M%SZ).txt"
