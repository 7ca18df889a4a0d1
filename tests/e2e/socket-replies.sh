#!/usr/bin/env bash
# The id reply of every scripted socket platform that bench/socket-platforms.sh writes is the one
# in tests/fixtures/socket-replies.sha256, recorded before identification was made linear in the
# number of sockets. The properties that this machine's CPUID fills are left out of the
# comparison, so it holds on any processor.
set -euo pipefail
export LC_ALL=C
qvsdiag=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/socket-platforms.sh" "$work"
failed=0
while read -r expected platform; do
  case $expected in '#'* | '') continue ;; esac
  reply=$(QVS_PLATFORM="$work/$platform.xml" "$qvsdiag" --xml --no-state id)
  actual=$(sed -E 's#<property name="(family|model|x8632bit|x8664bit|AMDextendedBrandID|virtualProcs)" [^>]*/>##g' <<<"$reply" | sha256sum | cut -c1-64)
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $platform: reply differs from the recorded one (sha256 $actual)" >&2
    failed=1
  fi
done <"$root/tests/fixtures/socket-replies.sha256"
[ "$failed" -eq 0 ] && echo "every socket platform's reply is the recorded one"
exit "$failed"
