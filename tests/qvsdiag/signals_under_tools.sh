#!/usr/bin/env bash
# A burn-in that SIGTERM ends, under valgrind's race detectors: the signal handler, the watcher
# thread that sends the cancel while the run blocks the main thread, the component's cancel of a
# pinned test and of the stress test's workers, and the summary written afterwards. Each run must
# be free of reported races, end with exit status 1 and still write an interrupted summary.
# Usage: signals_under_tools.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: signals_under_tools.sh BUILD_DIR}
qvsdiag="$build/bin/qvsdiag"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QVS_PLATFORM=tests/fixtures/platforms/one-failing-processor.xml

# Waits up to 60 s for a line of FILE holding TEXT.
wait_for() {
  local file=$1 text=$2
  for _ in $(seq 600); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no '$text' in $file within 60 s" >&2
  return 1
}

# interrupt TOOL STREAM AFTER_TEXT DELAY_SECONDS QVSDIAG_ARGUMENTS...: the signal comes
# DELAY_SECONDS after AFTER_TEXT appears on STREAM (out or err).
interrupt() {
  local tool=$1 stream=$2 after=$3 delay=$4
  shift 4
  local out="$work/out" err="$work/err"
  : >"$out"
  : >"$err"
  # 3 marks a race report; qvsdiag's own status stays 1 otherwise. The tools run one thread at a
  # time, many times slower: a stress repetition that a worker finishes before it sees the stop
  # takes seconds there, hence the longer bound for the cancel. Without the fair scheduler the
  # four busy workers can keep the watcher thread, woken by the signal, from running for minutes.
  timeout 300 valgrind --tool="$tool" --fair-sched=yes --error-exitcode=3 -q \
    --suppressions=tests/qvsdiag/unwinder.supp "$qvsdiag" --state "$work/state" \
    --cancel-timeout 120 "$@" >"$out" 2>"$err" &
  local pid=$!
  wait_for "$work/$stream" "$after"
  sleep "$delay"
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  if [[ $status -ne 1 ]] || ! tail -n 1 "$out" | grep -q '"record":"summary".*"interrupted":true'; then
    echo "FAILED: $tool, SIGTERM ${delay} s after '$after' in: qvsdiag $*; exit status $status" >&2
    cat "$err" >&2
    tail -n 3 "$out" >&2
    return 1
  fi
  echo "ok: $tool, SIGTERM ${delay} s after '$after': qvsdiag $*"
}

"$qvsdiag" --state "$work/state" id >/dev/null
for tool in drd helgrind; do
  # A random moment of a burn-in of pinned runs: inside a run, or between runs or passes.
  delay=$(printf '0.%03d' $((RANDOM % 1000)))
  interrupt "$tool" out '"record":"result"' "$delay" --each-cpu --repeat 1000 --json run PHYSICALCPU1 \
    mmxRegisterTest retries=0
  # Inside a stress run (the progress line of pass 1 comes before it): its four workers are
  # stopped and cancelled.
  interrupt "$tool" err 'pass 1 of' 2 --repeat 1000 --json run PHYSICALCPU1 stressTest \
    repetitions=32767
done
