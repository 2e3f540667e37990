#!/usr/bin/env bash
# /metrics at scale, as a real Prometheus sees it.
#
#   bench/metrics_bench.sh        (after a build in build/; SITES=100000 SECONDS=60)
#
# First metrics_bench scrape: our own timing of SITES sites over HTTP, the render and gzip parts
# alone (the floor of a scrape), and how long a check waits to record meanwhile. Then
# metrics_bench serve with Prometheus (Debian's package) scraping it every 10 s on loopback for
# SECONDS, and in the same run the same text as a static file from nginx (gzip level 1, as ours)
# as the peer: what Prometheus itself needs for a page of that size. Prints Prometheus's own
# scrape_duration_seconds (min, average, max) of both, and the samples per scrape.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
sites=${SITES:-100000}
seconds=${SECONDS_RUN:-60}
port=${PORT:-19310}
promport=$((port + 1))

staticport=$((port + 2))
command -v prometheus > /dev/null || { echo "needs Debian's prometheus package" >&2; exit 1; }
command -v nginx > /dev/null || { echo "needs nginx (nginx-light)" >&2; exit 1; }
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
mkdir -p "$work/nginx/www"
"$build/bench/metrics_bench" dump "$sites" "$work/nginx/www/metrics"
chmod -R a+rX "$work"  # nginx's workers run as another user
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log crit;
daemon off;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$staticport;
    root $work/nginx/www;
    default_type "text/plain; version=0.0.4";
    gzip on;
    gzip_comp_level 1;
    gzip_types text/plain;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" &
pids+=($!)
cat > "$work/prometheus.yml" <<CONF
global:
  scrape_interval: 10s
  scrape_timeout: 10s
scrape_configs:
  - job_name: bench
    static_configs:
      - targets: ['127.0.0.1:$port']
  - job_name: static
    static_configs:
      - targets: ['127.0.0.1:$staticport']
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
for job in bench static; do
  label=$([ "$job" = bench ] && echo "ours (/metrics)" || echo "nginx, same text as a file")
  echo "  $label:"
  echo "    scrapes:                  $(query "count_over_time(scrape_duration_seconds{job=\"$job\"}[$range])")"
  echo "    scrape_duration_seconds:  min $(query "min_over_time(scrape_duration_seconds{job=\"$job\"}[$range])")," \
    "avg $(query "avg_over_time(scrape_duration_seconds{job=\"$job\"}[$range])")," \
    "max $(query "max_over_time(scrape_duration_seconds{job=\"$job\"}[$range])")"
  echo "    samples per scrape:       $(query "scrape_samples_scraped{job=\"$job\"}")"
  echo "    successful scrapes:       $(query "sum_over_time(up{job=\"$job\"}[$range])")"
done
wait "${pids[0]}" 2> /dev/null || true
cat "$work/serve.log"
