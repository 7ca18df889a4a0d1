#!/usr/bin/env bash
# The systemd units as `cmake --install` lays them out: systemd-analyze verifies both, rates the
# service's sandbox, and the service's own command line, run on this machine under strace, writes
# every report and makes no system call that the unit's filter refuses.
#
# tests/deploy/units.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system
service=$units/qvsdiag.service

echo "-- systemd-analyze verify qvsdiag.service qvsdiag.timer"
if command -v man >/dev/null; then
  MANPATH=$prefix/share/man systemd-analyze verify "$service" "$units/qvsdiag.timer"
else
  echo "   (no man here: the units' manual page references are not checked)"
  systemd-analyze verify --man=no "$service" "$units/qvsdiag.timer"
fi
grep -qx 'WantedBy=timers.target' "$units/qvsdiag.timer"
! grep -q '^\[Install\]' "$service" || {
  echo "qvsdiag.service can be enabled on its own; only the timer should start it"
  exit 1
}

# Enabling the timer, as docs/fleet.md says, hooks it into timers.target; nothing is enabled before.
wants=$prefix/etc/systemd/system/timers.target.wants/qvsdiag.timer
[ ! -e "$wants" ] || {
  echo "the timer is enabled by the installation"
  exit 1
}
systemctl --root="$prefix" --quiet enable qvsdiag.timer
[ -L "$wants" ] || {
  echo "systemctl enable qvsdiag.timer did not hook the timer into timers.target"
  exit 1
}

# Exposure is rated 0 (locked down) to 100; a unit above 25 has lost part of its sandbox.
echo "-- systemd-analyze security: exposure at most 25 of 100"
systemd-analyze security --offline=true --threshold=25 "$service" >"$work/security.txt" 2>&1 || {
  grep -E 'Overall|✗' "$work/security.txt"
  exit 1
}

# The command line as systemd runs it (a shell that redirects the JSON lines), with /var/lib's
# folders moved into the work folder.
command=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$service" | sed 's/^ExecStart=//; s/\\$//' | tr '\n' ' ')
command=${command//\/var\/lib\/prometheus\/node-exporter/$work/textfile}
command=${command//\/var\/lib\/qvsdiag/$work/state}
[[ $command =~ ^/bin/sh\ -c\ \'exec\ (.*)\ \>([^ ]+)\'\ *$ ]] || {
  echo "qvsdiag.service's ExecStart is not the expected shell redirection: $command"
  exit 1
}
read -r -a words <<<"${BASH_REMATCH[1]}"
report=${BASH_REMATCH[2]}
mkdir -p "$work/state" "$work/textfile"
expected=("$work/state/state.bin" "$report" "$work/state/report.junit.xml")
help=$("${words[0]}" --help)
kept=()
for ((i = 0; i < ${#words[@]}; i++)); do
  case ${words[i]} in
  --ocp | --metrics)
    if grep -q -- "${words[i]} FILE" <<<"$help"; then
      kept+=("${words[i]}" "${words[i + 1]}")
      expected+=("${words[i + 1]}")
    else
      echo "   (this qvsdiag has no ${words[i]}: the service's ${words[i]} output is not checked)"
    fi
    ((i += 1))
    ;;
  *) kept+=("${words[i]}") ;;
  esac
done

tracer=(strace -f -qq -o "$work/strace.txt")
if strace -qq -o /dev/null true 2>/dev/null; then
  echo "-- the service's command on this machine, under strace"
else
  echo "-- the service's command on this machine (strace cannot trace here: its system calls are not checked)"
  tracer=()
fi
status=0
"${tracer[@]}" /bin/sh -c 'exec "$@" >"$0"' "$report" "${kept[@]}" || status=$?
# A test that fails here is this machine's result; anything else is a broken command line.
[ "$status" -le 1 ] || {
  echo "the service's command exited $status"
  exit 1
}
for file in "${expected[@]}"; do
  [ -s "$file" ] || {
    echo "the service's command wrote no $file"
    exit 1
  }
done
grep -q '"record":"summary"' "$report"

if [ ${#tracer[@]} -eq 0 ]; then
  echo "-- the units verify and the service's command wrote its reports"
  exit 0
fi

# The unit's filter: the union of its allow lists, less its deny lists, groups expanded.
expand() {
  local name
  systemd-analyze syscall-filter "$1" | awk 'NR > 1 && !/^ *#/ && NF { print $1 }' |
    while read -r name; do
      case $name in @*) expand "$name" ;; *) echo "$name" ;; esac
    done
}
members() {
  local item
  for item in "$@"; do case $item in @*) expand "$item" ;; *) echo "$item" ;; esac; done
}
mapfile -t allow < <(sed -n 's/^SystemCallFilter=\([^~]\)/\1/p' "$service" | tr ' ' '\n')
mapfile -t deny < <(sed -n 's/^SystemCallFilter=~//p' "$service" | tr ' ' '\n')
members "${allow[@]}" | sort -u >"$work/allow.txt"
members "${deny[@]}" | sort -u | comm -23 "$work/allow.txt" - >"$work/filter.txt"
# strace names the call before its arguments; the program under test starts at its execve.
sed -E 's/^[0-9]+ +//' "$work/strace.txt" | grep -oE '^[a-z_0-9]+\(' | tr -d '(' | sort -u \
  >"$work/used.txt"
refused=$(comm -23 "$work/used.txt" "$work/filter.txt")
[ -z "$refused" ] || {
  echo "qvsdiag makes system calls that qvsdiag.service refuses:" $refused
  exit 1
}
echo "-- the units verify; the service's run used $(wc -l <"$work/used.txt") system calls, all allowed"
