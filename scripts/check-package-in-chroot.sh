#!/usr/bin/env bash
# Installs the Debian package in a fresh, minimal Debian 12 root, runs it, and removes it again:
# the proof that its dependencies are complete and that it leaves nothing behind. Needs root
# and the network (apt fetches the dependencies), so it is run by hand, not in CI.
#
# usage: scripts/check-package-in-chroot.sh PATH/qilvan-pelorin_*.deb [ROOT]
# ROOT (default /tmp/bookworm-root) is made with mmdebstrap when it is absent and kept for the
# next run. Every step prints its command and its output; the first failure ends the run.
set -euo pipefail

deb=$(realpath "${1:?usage: $0 PATH/qilvan-pelorin_*.deb [ROOT]}")
root=${2:-/tmp/bookworm-root}
name=$(basename "$deb")

step() { printf '\n== %s\n' "$*"; }
# A command in the root, shown first. A clean environment: the host's locale and paths are not
# the root's.
in_root() {
  printf '# %s\n' "$*"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$*"
}

if [[ ! -x $root/usr/bin/apt-get ]]; then
  step "a minimal Debian 12 root in $root"
  command -v mmdebstrap >/dev/null || apt-get install -y -qq mmdebstrap
  mmdebstrap --variant=apt bookworm "$root"
fi

mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts"
trap 'umount "$root/dev/pts" "$root/proc"' EXIT
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/$name"

step "the root: Debian $(cat "$root/etc/debian_version"), $(chroot "$root" dpkg-query -W -f '.\n' | wc -l) packages"
if chroot "$root" dpkg-query -W qilvan-pelorin >/dev/null 2>&1; then
  in_root "dpkg --purge qilvan-pelorin"
fi

step "install"
in_root "apt-get update -qq"
in_root "apt-get install -y --no-install-recommends /tmp/$name"

step "run"
in_root "qilvan-pelorin --version"
in_root "qilvan-pelorin --headless --help"
in_root "qilvan-pelorin --report --help"
# A real check over the real HTTP client, against a loopback port where nothing listens: the
# verdict is abnormal (exit status 1) for the reason "refused".
in_root "printf 'http://127.0.0.1:9/\\n' > /tmp/sites.txt; cd /tmp && qilvan-pelorin --headless --once --no-history --sites /tmp/sites.txt; echo \"exit status \$?\""
in_root "cd /tmp && qilvan-pelorin --headless --once --no-history --sites /tmp/sites.txt | grep -q refused && echo 'the check ran: refused, as it should'"
# Every library the program needs came with the package's dependencies.
in_root "ldd /usr/bin/qilvan-pelorin | grep 'not found' && exit 1 || echo 'ldd: every library found'"

step "the files"
in_root "dpkg -L qilvan-pelorin"
chroot "$root" dpkg -L qilvan-pelorin >"$root/tmp/files"
in_root "while read -r f; do test -e \"\$f\" || { echo \"missing: \$f\"; exit 1; }; done < /tmp/files; echo 'every listed path is there'"
in_root "man -w qilvan-pelorin 2>/dev/null || ls -l /usr/share/man/man1/qilvan-pelorin.1.gz"

step "remove"
in_root "dpkg -r qilvan-pelorin"
in_root "dpkg -L qilvan-pelorin && exit 1 || echo 'dpkg -L: the package is gone'"
in_root "command -v qilvan-pelorin && exit 1 || echo 'qilvan-pelorin: no longer on the PATH'"
# What is left of the listed paths may only be folders other packages share (/usr, /usr/share).
in_root "left=0; while read -r f; do if [ -e \"\$f\" ] && [ ! -d \"\$f\" ]; then echo \"left behind: \$f\"; left=1; fi; done < /tmp/files; for d in /usr/share/doc/qilvan-pelorin; do [ -e \"\$d\" ] && echo \"still there: \$d\"; done; [ \$left -eq 0 ] && echo 'no file of the package is left'"
in_root "dpkg --purge qilvan-pelorin; dpkg-query -W -f '\${Status}\n' qilvan-pelorin 2>&1 || true"
in_root "ls -a /usr/bin | grep -i qilvan && exit 1 || echo 'nothing of ours in /usr/bin'"
rm -f "$root/tmp/$name" "$root/tmp/files" "$root/tmp/sites.txt"

step "done: installed, ran and removed cleanly"
