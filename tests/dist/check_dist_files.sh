#!/usr/bin/env bash
# Checks the files an installation adds, with the tools that read them: the desktop entry
# (desktop-file-validate), the AppStream metadata (appstreamcli validate --no-net), the manual
# page (groff and man, which must say nothing), the icon's PNGs (each as large as its folder
# says and as scripts/render-icons.sh draws it from the SVG), and that the version of the build
# is the one the metadata, the manual page and the Debian changelog announce.
#
# usage: check_dist_files.sh DIST VERSION [BUILD]
# With BUILD (a built build folder) it also installs it under a temporary prefix and checks
# that every file lands where the desktop looks for it. A missing tool fails the run: nothing
# is skipped.
set -uo pipefail

dist=$(cd "$1" && pwd) || { echo "FAIL: no folder $1" >&2; exit 1; }
version=$2
build=${3:-}
id=io.github.qilvan.pelorin
sizes=(16 22 24 32 48 64 128 256)
failed=0

fail() { echo "FAIL: $*" >&2; failed=1; }

for tool in desktop-file-validate appstreamcli groff man rsvg-convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool not found; install it (Debian: scripts/install-deps.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a check that must succeed and print nothing on stderr (groff and man warn there and
# still succeed).
quiet() {  # description, command...
  local what=$1
  shift
  echo "== $what"
  if ! "$@" >"$work/out" 2>"$work/err"; then
    cat "$work/out" "$work/err" >&2
    fail "$what"
  elif [[ -s $work/err ]]; then
    cat "$work/err" >&2
    fail "$what: warnings"
  fi
}

desktop=$dist/desktop/$id.desktop
metainfo=$dist/metainfo/$id.metainfo.xml
manpage=$dist/man/qilvan-pelorin.1

quiet "desktop-file-validate" desktop-file-validate "$desktop"
grep -qx "Icon=$id" "$desktop" || fail "$desktop: Icon= is not $id"
grep -qx "Exec=qilvan-pelorin" "$desktop" || fail "$desktop: Exec= is not qilvan-pelorin"

quiet "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
grep -q "<id>$id</id>" "$metainfo" || fail "$metainfo: the id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "$metainfo: it launches no $id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "$metainfo: no release $version"

# A terminal in UTF-8, one in ASCII (a C locale) and PostScript, groff's own default.
for device in utf8 ascii ps; do
  quiet "groff -T$device" groff -T"$device" -man -ww -z "$manpage"
done
for locale in C.UTF-8 C; do
  quiet "man --warnings ($locale)" env LC_ALL=$locale MANWIDTH=80 man --warnings -l "$manpage"
done
grep -q "^\.TH .*\"Qilvan.* $version\"" "$manpage" || fail "$manpage: .TH does not name $version"

changelog_version=$(sed -n '1s/^qilvan-pelorin (\([^)]*\)).*/\1/p' "$dist/debian/changelog")
[[ $changelog_version == "$version"-* ]] ||
  fail "dist/debian/changelog: the latest entry is $changelog_version, not $version-N"

echo "== icons match the SVG"
"$dist/../scripts/render-icons.sh" "$work/icons" || fail "render-icons.sh"
for size in "${sizes[@]}"; do
  png=$dist/icons/hicolor/${size}x${size}/apps/$id.png
  if [[ ! -f $png ]]; then
    fail "no $png"
    continue
  fi
  # The PNG header's width and height, big-endian, at bytes 16 to 23.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [[ $width == "$size" && $height == "$size" ]] || fail "$png is ${width}x$height"
  cmp -s "$png" "$work/icons/${size}x${size}/apps/$id.png" ||
    fail "$png differs from the SVG; run scripts/render-icons.sh"
done

if [[ -n $build ]]; then
  echo "== cmake --install"
  if ! cmake --install "$build" --prefix "$work/prefix" >"$work/out" 2>&1; then
    cat "$work/out" >&2
    fail "cmake --install $build"
  fi
  expected=(
    bin/qilvan-pelorin
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/qilvan-pelorin.1.gz
    share/doc/qilvan-pelorin/copyright
    share/doc/qilvan-pelorin/changelog.Debian.gz
    share/doc/qilvan-pelorin/examples/example-1.conf
    share/lintian/overrides/qilvan-pelorin
    lib/systemd/system/qilvan-pelorin@.service
  )
  for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
  for file in "${expected[@]}"; do
    [[ -f $work/prefix/$file ]] || fail "cmake --install puts no $file"
  done
  [[ -x $work/prefix/bin/qilvan-pelorin ]] || fail "bin/qilvan-pelorin is not executable"
  # The installed page is the page: compressed, not a copy of something else.
  if [[ -f $work/prefix/share/man/man1/qilvan-pelorin.1.gz ]]; then
    gzip -dc "$work/prefix/share/man/man1/qilvan-pelorin.1.gz" | cmp -s - "$manpage" ||
      fail "the installed manual page is not dist/man/qilvan-pelorin.1"
  fi
fi

if ((failed)); then exit 1; fi
echo "all dist files good"
