#!/usr/bin/env bash
# The Debian package as a fleet machine gets it: lintian finds no error, and in a fresh Debian 12
# root (debootstrap minbase, entered with chroot) `apt-get install ./velmo_*.deb` brings its
# dependencies, qvsdiag identifies the machine and finds its catalogs and units, and purging it,
# after the files its service writes are there, leaves the root as it was before it came.
#
# tests/deploy/package.sh DEB
# The bootstrapped root is cached in $VELMO_DEBIAN_CACHE (else $XDG_CACHE_HOME/velmo-debian, else
# ~/.cache/velmo-debian) and copied for every run, so each run starts from an untouched root.
set -euo pipefail

deb=$(realpath "$1")
cache=${VELMO_DEBIAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo-debian}
mirror=${VELMO_DEBIAN_MIRROR:-http://deb.debian.org/debian}

echo "-- lintian"
lintian --fail-on error --display-level '>=warning' "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "-- skipped: installing into a Debian root needs root (chroot)"
  exit 0
fi

mkdir -p "$cache"
if [ ! -x "$cache/root/usr/bin/apt-get" ]; then
  echo "-- debootstrap --variant=minbase bookworm (once; cached in $cache/root)"
  rm -rf "$cache/root.new"
  timeout 900 debootstrap --variant=minbase bookworm "$cache/root.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log"
    exit 1
  }
  mv "$cache/root.new" "$cache/root"
fi

root=$(mktemp -d "$cache/run.XXXXXX")
mounted=()
cleanup() {
  local point
  for point in "${mounted[@]}"; do umount "$point" || return 1; done
  rm -rf "$root"
}
trap cleanup EXIT
cp -a "$cache/root/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# What the root holds, leaving out the package tools' own records and caches.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp \
    -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log \
    -o -path ./etc/ld.so.cache \) -prune -o -print | sort)
}

in_root dpkg --add-architecture i386
in_root apt-get update -q >/dev/null
# The dependencies stay after the purge, so the root is compared with them already in it.
mapfile -t dependencies < <(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|.*//' | tr ',' '\n' |
  awk 'NF { print $1 ":i386" }')
in_root apt-get install -y -q --no-install-recommends "${dependencies[@]}" >"$root/tmp/install.log" 2>&1 || {
  cat "$root/tmp/install.log"
  exit 1
}
snapshot >"$root/tmp/before.txt"
echo "-- apt-get install ./$(basename "$deb")"
in_root sh -c "cd /tmp && apt-get install -y -q --no-install-recommends ./$(basename "$deb")" \
  >>"$root/tmp/install.log" 2>&1 || {
  cat "$root/tmp/install.log"
  exit 1
}

# qvsdiag and the loader find the libraries through /proc/self/exe, and identification reads /proc
# and /sys: a machine has them, so the root gets its own instances (no bind mount of the host's).
for fs in proc sys; do
  if mount -t "${fs/sys/sysfs}" "$fs" "$root/$fs" 2>/dev/null; then mounted+=("$root/$fs"); fi
done
if [ ${#mounted[@]} -eq 2 ]; then
  echo "-- qvsdiag id, qvsdiag --version and the German catalog in the root"
  # Without HOME qvsdiag keeps no state, so what the purge must take is the package's alone.
  in_root qvsdiag id >"$root/tmp/id.txt"
  grep -q '^PHYSICALCPU0: ' "$root/tmp/id.txt" || {
    cat "$root/tmp/id.txt"
    exit 1
  }
  version=$(in_root qvsdiag --version)
  case $version in "qvsdiag $(dpkg-deb -f "$deb" Version)."*) ;; *)
    echo "unexpected version line: $version"
    exit 1
    ;;
  esac
  # The bad command exits 1; its log entry on stderr is what counts.
  in_root env LANGUAGE=de qvsdiag --no-state --verbose send '<bogus/>' 2>"$root/tmp/de.txt" >/dev/null ||
    true
  grep -q '^log: Fehler: ' "$root/tmp/de.txt" || {
    echo "the installed qvsdiag did not find its German catalog"
    exit 1
  }
else
  echo "-- skipped running qvsdiag in the root: this machine does not allow mounting /proc and /sys"
fi
for unit in qvsdiag.service qvsdiag.timer; do
  [ -f "$root/usr/lib/systemd/system/$unit" ] || {
    echo "the package has no $unit"
    exit 1
  }
done
program=$(sed -n "s/^ExecStart=.*'exec \([^ ]*\).*/\1/p" "$root/usr/lib/systemd/system/qvsdiag.service")
[ "$program" = /usr/bin/qvsdiag ] && [ -x "$root$program" ] || {
  echo "qvsdiag.service starts '$program', not the installed /usr/bin/qvsdiag"
  exit 1
}
[ ! -e "$root/etc/systemd/system/timers.target.wants/qvsdiag.timer" ] || {
  echo "the timer is enabled by the installation"
  exit 1
}

echo "-- apt-get purge velmo, after what its service writes"
mkdir -p "$root/var/lib/qvsdiag" "$root/var/lib/prometheus/node-exporter"
for report in state.bin report.json report.junit.xml report.ocp.jsonl; do
  echo run >"$root/var/lib/qvsdiag/$report"
done
echo 'qvsdiag_run_success 1' >"$root/var/lib/prometheus/node-exporter/qvsdiag.prom"
in_root apt-get purge -y -q velmo >"$root/tmp/purge.log" 2>&1 || {
  cat "$root/tmp/purge.log"
  exit 1
}
snapshot >"$root/tmp/after.txt"
if ! diff -u "$root/tmp/before.txt" "$root/tmp/after.txt"; then
  echo "the purge left the root changed (above)"
  exit 1
fi
echo "-- the package installed, ran and purged cleanly"
