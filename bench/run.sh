#!/usr/bin/env bash
# Builds the benchmarks, runs every performance figure several times in one go and prints one
# table: figure, median, spread, reference, ratio to the reference, goal. Each ratio comes from the
# same run as its figure (Google Benchmark interleaves the repetitions of a program's benchmarks
# at random, and the whole-process runs alternate with their reference), so a busy machine slows
# both sides alike. The spread is half the range of the runs, as a share of the median.
#
#   bash bench/run.sh            # 5 runs of everything
#   BENCH_RUNS=9 bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
bin=build/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bash scripts/setup.sh
cmake --preset default >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake --build build -j"$jobs" >/dev/null

benchmark() { # program, filter: JSON results in $out/program.json
  echo "-- $1 ($runs runs)" >&2
  "$bin/$1" --benchmark_filter="$2" --benchmark_repetitions="$runs" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json \
    --benchmark_out="$out/$1.json" --benchmark_out_format=json >/dev/null 2>"$out/$1.err" || {
    cat "$out/$1.err" >&2
    return 1
  }
}

# "median spread%" of one field over the runs of one benchmark; time (wall) and cpu (the calling
# thread's processor time, which leaves out other users of a shared machine) are in seconds.
stat() { # program, benchmark run name, field (time, cpu or a counter)
  jq -r --arg name "$2" --arg field "$3" '
    [.benchmarks[] | select(.run_type == "iteration" and .run_name == $name)
      | if $field == "time" or $field == "cpu"
        then (if $field == "time" then .real_time else .cpu_time end)
          * ({"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[.time_unit])
        else .[$field] end]
    | sort
    | if length == 0 then "nan nan" else
        (if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2
         end) as $m
        | "\($m) \(if $m == 0 then 0 else (.[-1] - .[0]) / 2 / $m * 100 end)"
      end' "$out/$1.json"
}

rows=()
row() { rows+=("$(printf '%s\x1f' "$@")"); }

seconds() { # a duration in seconds, in a readable unit
  awk -v s="$1" 'BEGIN {
    if (s != s + 0) print "n/a"; else if (s >= 1) printf "%.2f s", s;
    else if (s >= 1e-3) printf "%.2f ms", s * 1e3; else printf "%.1f us", s * 1e6 }'
}
number() { awk -v x="$1" -v f="$2" 'BEGIN { if (x != x + 0) print "n/a"; else printf f, x }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "n/a"; else printf "%.3f", a / b }'; }
spread() { number "$1" "±%.1f%%"; }

# Stress workloads per worker against plain loops, and the scaling to every logical processor.
benchmark velmo_stress_bench '.'
for workload in Integer RealNum; do
  read -r stress stressSpread < <(stat velmo_stress_bench "${workload}Stress" cpu)
  read -r plain _ < <(stat velmo_stress_bench "${workload}PlainLoop" cpu)
  row "$workload stress, one repetition per worker" "$(seconds "$stress")" "$(spread "$stressSpread")" \
    "plain loop $(seconds "$plain")" "$(ratio "$plain" "$stress")" "≥ 0.97 (plain / stress)"
done
all=$(nproc)
scaling=RepetitionPerWorker/real_time
read -r one _ < <(stat velmo_stress_bench "$scaling/threads:1" items_per_second)
for workers in $(printf '%s\n' 2 4 8 "$all" | awk -v n="$all" '$1 <= n' | sort -nu); do
  read -r many manySpread < <(stat velmo_stress_bench "$scaling/threads:$workers" items_per_second)
  row "Stress repetitions/s on $workers workers" "$(number "$many" '%.1f /s')" \
    "$(spread "$manySpread")" "$workers × one worker's $(number "$one" '%.1f /s')" \
    "$(ratio "$many" "$(awk -v a="$one" -v n="$workers" 'BEGIN { print a * n }')")" \
    "≥ 0.95 (of N × one)"
done
read -r alone _ < <(stat velmo_stress_bench "$scaling/threads:1" perCpuSecond)
read -r together togetherSpread < <(stat velmo_stress_bench "$scaling/threads:$all" perCpuSecond)
row "Stress repetitions per processor-second, each of $all workers" \
  "$(number "$together" '%.1f /s')" "$(spread "$togetherSpread")" \
  "one worker alone $(number "$alone" '%.1f /s')" "$(ratio "$together" "$alone")" \
  "≥ 0.95 (workers apart from other load)"
monitor=StressRunMonitor/repetitions:100/iterations:1/real_time
read -r share shareSpread < <(stat velmo_stress_bench "$monitor" monitorCpuPercent)
row "Stress run monitoring thread, CPU of one core" "$(number "$share" '%.2f %%')" \
  "$(spread "$shareSpread")" "100 repetitions on $all workers" "" "< 1 %"
read -r updates updatesSpread < <(stat velmo_stress_bench "$monitor" updateEvents)
row "Stress run update events" "$(number "$updates" '%.0f')" "$(spread "$updatesSpread")" \
  "100 repetitions on $all workers" "" "≤ 101"

# The speed test against a ten-second measurement of the counter rate on the raw monotonic clock.
benchmark velmo_processor_bench 'SpeedTestPass'
speed=SpeedTestPass/iterations:1/real_time
read -r mhz mhzSpread < <(stat velmo_processor_bench "$speed" measuredMHz)
read -r reference _ < <(stat velmo_processor_bench "$speed" referenceMHz)
row "Speed test, measured counter rate" "$(number "$mhz" '%.2f MHz')" "$(spread "$mhzSpread")" \
  "raw clock, 10 s: $(number "$reference" '%.2f MHz')" "$(ratio "$mhz" "$reference")" \
  "1 ± 0.001"

# The instruction and register test: one full run, and its model, routines and comparisons summed
# over the instruction groups, from the bench program that has it.
sum() { # program, run-name prefix: the sum over those benchmarks of their median wall time
  jq -r --arg prefix "$2" '
    [.benchmarks[] | select(.run_type == "iteration" and (.run_name | startswith($prefix)))
      | {name: .run_name, t: (.real_time * ({"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[.time_unit]))}]
    | group_by(.name)
    | map([.[].t] | sort | if length % 2 == 1 then .[length / 2 | floor]
                          else (.[length / 2 - 1] + .[length / 2]) / 2 end)
    | add // "nan"' "$out/$1.json"
}
program=""
for candidate in "$bin"/*bench; do
  if "$candidate" --benchmark_list_tests 2>/dev/null | grep -q '^FullMmxRegisterTestRun$'; then
    program=$(basename "$candidate")
  fi
done
if [ -z "$program" ]; then
  row "mmxRegisterTest, one full run" "not built yet" "" "" "" "< 50 ms; ≤ 6 × routines"
else
  benchmark "$program" '^(Model|Routines|Comparison|GeneralRegisterChecks|FullMmxRegisterTestRun)'
  read -r full fullSpread < <(stat "$program" FullMmxRegisterTestRun time)
  routines=$(sum "$program" "Routines/")
  row "mmxRegisterTest, one full run" "$(seconds "$full")" "$(spread "$fullSpread")" \
    "its routines $(seconds "$routines")" "$(ratio "$full" "$routines")" "< 50 ms; ≤ 6 × routines"
  for part in Model Routines Comparison; do
    took=$(sum "$program" "$part/")
    row "  of which $(tr '[:upper:]' '[:lower:]' <<<"$part"), all groups" "$(seconds "$took")" "" \
      "share of the run" "$(ratio "$took" "$full")" ""
  done
  read -r checks _ < <(stat "$program" GeneralRegisterChecks time)
  row "  of which general register checks" "$(seconds "$checks")" "" "share of the run" \
    "$(ratio "$checks" "$full")" ""
fi

# Commands through the exported functions against the bare parse and serialise of their replies,
# and our XML layer against pugixml.
benchmark velmo_boundary_bench '.'
for command in getDiagVersion id catalog runTestPassing; do
  read -r trip tripSpread < <(stat velmo_boundary_bench "RoundTrip/$command" cpu)
  read -r bare bareSpread < <(stat velmo_boundary_bench "ParseAndSerialise/$command" cpu)
  read -r pugi _ < <(stat velmo_boundary_bench "PugixmlParseAndPrint/$command" cpu)
  row "Round trip $command" "$(seconds "$trip")" "$(spread "$tripSpread")" \
    "parse+serialise $(seconds "$bare")" "$(ratio "$trip" "$bare")" ""
  row "XML layer, $command reply" "$(seconds "$bare")" "$(spread "$bareSpread")" \
    "pugixml $(seconds "$pugi")" "$(ratio "$bare" "$pugi")" ""
done

# The state file of a component with 32 processor devices and all their tests.
# A write replaces the file (flushed to the disk); an unchanged save compares and leaves it alone.
benchmark velmo_bench 'StateFile'
for direction in Write UnchangedSave Read; do
  read -r took tookSpread < <(stat velmo_bench "StateFile$direction" time)
  read -r cpu _ < <(stat velmo_bench "StateFile$direction" cpu)
  read -r bytes _ < <(stat velmo_bench "StateFile$direction" fileBytes)
  label=$(sed -E 's/([a-z])([A-Z])/\1 \2/g' <<<"$direction" | tr '[:upper:]' '[:lower:]')
  row "State file $label, 32 devices" "$(seconds "$took")" "$(spread "$tookSpread")" \
    "$(number "$bytes" '%.0f bytes'), processor $(seconds "$cpu")" "" ""
done

# Whole processes: qvsdiag against lscpu, alternating, with a state folder of their own.
export XDG_STATE_HOME="$out/state"
process() { # label, command...: "wall-seconds peak-kB" per run into $out/<label>
  local label=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$out/time" "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  printf '%s %s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$out/time")" >>"$out/$label"
}
median() { # column of $out/<label>: "median spread%"
  sort -g -k"$2" "$out/$1" | awk -v c="$2" '{ v[NR] = $c } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, (m ? (v[NR] - v[1]) / 2 / m * 100 : 0) }'
}
# On this machine and on the scripted two-socket platform; lscpu always describes this machine.
# Each platform keeps a state file of its own, as each machine does: a state that changes from
# one run to the next is flushed to the disk at every save, one that stays the same is not.
two=tests/fixtures/platforms/two-sockets.xml
echo "-- qvsdiag and lscpu ($runs runs)" >&2
for ((i = 0; i < runs; ++i)); do
  process qvsdiag-id "$bin/qvsdiag" id
  process lscpu lscpu
  process qvsdiag-json-id "$bin/qvsdiag" --json id
  process lscpu-json lscpu --json
  process qvsdiag-two-socket-id "$bin/qvsdiag" --platform "$two" --state "$out/two.bin" id
  process qvsdiag-two-socket-json-id "$bin/qvsdiag" --platform "$two" --state "$out/two.bin" \
    --json id
  process qvsdiag-catalog "$bin/qvsdiag" catalog
done
for pair in "id lscpu ≤ 0.9" "json-id lscpu-json ≤ 1.0" "two-socket-id lscpu ≤ 0.9" \
  "two-socket-json-id lscpu-json ≤ 1.0" "catalog lscpu-json"; do
  read -r command reference goal <<<"$pair"
  read -r wall wallSpread < <(median "qvsdiag-$command" 1)
  read -r refWall _ < <(median "$reference" 1)
  read -r peak peakSpread < <(median "qvsdiag-$command" 2)
  read -r refPeak _ < <(median "$reference" 2)
  shown=${reference/-json/ --json}
  label=$(sed -e 's/json-id/--json id/; s/two-socket-\(.*\)/\1 (two-socket platform)/' <<<"$command")
  row "qvsdiag $label, wall time" "$(seconds "$wall")" "$(spread "$wallSpread")" \
    "$shown $(seconds "$refWall")" "$(ratio "$wall" "$refWall")" "$goal"
  row "qvsdiag $label, peak resident memory" "$(number "$peak" '%.0f kB')" \
    "$(spread "$peakSpread")" "$shown $(number "$refPeak" '%.0f kB')" "$(ratio "$peak" "$refPeak")" ""
done

# Identification of scripted platforms of 1 to 64 sockets (bench/socket-platforms.sh): the whole
# process per platform, and what each added socket costs from 1 to 16 and from 32 to 64.
bash bench/socket-platforms.sh "$out/sockets"
echo "-- id on 1 to 64 sockets ($runs runs)" >&2
for ((i = 0; i < runs; ++i)); do
  for cores in 1 8; do
    for sockets in 1 4 16 32 64; do
      process "sockets-$sockets-cores-$cores" "$bin/qvsdiag" --no-state --xml \
        --platform "$out/sockets/sockets-$sockets-cores-$cores.xml" id
    done
  done
done
perSocket() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { print (b - a) / n }'; }
for cores in 1 8; do
  declare -A took=()
  for sockets in 1 4 16 32 64; do
    read -r took[$sockets] tookSpread < <(median "sockets-$sockets-cores-$cores" 1)
    row "id on $sockets sockets of $cores cores, wall time" "$(seconds "${took[$sockets]}")" \
      "$(spread "$tookSpread")" "" "" ""
  done
  early=$(perSocket "${took[1]}" "${took[16]}" 15)
  late=$(perSocket "${took[32]}" "${took[64]}" 32)
  row "id, each socket of $cores cores from 32 to 64" "$(seconds "$late")" "" \
    "each from 1 to 16 $(seconds "$early")" "$(ratio "$late" "$early")" "≤ 1.25"
done

echo
echo "$(lscpu | awk -F': *' '/^Model name/ { print $2 }'), $(nproc) logical processors, $runs runs"
echo
printf '| %s | %s | %s | %s | %s | %s |\n' figure median spread reference ratio goal
printf '|---|---|---|---|---|---|\n'
for r in "${rows[@]}"; do
  IFS=$'\x1f' read -r -a cells <<<"$r"
  printf '| %s | %s | %s | %s | %s | %s |\n' "${cells[0]}" "${cells[1]}" "${cells[2]:-}" \
    "${cells[3]:-}" "${cells[4]:-}" "${cells[5]:-}"
done
