#!/usr/bin/env bash
# Headless monitoring throughput on loopback, beside baselines on the same site list.
#
#   bench/headless_bench.sh            (after a build in build/; SITES=10000 THREADS="200 1000")
#   KEEPALIVE=off bench/headless_bench.sh   nginx closes every connection after its answer
#                                            (default on: nginx keeps connections open, as most
#                                            sites do; every check still opens its own)
#   CURL=0 ...                          leaves out the slow curl + xargs baseline
#   REPEAT=3 ...                        runs of qilvan-pelorin per concurrency, with and without
#                                       the history file, alternating; the median rate of each
#
# nginx serves the sites: /ok/N answers 200, /missing/N answers 404 (half each). Then, for each
# concurrency, on the same list:
#   qilvan-pelorin --headless --once      every result checked (404 abnormal, 200 normal), with
#                                         its history file (a fresh one each run) and without
#   xargs -P with curl                    a fresh process and connection per site
#   blackbox_exporter                     an http module with redirects off, driven through
#                                         /probe by probe_driver (libcurl multi, not the limit)
#   wrk with "Connection: close"          new connections per second: the machine's limit
# and prints checks per second, CPU seconds, peak memory, and the ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
sites=${SITES:-10000}
threads=${THREADS:-"200 1000"}
port=${PORT:-18180}
keepalive=${KEEPALIVE:-on}
with_curl=${CURL:-1}
repeat=${REPEAT:-3}
case "$keepalive" in
  on) keepalive_conf="keepalive_timeout 75s; keepalive_requests 1000;" ;;
  off) keepalive_conf="keepalive_timeout 0;" ;;
  *) echo "KEEPALIVE is on or off" >&2; exit 2 ;;
esac
bbport=$((port + 1))

need=()
for p in nginx-light prometheus-blackbox-exporter wrk time bc sqlite3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
for b in qilvan-pelorin probe_driver; do
  [ -x "$build/src/app/$b" ] || [ -x "$build/bench/$b" ] || {
    cmake --build "$build" --target "$b" >/dev/null
  }
done
qp="$build/src/app/qilvan-pelorin"
driver="$build/bench/probe_driver"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d)
nginx_pid=""
bb_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$bb_pid" ] && kill "$bb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log crit;
daemon off;
events { worker_connections 20000; }
http {
  access_log off;
  $keepalive_conf
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$port backlog=8192;
    location /ok/ { return 200 "ok\n"; }
    location /missing/ { return 404; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" &
nginx_pid=$!

cat > "$work/bb.yml" <<CONF
modules:
  http_noredirect:
    prober: http
    timeout: 10s
    http:
      follow_redirects: false
      preferred_ip_protocol: ip4
CONF
prometheus-blackbox-exporter --config.file="$work/bb.yml" \
  --web.listen-address="127.0.0.1:$bbport" --log.level=error >/dev/null 2>&1 &
bb_pid=$!
sleep 1

list="$work/sites.txt"
probes="$work/probes.txt"
: > "$list"
: > "$probes"
for ((i = 0; i < sites; i++)); do
  if ((i % 2 == 0)); then url="http://127.0.0.1:$port/ok/$i"; else url="http://127.0.0.1:$port/missing/$i"; fi
  echo "$url" >> "$list"
  echo "http://127.0.0.1:$bbport/probe?module=http_noredirect&target=$url" >> "$probes"
done
okCount=$(( (sites + 1) / 2 ))

proc_cpu() {  # utime + stime of a pid, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

echo "sites: $sites, server keep-alive: $keepalive"
printf '%-22s %8s %10s %10s %10s %s\n' "what" "threads" "checks/s" "CPU s" "peak MiB" "results"
for t in $threads; do
  # qilvan-pelorin, alternating with and without the history; the median run of each
  for h in off on; do : > "$work/runs.$h"; done
  for ((r = 0; r < repeat; r++)); do
    for h in off on; do
      rm -f "$work/history.db"*
      if [ "$h" = on ]; then hist=(--history "$work/history.db"); else hist=(--no-history); fi
      /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
        "$qp" --headless --once --threads "$t" --timeout 10 --interval 100000 "${hist[@]}" \
        --sites "$list" > "$work/out.tsv" 2>"$work/err" || true
      read -r wall user sys rss < <(tail -n 1 "$work/time")
      right=$(awk -F'\t' '($1 ~ /\/ok\// && $2 == 0) || ($1 ~ /\/missing\// && $2 == 1 && $3 ~ /^404\|/)' \
        "$work/out.tsv" | wc -l)
      stored=""
      if [ "$h" = on ]; then
        stored=", $(sqlite3 "$work/history.db" 'SELECT count(*) FROM checks') stored"
        grep -q "not kept" "$work/err" && stored="$stored ($(grep -o '[0-9]* checks were not kept' "$work/err"))"
      fi
      echo "$(echo "$sites / $wall" | bc -l) $(echo "$user + $sys" | bc -l) $(echo "$rss / 1024" | bc -l) $right$stored" >> "$work/runs.$h"
    done
  done
  for h in off on; do
    read -r rate cpu mib result < <(sort -n "$work/runs.$h" | awk -v n="$repeat" 'NR == int((n + 1) / 2)')
    printf '%-22s %8s %10.0f %10.2f %10.1f %s\n' "qilvan-pelorin hist.$h" "$t" "$rate" "$cpu" "$mib" \
      "$result/$sites right"
    if [ "$h" = off ]; then offrate=$rate; else qrate=$rate; fi
  done
  printf '  history on/off at %s: %.1f%% (runs off: %s; on: %s checks/s)\n' "$t" \
    "$(echo "100 * $qrate / $offrate" | bc -l)" \
    "$(awk '{ printf("%s%.0f", (NR > 1 ? " " : ""), $1) }' "$work/runs.off")" \
    "$(awk '{ printf("%s%.0f", (NR > 1 ? " " : ""), $1) }' "$work/runs.on")"

  # curl with xargs, a fresh connection per site
  crate=0
  if [ "$with_curl" = 1 ]; then
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    sh -c "xargs -P $t -n 1 curl -s -o /dev/null -w '%{http_code}\n' < '$list' > '$work/codes'"
  read -r wall user sys rss < <(tail -n 1 "$work/time")
  right=$(grep -c -E '^(200|404)$' "$work/codes" || true)
  crate=$(echo "$sites / $wall" | bc -l)
  printf '%-22s %8s %10.0f %10.2f %10.1f %s\n' "curl + xargs" "$t" "$crate" \
    "$(echo "$user + $sys" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$right/$sites answered"
  fi

  # blackbox_exporter: its own CPU and peak memory, from /proc
  cpu0=$(proc_cpu "$bb_pid")
  read -r done marked secs < <("$driver" "$t" "$probes" "probe_success 1")
  cpu1=$(proc_cpu "$bb_pid")
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$bb_pid/status")
  brate=$(echo "$done / $secs" | bc -l)
  printf '%-22s %8s %10.0f %10.2f %10.1f %s\n' "blackbox_exporter" "$t" "$brate" \
    "$(echo "$cpu1 - $cpu0" | bc -l)" "$(echo "$hwm / 1024" | bc -l)" \
    "$marked/$okCount successes (expected $okCount)"

  # wrk, new connections against the same nginx
  wrate=$(wrk -t2 -c "$t" -d 10s -H "Connection: close" "http://127.0.0.1:$port/ok/1" 2>/dev/null |
    awk '/Requests\/sec/ { print $2 }')
  printf '%-22s %8s %10.0f\n' "wrk (Connection: close)" "$t" "$wrate"

  printf '  ratios at %s: qilvan/blackbox %.2f, qilvan/wrk %.0f%%' "$t" \
    "$(echo "$qrate / $brate" | bc -l)" "$(echo "100 * $qrate / $wrate" | bc -l)"
  [ "$with_curl" = 1 ] && printf ', qilvan/curl %.2f' "$(echo "$qrate / $crate" | bc -l)"
  echo
done
