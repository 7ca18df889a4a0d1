#!/usr/bin/env bash
# The hardware lab: the built binaries run in QEMU guests (software emulation) that give the Linux
# back end real kernel interfaces: firmware SMBIOS tables, MSRs with machine-check banks, I/O
# ports, the CMOS clock, PCI configuration space and a chosen processor model with several sockets.
# The scenarios in tests/lab/scenarios/ say what each guest runs and what its results must show;
# tests/lab/lab.py boots the guests and checks them. A guest that does not finish in time fails.
#
#   lab.sh [SCENARIO ...]   fetch what is missing, build the initramfs, run the scenarios (all)
#   lab.sh fetch            only fill the package cache (scripts/setup.sh calls this)
#
# Kernel and busybox come from Debian's packages, downloaded with apt-get into the cache folder
# ($VELMO_LAB_CACHE, else $XDG_CACHE_HOME/velmo-lab, else ~/.cache/velmo-lab). The binaries come
# from the build folder ($VELMO_LAB_BUILD, else build). Where QEMU cannot run, the lab says so in
# one line and exits 0. VELMO_LAB_KEEP=1 keeps each guest's files (console log, initramfs, SMBIOS
# structures) in the work folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${VELMO_LAB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo-lab}
build=${VELMO_LAB_BUILD:-build}
qemu="qemu-system-x86_64"

# The files the guests need, all in the cache folder once fetched: the 64-bit kernel with its
# modules and busybox for the guests of today's processors, and in i386/ the 32-bit 686 kernel with
# its own modules and an i386 busybox for old processors without long mode.
flavour_ready() {
  [ -s "$1/kernel" ] && [ -s "$1/msr.ko" ] && [ -s "$1/cpuid.ko" ] && [ -x "$1/busybox" ]
}
have_images() { flavour_ready "$cache" && flavour_ready "$cache/i386"; }

# The uncompressed kernel boots through QEMU's PVH entry, about 4 s faster than the bzImage; when
# it cannot be extracted the bzImage is used as it is.
extract_kernel() {
  local vmlinuz=$1 out=$2 offset
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1 || true)
  # xz stops reading at the end of its stream, so tail may end on a broken pipe.
  if [ -n "$offset" ] &&
    (set +o pipefail; tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc --single-stream >"$out") 2>/dev/null &&
    [ "$(head -c4 "$out" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    return 0
  fi
  cp "$vmlinuz" "$out"
}

# fetch_flavour FOLDER METAPACKAGE ARCH BOOT: the kernel the metapackage depends on, its msr.ko
# and cpuid.ko, and busybox-static, all of architecture ARCH, into FOLDER. BOOT is "extract" for
# the uncompressed kernel or "bzimage" for the package's kernel as it is (the 686 kernel has no
# PVH entry).
fetch_flavour() {
  local folder=$1 metapackage=$2 arch=$3 boot=$4 kernel_package staging
  flavour_ready "$folder" && return 0
  kernel_package=$(apt-cache depends "$metapackage:$arch" 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:.*/, "", $2); print $2; exit }')
  if [ -z "$kernel_package" ]; then
    echo "lab: $metapackage:$arch is not in the package lists (run apt-get update)" >&2
    return 1
  fi
  mkdir -p "$folder"
  rm -rf "$folder"/fetch.*
  staging=$(mktemp -d "$folder/fetch.XXXXXX")
  (cd "$staging" && apt-get download -q "$kernel_package:$arch" "busybox-static:$arch")
  local kdeb bdeb
  kdeb=$(ls "$staging"/linux-image-*.deb)
  bdeb=$(ls "$staging"/busybox-static_*.deb)
  mkdir "$staging/k" "$staging/b"
  # Only the kernel and the two modules: the whole package is several hundred megabytes unpacked.
  dpkg-deb --fsys-tarfile "$kdeb" |
    tar -x -C "$staging/k" --wildcards './boot/vmlinuz-*' '*/arch/x86/kernel/msr.ko' '*/arch/x86/kernel/cpuid.ko'
  dpkg-deb -x "$bdeb" "$staging/b"
  if [ "$boot" = extract ]; then
    extract_kernel "$(ls "$staging"/k/boot/vmlinuz-*)" "$staging/kernel"
  else
    cp "$(ls "$staging"/k/boot/vmlinuz-*)" "$staging/kernel"
  fi
  find "$staging/k" -name msr.ko -exec cp {} "$staging/msr.ko" \;
  find "$staging/k" -name cpuid.ko -exec cp {} "$staging/cpuid.ko" \;
  cp "$staging/b/bin/busybox" "$staging/busybox"
  for f in kernel msr.ko cpuid.ko busybox; do mv "$staging/$f" "$folder/$f"; done
  echo "$kernel_package" >"$folder/kernel.package"
  rm -rf "$staging"
  echo "lab: fetched $kernel_package and busybox-static:$arch into $folder"
}

fetch() {
  fetch_flavour "$cache" linux-image-amd64 amd64 extract &&
    fetch_flavour "$cache/i386" linux-image-686 i386 bzimage
}

# The initramfs every guest of a kernel flavour starts from: that flavour's busybox and two
# modules, the init, the built i386 binaries with their message catalogs, and the loader and
# libraries they need (as ldd lists them).
build_initramfs() {
  local out=$1 root=$2 flavour=$3
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,lab,lib/modules,opt/velmo/bin}
  cp "$flavour/busybox" "$root/bin/busybox"
  cp tests/lab/init "$root/init"
  chmod 755 "$root/init"
  cp "$flavour/msr.ko" "$flavour/cpuid.ko" "$root/lib/modules/"
  local binaries=("$build/bin/qvsdiag" "$build/bin/libvelmo.so" "$build/bin/libqvscommon.so")
  cp "${binaries[@]}" "$root/opt/velmo/bin/"
  [ -d "$build/locale" ] && cp -r "$build/locale" "$root/opt/velmo/locale"
  local lib
  for lib in $(ldd "${binaries[@]}" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | sort -u); do
    case $lib in "$PWD"/* | "$build"/*) continue ;; esac
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
  (cd "$root" && find . | "$cache/busybox" cpio -o -H newc 2>/dev/null) >"$out"
}

# Why QEMU cannot run here, or nothing.
qemu_unavailable() {
  command -v "$qemu" >/dev/null || { echo "$qemu is not installed"; return; }
  "$qemu" -accel help 2>/dev/null | grep -x tcg >/dev/null || { echo "$qemu has no software emulation"; return; }
  echo quit | timeout 20 "$qemu" -accel tcg -M none -display none -nodefaults -monitor stdio \
    >/dev/null 2>&1 || { echo "$qemu does not start here"; return; }
  [ -x "$build/bin/qvsdiag" ] || { echo "$build/bin/qvsdiag is not built"; return; }
  fetch >/dev/null 2>&1 || { echo "the guest kernel and busybox could not be fetched"; return; }
}

if [ "${1:-}" = fetch ]; then
  fetch
  exit
fi

reason=$(qemu_unavailable)
if [ -n "$reason" ]; then
  echo "lab: skipped: $reason"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-lab.XXXXXX")
if [ "${VELMO_LAB_KEEP:-}" = 1 ]; then
  echo "lab: guest files kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
build_initramfs "$work/base.cpio" "$work/root" "$cache"
build_initramfs "$work/base-i386.cpio" "$work/root-i386" "$cache/i386"
python3 tests/lab/lab.py --kernel "$cache/kernel" --initramfs "$work/base.cpio" \
  --kernel-i386 "$cache/i386/kernel" --initramfs-i386 "$work/base-i386.cpio" \
  --qvsdiag "$build/bin/qvsdiag" --work "$work" "$@"
