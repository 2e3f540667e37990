#!/usr/bin/env bash
# /metrics at scale, as a real Prometheus sees it.
#
#   bench/metrics_bench.sh        (after a build in build/; SITES=100000 SECONDS=60)
#
# First metrics_bench scrape: our own timing of SITES sites over HTTP, the render and gzip parts
# alone (the floor of a scrape), and how long a check waits to record meanwhile. Then
# metrics_bench serve with Prometheus (Debian's package) scraping it every 10 s on loopback for
# SECONDS; prints Prometheus's own scrape_duration_seconds (min, average, max) and the samples it
# took per scrape.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
sites=${SITES:-100000}
seconds=${SECONDS_RUN:-60}
port=${PORT:-19310}
promport=$((port + 1))

command -v prometheus > /dev/null || { echo "needs Debian's prometheus package" >&2; exit 1; }
[ -x "$build/bench/metrics_bench" ] || cmake --build "$build" --target metrics_bench > /dev/null

"$build/bench/metrics_bench" scrape "$sites" 10

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/metrics_bench" serve "$sites" "$((seconds + 15))" "$port" > "$work/serve.log" &
pids+=($!)
cat > "$work/prometheus.yml" <<CONF
global:
  scrape_interval: 10s
  scrape_timeout: 10s
scrape_configs:
  - job_name: bench
    static_configs:
      - targets: ['127.0.0.1:$port']
CONF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$promport" > "$work/prometheus.log" 2>&1 &
pids+=($!)
sleep "$seconds"

query() {
  curl -s "http://127.0.0.1:$promport/api/v1/query" --data-urlencode "query=$1" |
    sed -n 's/.*"value":\[[0-9.]*,"\([^"]*\)"\].*/\1/p'
}
range="${seconds}s"
echo "Prometheus, scraping $sites sites every 10 s for $seconds s:"
echo "  scrapes:                  $(query "count_over_time(scrape_duration_seconds{job=\"bench\"}[$range])")"
echo "  scrape_duration_seconds:  min $(query "min_over_time(scrape_duration_seconds{job=\"bench\"}[$range])")," \
  "avg $(query "avg_over_time(scrape_duration_seconds{job=\"bench\"}[$range])")," \
  "max $(query "max_over_time(scrape_duration_seconds{job=\"bench\"}[$range])")"
echo "  samples per scrape:       $(query "scrape_samples_scraped{job=\"bench\"}")"
echo "  failed scrapes:           $(query "count_over_time((up{job=\"bench\"} == 0)[$range:10s]) or vector(0)")"
wait "${pids[0]}" 2> /dev/null || true
cat "$work/serve.log"
