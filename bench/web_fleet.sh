#!/usr/bin/env bash
# The operator's page with a fleet (docs/dashboard.md, "How large"): the
# browser suite's fleet case (tests/web/fleet.cases.mjs) at TERMINALS
# terminals whatever the cores, which prints and writes the time from a
# state reaching an MQTT subscriber outside the browser (the figures' zero:
# what the broker itself takes is not in them) to its row changing on the
# page, p50/p99/max, for one centre's terminals logging out at once and for
# all of them logging on together. The terminals send a record every 5 s
# each: the swarms are paced, far below what they can send, so they are
# not the limit. Every process started is ended by the case.
#
# Usage: bench/web_fleet.sh [BUILD_DIR]   (default build/linux)
# Environment: TERMINALS (2000: over 4 centres; fewer: over 2).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/linux}" && pwd)
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
QUARN_DSC=$bin/quarn-dsc QUARN_TERM=$bin/quarn-term QUARN_WEB_SHOTS=$shots \
  QUARN_WEB_FLEET=${TERMINALS:-2000} node tests/web/run.mjs fleet render_and_follow
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
cat "$shots"/fleet.render_and_follow/latency.json
