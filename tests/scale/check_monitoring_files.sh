#!/usr/bin/env bash
# Checks the monitoring files in DIST (default: dist/ of this source tree) with the tools that
# read them: Prometheus config and rules (promtool check config, check rules, test rules) and
# the Alertmanager config (amtool check-config). Also checks that every block of
# docs/scale-out.md marked with a dist/ path appears verbatim in that file.
# A missing tool fails the run: nothing is skipped.
set -uo pipefail

dist=$(cd "${1:-$(dirname "$0")/../../dist}" && pwd) || { echo "FAIL: no folder ${1:-dist}" >&2; exit 1; }
doc=$dist/../docs/scale-out.md
failed=0

fail() { echo "FAIL: $*" >&2; failed=1; }

for tool in promtool amtool; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool not found; install it (Debian: apt-get install prometheus prometheus-alertmanager)" >&2
    exit 1
  fi
done

run() {  # description, command...
  local what=$1
  shift
  echo "== $what"
  "$@" || fail "$what"
}

# Relative rule paths resolve against the files' own folder.
run "promtool check config" promtool check config --lint-fatal "$dist/prometheus/prometheus.yml"
run "promtool check rules" promtool check rules --lint-fatal "$dist/prometheus/qilvan-pelorin.rules.yml"
run "promtool test rules" promtool test rules "$dist/prometheus/qilvan-pelorin.rules.test.yml"
run "amtool check-config" amtool check-config "$dist/alertmanager/alertmanager.yml"

echo "== blocks of docs/scale-out.md match dist/"
if [[ ! -f $doc ]]; then
  fail "no $doc"
else
  blocks=$(mktemp -d)
  trap 'rm -rf "$blocks"' EXIT
  # A fence "```lang dist/PATH" opens a block to compare; each goes to its own file.
  awk -v out="$blocks" '
    inside && /^```/ { inside = 0; next }
    inside { print > (out "/" n ".block"); next }
    /^```/ && $2 ~ /^dist\// { n++; inside = 1; print substr($2, 6) > (out "/" n ".path");
                              printf "" > (out "/" n ".block") }
  ' "$doc"
  count=0
  for path_file in "$blocks"/*.path; do
    [[ -e $path_file ]] || break
    count=$((count + 1))
    target=$dist/$(<"$path_file")
    block=$(<"${path_file%.path}.block")
    if [[ ! -f $target ]]; then
      fail "docs/scale-out.md quotes dist/$(<"$path_file"), which does not exist"
    elif [[ -z $block || $(<"$target") != *"$block"* ]]; then
      fail "docs/scale-out.md: the block marked dist/$(<"$path_file") is not found verbatim in that file"
    fi
  done
  if ((count == 0)); then fail "docs/scale-out.md has no block marked with a dist/ path"; fi
  echo "$count blocks compared"
fi

if ((failed)); then
  echo "monitoring files: FAILED" >&2
  exit 1
fi
echo "monitoring files: all checks passed"
