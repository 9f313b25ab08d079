#!/usr/bin/env bash
# Fairness under a flood (bench/README.md, docs/reliability.md): a real
# terminal beside 400 connections flooding the centre with small
# well-formed frames, that never log on or are logged on each as its own
# id. Prints, for the Linux build and the AddressSanitizer build, the
# flood generator's own capacity, the real terminal's share of its frames
# read while the flood ran, their latency, and the time a terminal that
# logs on right after a flood waits for its answer (quarn_flood, from
# bench/tcp_flood.cpp, says what each line means).
# Not a test: it runs for about four minutes. Everything runs on 127.0.0.1
# inside the one process.
#
# Usage: bench/tcp_flood.sh [PRESET...]   (default: linux asan)
# Environment: FLOODERS (400), SECONDS_RUN (8), RUNS (4), THREADS (4): the
# flood's connections, the rate run's length, the logons per flood, the
# generator's threads.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(linux asan)
scripts/setup
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target quarn_flood >/dev/null
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for preset in "${presets[@]}"; do
  echo "== $preset"
  # The sanitizer's own report of leaks is not what this measures.
  ASAN_OPTIONS=detect_leaks=0 "build/$preset/quarn_flood" \
    --flooders "${FLOODERS:-400}" --seconds "${SECONDS_RUN:-8}" \
    --runs "${RUNS:-4}" --threads "${THREADS:-4}"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
