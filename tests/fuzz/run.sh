#!/usr/bin/env bash
# Runs every fuzzing harness for a bounded time, as many at once as there are cores, each from its
# seed corpus (made from tests/fixtures and tests/fuzz/corpus) with the XML dictionary, and prints
# each harness's executions and findings. Exits non-zero when any harness finds something; the
# input that did it is kept in build-fuzz/findings/HARNESS/.
#
#   tests/fuzz/run.sh [SECONDS [JOBS]]     defaults: 60 seconds per harness, one per core
#
# Needs the fuzz build (cmake --preset fuzz && cmake --build build-fuzz --target velmo_fuzzers) and
# the plain build's qvsdiag (cmake --preset default && cmake --build build) for the state-file
# seeds. The corpora grow in build-fuzz/corpus/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
jobs=${2:-$(nproc)}
fuzz=build-fuzz
harnesses=(command state_file platform_file smbios test_parameters test_parameters_doubles)

# Seeds: command texts, run attributes and state files that once were findings from
# tests/fuzz/corpus, platform files and firmware tables from tests/fixtures, state files saved by
# the component after identifying each fixture platform.
make_seeds() {
  local seeds=$fuzz/seeds
  rm -rf "$seeds"
  mkdir -p "$seeds"/{command,state_file,platform_file,smbios,test_parameters}
  cp tests/fuzz/corpus/command/* "$seeds/command/"
  cp tests/fuzz/corpus/parameters/* "$seeds/test_parameters/"
  cp tests/fuzz/corpus/state_file/* "$seeds/state_file/"
  cp tests/fixtures/platforms/*.xml tests/faults/platform.xml "$seeds/platform_file/"
  local capture
  for capture in tests/fixtures/smbios/*/; do
    [ -f "$capture/DMI" ] || continue
    local entry="$capture/smbios_entry_point"
    { printf "\\$(printf '%03o' "$(stat -c %s "$entry")")"; cat "$entry" "$capture/DMI"; } \
      >"$seeds/smbios/$(basename "$capture")"
  done
  local platform
  for platform in tests/fixtures/platforms/*.xml tests/faults/platform.xml; do
    QVS_PLATFORM=$platform build/bin/qvsdiag --state "$seeds/state_file/$(basename "$platform" .xml)" \
      id >/dev/null
  done
  ln -sfn test_parameters "$seeds/test_parameters_doubles"
}

run_one() {
  local harness=$1 corpus=$fuzz/corpus/$1 findings=$fuzz/findings/$1
  mkdir -p "$corpus" "$findings"
  "$fuzz/bin/fuzz_$harness" -max_total_time="$seconds" -timeout=25 -dict=tests/fuzz/xml.dict \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$fuzz/seeds/$harness" \
    >"$fuzz/logs/$harness.log" 2>&1
}

# The state file is saved with fsync: on a memory file system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
make_seeds
mkdir -p "$fuzz/logs"
declare -A status
running=0
for harness in "${harnesses[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$harness" &
  status[$harness]=$!
  running=$((running + 1))
done

failed=0
printf '%-26s %12s %10s  %s\n' harness executions "exec/s" result
for harness in "${harnesses[@]}"; do
  result=clean
  wait "${status[$harness]}" || { result="FINDING (see $fuzz/logs/$harness.log)"; failed=1; }
  log=$fuzz/logs/$harness.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-26s %12s %10s  %s\n' "$harness" "${runs:-?}" "${rate:-?}" "$result"
done
exit "$failed"
