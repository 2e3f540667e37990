#!/usr/bin/env bash
# Checks in flight at the latency limit: a pass over many sites that each answer after a delay,
# as the real web does, where what decides the pass time is how many checks are in flight.
#
#   bench/latency_bench.sh      (as root, after a build in build/)
#
# Knobs: SITES (20000), INFLIGHT ("1000 3000 6000"), DELAY_MS (1000), HOSTS (1000 host names),
# DEAD_EVERY (0: none; k: every k-th site never answers), TIMEOUT (5 s), BLACKBOX (1: the peer
# in the same run, 0: leave it out), PERF (a file: records a call-graph profile of our runs there,
# for `perf report -i FILE`), KEEP (a file: keeps our results there, one per number in flight).
#
# It runs in a private network namespace of its own (unshare), where every site name resolves
# through a real DNS server on loopback, Debian's dnsmasq, and its own resolv.conf, to one of
# HOSTS addresses in 127.1.0.0/16; bench/delay_server answers on all of them. Nothing leaves the
# namespace. For each number in flight it prints the limit (in flight / the mean time a site holds
# its slot: the delay, or for a dead site four time-outs and 10 s of waits), the checks per
# second achieved, their share of the limit, the CPU per check, the peak memory (and above the
# idle figure, per check in flight), how busy the whole machine was and so the rate its CPUs
# bound, and whether every result is right, for qilvan-pelorin and for blackbox_exporter driven
# with as many in flight.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}

if [ "${1:-}" != "--inside" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "latency_bench.sh makes a network namespace: run it as root" >&2; exit 2; }
  need=()
  for p in dnsmasq-base prometheus-blackbox-exporter time bc; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
  for b in src/app/qilvan-pelorin bench/delay_server bench/probe_driver; do
    [ -x "$build/$b" ] || cmake --build "$build" --target "$(basename "$b")" >/dev/null
  done
  exec unshare --net --mount --propagation private "$0" --inside
fi

sites=${SITES:-20000}
inflight=${INFLIGHT:-"1000 3000 6000"}
delay=${DELAY_MS:-1000}
hosts=${HOSTS:-1000}
dead_every=${DEAD_EVERY:-0}
timeout=${TIMEOUT:-5}
with_blackbox=${BLACKBOX:-1}
perf_out=${PERF:-}
keep_out=${KEEP:-}
port=8080
bbport=9115

ip link set lo up
ip addr add 127.1.0.1/16 dev lo 2>/dev/null || true
ulimit -n 1048576 2>/dev/null || ulimit -n "$(ulimit -Hn)"
sysctl -qw net.ipv4.ip_local_port_range="1024 65535" 2>/dev/null || true
sysctl -qw net.ipv4.tcp_tw_reuse=1 2>/dev/null || true
sysctl -qw net.core.somaxconn=65535 2>/dev/null || true

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  umount /etc/resolv.conf 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The names: h<i>.bench.test for HOSTS addresses in 127.1.0.0/16, served by dnsmasq.
for ((i = 0; i < hosts; i++)); do
  echo "127.1.$((i / 250)).$((i % 250 + 1)) h$i.bench.test"
done > "$work/hosts"
dnsmasq --keep-in-foreground --no-resolv --no-hosts --addn-hosts="$work/hosts" \
  --listen-address=127.0.0.1 --bind-interfaces --port=53 --cache-size=10000 \
  --pid-file="$work/dnsmasq.pid" --user=root --log-facility=/dev/null &
pids+=($!)
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

"$build/bench/delay_server" "$port" "$delay" &
pids+=($!)
if [ "$with_blackbox" = 1 ]; then
  cat > "$work/bb.yml" <<CONF
modules:
  http_noredirect:
    prober: http
    timeout: ${timeout}s
    http:
      follow_redirects: false
      preferred_ip_protocol: ip4
CONF
  prometheus-blackbox-exporter --config.file="$work/bb.yml" \
    --web.listen-address="127.0.0.1:$bbport" --log.level=error >/dev/null 2>&1 &
  pids+=($!)
fi
sleep 1
getent hosts h1.bench.test >/dev/null || { echo "the bench's DNS does not answer" >&2; exit 1; }

list="$work/sites.txt"
probes="$work/probes.txt"
: > "$list"
: > "$probes"
live=0
for ((i = 0; i < sites; i++)); do
  kind=s
  if [ "$dead_every" -gt 0 ] && ((i % dead_every == dead_every - 1)); then kind=dead; else live=$((live + 1)); fi
  url="http://h$((i % hosts)).bench.test:$port/$kind/$i"
  echo "$url" >> "$list"
  echo "http://127.0.0.1:$bbport/probe?module=http_noredirect&target=$url" >> "$probes"
done

proc_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

# Datagrams the namespace's UDP sockets (dnsmasq's) had to drop for a full receive buffer. A
# dropped query costs its lookup the resolver's retry time-out (5 s): a pass that stalls at its
# end shows it here.
udp_drops() { awk '/^Udp:/ { n++ } /^Udp:/ && n == 2 { print $6 }' /proc/net/snmp; }

# Busy and all CPU ticks of the whole machine (every core, every process, the kernel).
machine_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }

# The idle figure: the same list loaded, ten checks in flight for three seconds, then a stop.
/usr/bin/time -f "%M" -o "$work/idle" timeout -s INT 3 \
  "$build/src/app/qilvan-pelorin" --headless --once --threads 10 --timeout "$timeout" \
  --interval 100000 --sites "$list" > /dev/null 2>&1 || true
idle_kib=$(tail -n 1 "$work/idle")

echo "sites: $sites over $hosts host names (dnsmasq), delay ${delay} ms, time-out ${timeout} s, dead: every ${dead_every}"
echo "idle figure (the list loaded, 10 in flight): $(echo "$idle_kib / 1024" | bc -l | xargs printf '%.1f') MiB peak"
echo "machine busy: the share of all $(nproc) cores busy during the run (us, the servers, the kernel);"
echo "CPU-bound/s: the rate at which the whole machine would be busy (achieved / machine busy)"
printf '%-18s %9s %9s %10s %7s %13s %10s %12s %8s %11s %9s  %s\n' "what" "in flight" "limit/s" "achieved/s" \
  "share" "CPU ms/check" "peak MiB" "KiB/in fl." "mach.busy" "CPU-bound/s" "DNS drops" "results"
for n in $inflight; do
  # A live site holds its slot for the delay; a dead one for four time-outs and the 1+2+3+4 s of
  # waits. The limit is the slots over the mean time a site holds one.
  limit=$(echo "$n * $sites / ($live * $delay / 1000 + ($sites - $live) * (4 * $timeout + 10))" | bc -l)
  profile=()
  [ -n "$perf_out" ] && profile=(perf record -q -g -o "$perf_out.$n")
  read -r busy0 all0 < <(machine_ticks)
  drops0=$(udp_drops)
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${profile[@]}" \
    "$build/src/app/qilvan-pelorin" --headless --once --threads "$n" --timeout "$timeout" \
    --interval 100000 --sites "$list" > "$work/out.tsv" 2>/dev/null || true
  read -r busy1 all1 < <(machine_ticks)
  drops1=$(udp_drops)
  [ -n "$keep_out" ] && cp "$work/out.tsv" "$keep_out.$n.tsv"
  read -r wall user sys rss < <(tail -n 1 "$work/time")
  right=$(awk -F'\t' '($1 ~ /\/s\// && $2 == 0 && $3 ~ /^200\|/) || ($1 ~ /\/dead\// && $2 == 1)' \
    "$work/out.tsv" | wc -l)
  rate=$(echo "$sites / $wall" | bc -l)
  busy=$(echo "($busy1 - $busy0) / ($all1 - $all0)" | bc -l)
  printf '%-18s %9s %9.0f %10.0f %6.0f%% %13.3f %10.1f %12.1f %8.0f%% %11.0f %9s  %s\n' "qilvan-pelorin" \
    "$n" "$limit" "$rate" "$(echo "100 * $rate / $limit" | bc -l)" \
    "$(echo "1000 * ($user + $sys) / $sites" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "($rss - $idle_kib) / $n" | bc -l)" "$(echo "100 * $busy" | bc -l)" \
    "$(echo "$rate / $busy" | bc -l)" "$((drops1 - drops0))" "$right/$sites right"
  if [ "$with_blackbox" = 1 ]; then
    bb=${pids[2]}
    cpu0=$(proc_cpu "$bb")
    bdrops0=$(udp_drops)
    read -r done marked secs < <("$build/bench/probe_driver" "$n" "$probes" "probe_success 1")
    cpu1=$(proc_cpu "$bb")
    hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$bb/status")
    brate=$(echo "$done / $secs" | bc -l)
    printf '%-18s %9s %9.0f %10.0f %6.0f%% %13.3f %10.1f %12s %8s %11s %9s  %s\n' "blackbox_exporter" \
      "$n" "$limit" "$brate" "$(echo "100 * $brate / $limit" | bc -l)" \
      "$(echo "1000 * ($cpu1 - $cpu0) / $done" | bc -l)" "$(echo "$hwm / 1024" | bc -l)" \
      "-" "-" "-" "$(($(udp_drops) - bdrops0))" "$marked/$live successes"
  fi
done
