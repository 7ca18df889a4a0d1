#!/usr/bin/env bash
# Installs every Debian package the project needs (i386 through multiarch). Safe to run again: it
# returns at once when everything is present.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib gettext clang-format valgrind file binutils
  libc6-dbg:i386
  libpugixml-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
