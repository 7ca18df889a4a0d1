#!/usr/bin/env bash
# The fleet playbook over an inventory of local hosts, each with its own install root and report
# folder: two on a scripted platform where every quick test passes, one on a platform whose
# machine-check test fails and, where ssh exists, one that cannot be reached. Checks the role's
# command lines (tests/deploy/command.yml), the reports fetched for each reachable host and the
# line the playbook ends with for each host.
#
# tests/deploy/playbook.sh BUILD_DIR DEB
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$(realpath "$1")
deb=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$PWD/tests/fixtures/platforms

echo "-- the role's command line for each mode and choice of reports"
ANSIBLE_NOCOLOR=1 timeout 120 ansible-playbook tests/deploy/command.yml >"$work/command.log" 2>&1 || {
  cat "$work/command.log"
  exit 1
}

# Every quick test passes where the platform's speed is this machine's counter rate and its
# machine-check banks are clean.
rate=$("$build/bin/qvsdiag" host-check | sed -n 's/.*TSC \([0-9]*\) MHz.*/\1/p' | head -1)
[ -n "$rate" ] || {
  echo "host-check measured no time-stamp counter rate"
  exit 1
}
sed -e "s/name=\"currentSpeed\" value=\"[0-9]*\"/name=\"currentSpeed\" value=\"$rate\"/" \
  -e 's#^  <affinity#  <msr low="0" high="0"/>\n  <msr address="0x179" low="0x00000006" high="0"/>\n&#' \
  "$fixtures/processor-tests-pass.xml" >"$work/passing.xml"

outputs=(json junit)
# The help is read whole first: grep -q would end the pipe early, and qvsdiag fails a cut-off write.
help=$("$build/bin/qvsdiag" --help)
for option in ocp metrics; do
  if grep -q -- "--$option FILE" <<<"$help"; then
    outputs+=("$option")
  else
    echo "   (this qvsdiag has no --$option: the $option reports are not run or fetched)"
  fi
done

host() { # NAME PLATFORM
  cat <<HOST
    $1:
      qvsdiag_install_root: $work/hosts/$1/root
      qvsdiag_report_dir: $work/hosts/$1/reports
      qvsdiag_environment: {QVS_PLATFORM: "$2"}
HOST
}
{
  echo "all:"
  echo "  vars:"
  echo "    ansible_connection: local"
  echo "    ansible_python_interpreter: $(command -v python3)"
  echo "  hosts:"
  host machine-a "$work/passing.xml"
  host machine-b "$work/passing.xml"
  host machine-c "$fixtures/machine-check.xml"
} >"$work/inventory.yml"
unreachable=false
if command -v ssh >/dev/null; then
  # Nothing listens on port 9 of the loopback address: the connection is refused at once.
  cat >>"$work/inventory.yml" <<HOST
    machine-d:
      ansible_connection: ssh
      ansible_host: 127.0.0.1
      ansible_port: 9
HOST
  unreachable=true
fi

echo "-- ansible-playbook over $(grep -c '^    machine-' "$work/inventory.yml") hosts"
status=0
# The hosts share this machine's processors, which the speed test times: one host at a time.
ANSIBLE_CONFIG=deploy/ansible/ansible.cfg ANSIBLE_FORKS=1 ANSIBLE_NOCOLOR=1 ANSIBLE_SSH_ARGS='-o ConnectTimeout=5' \
  timeout 600 ansible-playbook -i "$work/inventory.yml" deploy/ansible/site.yml \
  -e "qvsdiag_package=$deb qvsdiag_fetch_dir=$work/fetched qvsdiag_timeout=300" \
  -e "{\"qvsdiag_outputs\": $(printf '"%s",' "${outputs[@]}" | sed 's/,$//; s/.*/[&]/')}" \
  >"$work/play.log" 2>&1 || status=$?
# Not every host passed, so the play ends failed after its summary: 2, or 4 with a host
# unreachable; anything else is a fault.
expected_status=2
$unreachable && expected_status=4
[ "$status" -eq "$expected_status" ] || {
  cat "$work/play.log"
  echo "ansible-playbook exited $status, not $expected_status"
  exit 1
}

fail() {
  cat "$work/play.log"
  echo "$1"
  exit 1
}
declare -A files=([json]=report.json [junit]=report.junit.xml [ocp]=report.ocp.jsonl
  [metrics]=qvsdiag.prom)
for name in machine-a machine-b machine-c; do
  for output in "${outputs[@]}"; do
    [ -s "$work/fetched/$name/${files[$output]}" ] || fail "no $output report fetched from $name"
  done
  jq -s -e 'any(.[]; .record == "summary")' "$work/fetched/$name/report.json" >/dev/null ||
    fail "$name: no summary record"
  grep -q '<testsuites' "$work/fetched/$name/report.junit.xml" || fail "$name: no JUnit report"
done
jq -s -e 'any(.[]; .record == "result" and .test == "mcaTest" and .verdict == "failed")' \
  "$work/fetched/machine-c/report.json" >/dev/null ||
  fail "machine-c's report has no failed mcaTest"

summary=$work/fetched/summary.txt
[ -f "$summary" ] || fail "the playbook wrote no summary"
expected=("machine-a: passed" "machine-b: passed")
$unreachable && expected+=("machine-d: unreachable")
for line in "${expected[@]}"; do
  grep -qx "$line" "$summary" || fail "no line '$line' in the summary: $(cat "$summary")"
  grep -q "\"$line\"" "$work/play.log" || fail "the play's output does not end with '$line'"
done
grep -qE '^machine-c: failed: .*PHYSICALCPU0 mcaTest' "$summary" ||
  fail "machine-c's line does not name its failing test: $(cat "$summary")"
echo "-- the playbook fetched three report sets; its lines:"
sed 's/^/   /' "$summary"
