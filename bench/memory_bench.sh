#!/usr/bin/env bash
# Peak memory of the headless mode when sites send what no page should: 1,000 checks in flight
# with the content phrase on, of which HOSTILE sites send endless bodies (chunked, or under a
# 1 TB Content-Length), a gzip bomb or a 40 MB page, and the rest a small healthy page.
#
#   bench/memory_bench.sh            (after a build in build/; HOSTILE="0 50 200" SITES=1000)
#
# For each count it prints the peak resident memory of qilvan-pelorin (GNU time's maximum RSS),
# the time, and whether every healthy site came out normal with the phrase found. The last row
# runs 200 hostile sites with the body budget raised out of the way (--body-budget 65536), to
# show what the budget holds back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
sites=${SITES:-1000}
hostile_counts=${HOSTILE:-"0 50 200"}
port=${PORT:-18280}

for b in src/app/qilvan-pelorin bench/hostile_server; do
  [ -x "$build/$b" ] || cmake --build "$build" --target "$(basename "$b")" >/dev/null
done
command -v /usr/bin/time >/dev/null || {
  echo "memory_bench.sh needs GNU time (Debian package time)" >&2
  exit 2
}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$build/bench/hostile_server" "$port" &
server_pid=$!
# It listens once its gzip bomb is made, a few seconds.
for _ in $(seq 1 300); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

run() {  # hostile count, extra options...
  local hostile=$1
  shift
  local list="$work/sites.txt"
  : > "$list"
  local kinds=(chunked length bomb big)
  for ((i = 0; i < sites; i++)); do
    if ((i < hostile)); then
      echo "http://127.0.0.1:$port/${kinds[i % 4]}/$i" >> "$list"
    else
      echo "http://127.0.0.1:$port/ok/$i" >> "$list"
    fi
  done
  /usr/bin/time -f "%e %M" -o "$work/time" \
    "$build/src/app/qilvan-pelorin" --headless --once --threads 1000 --timeout 10 \
    --phrases needle --sites "$list" "$@" > "$work/out.tsv" 2>/dev/null || true
  read -r wall rss < <(tail -n 1 "$work/time")
  local healthy=$((sites - hostile))
  local right
  right=$(awk -F'\t' '$1 ~ /\/ok\// && $2 == 0 && $4 != "" && $4 ~ /^[0-9]+$/' "$work/out.tsv" | wc -l)
  printf '%8s %-22s %10.1f %8.1f   %s/%s healthy right\n' "$hostile" "${*:-default budget}" \
    "$(echo "$rss / 1024" | bc -l)" "$wall" "$right" "$healthy"
}

printf '%8s %-22s %10s %8s   %s\n' "hostile" "budget" "peak MiB" "seconds" "healthy verdicts"
for h in $hostile_counts; do run "$h"; done
run 200 --body-budget 65536
