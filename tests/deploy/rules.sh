#!/usr/bin/env bash
# The alert rules of docs/fleet.md: the same text as deploy/prometheus/qvsdiag-alerts.yml, valid
# for promtool, firing as tests/deploy/qvsdiag-alerts.test.yml expects, and, where qvsdiag writes
# metrics, naming metrics that qvsdiag writes.
#
# tests/deploy/rules.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "$1")
rules=deploy/prometheus/qvsdiag-alerts.yml

echo "-- promtool check rules and test rules"
awk '/^```yaml alert rules/ { inside = 1; next } inside && /^```/ { exit } inside' docs/fleet.md |
  diff -u "$rules" - || {
  echo "docs/fleet.md's alert rules differ from $rules"
  exit 1
}
promtool check rules "$rules"
promtool test rules tests/deploy/qvsdiag-alerts.test.yml

# The help is read whole first: grep -q would end the pipe early, and qvsdiag fails a cut-off write.
if ! grep -q -- '--metrics FILE' <<<"$("$build/bin/qvsdiag" --help)"; then
  echo "   (this qvsdiag has no --metrics: the rules' metric names are not checked against its output)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QVS_PLATFORM=tests/fixtures/platforms/machine-check.xml "$build/bin/qvsdiag" --no-state \
  --metrics "$work/qvsdiag.prom" run-all --quick >/dev/null || true
for metric in $(grep -oE 'qvsdiag_[a-z_]+' "$rules" | sort -u); do
  grep -q "^$metric[{ ]" "$work/qvsdiag.prom" || {
    echo "the rules name $metric, which qvsdiag's metrics do not hold"
    exit 1
  }
done
grep -q '^qvsdiag_test_result{.*result="failed".*} 1' "$work/qvsdiag.prom" || {
  echo "a failed test gives no qvsdiag_test_result{result=\"failed\"} 1, on which the alert fires"
  exit 1
}
