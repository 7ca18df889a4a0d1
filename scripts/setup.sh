#!/usr/bin/env bash
# Installs every Debian package the project needs (i386 through multiarch), and fetches the
# hardware lab's guest kernel and busybox into its cache (scripts/lab.sh fetch), and generates the
# de_DE.UTF-8 locale the German tests run in. Safe to run again: it returns at once when everything
# is present.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib gettext clang-format valgrind file binutils
  clang libclang-rt-14-dev
  libc6-dbg:i386
  libpugixml-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  nlohmann-json3-dev jq time util-linux
  qemu-system-x86 python3 xz-utils
  debootstrap lintian dpkg-dev systemd strace prometheus prometheus-node-exporter ansible-core
  ansible-lint openssh-client python3-jsonschema libxml2-utils
  tmux locales
)
lab_fetch() { bash "$(dirname "$0")/lab.sh" fetch; }
german_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  german_locale
  lab_fetch
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
german_locale
lab_fetch
