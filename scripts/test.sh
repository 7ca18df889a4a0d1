#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the plain build, the build
# with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites under valgrind's race
# detectors, a shorter soak under valgrind's leak checker, a bounded run of every fuzzing harness
# (QVS_FUZZ_SECONDS each, default 60) and the hardware lab's scenarios in QEMU guests
# (docs/lab.md; one line says so where QEMU cannot run). Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/setup.sh

echo "== bench/run.sh parses (running it is a maintainer's step; the benchmarks build below)"
bash -n bench/run.sh

echo "== source formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== build and test (i386)"
cmake --preset default >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== deploy: the Debian package in a Debian 12 root, the systemd units, the alert rules, the playbook"
# The bootstrapped root is cached (tests/deploy/package.sh); every step has a deadline.
deb=$(bash scripts/package.sh)
timeout 1200 bash tests/deploy/package.sh "$deb"
timeout 300 bash tests/deploy/units.sh build
timeout 120 bash tests/deploy/rules.sh build
timeout 900 bash tests/deploy/playbook.sh build "$deb"
(cd deploy/ansible && timeout 300 ansible-lint -q)

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

echo "== threaded suites under DRD and Helgrind"
# The concurrency suite on libvelmo.so runs its stress test, which takes minutes under these tools:
# it stays with the plain and AddressSanitizer builds, and its doubles variant runs here.
threaded=(velmo_runtime_test velmo_framework_test velmo_boundary_test velmo_lifecycle_e2e_test
  velmo_forwarding_host_e2e_test
  velmo_concurrency_doubles_test)
for tool in drd helgrind; do
  for suite in "${threaded[@]}"; do
    echo "-- $tool: $suite"
    valgrind --tool="$tool" --error-exitcode=1 -q "build/bin/$suite" --gtest_brief=1
  done
  echo "-- $tool: hwmon sensors read from two threads"
  valgrind --tool="$tool" --error-exitcode=1 -q build/bin/qvscommon_platform_test --gtest_brief=1 \
    --gtest_filter='LinuxPlatform.TwoThreadsReadOneSensorsPropertiesTogether'
  # Only the threaded case: the cache test's code phase rewrites code as it runs, which the
  # instrumenting tools do not follow, and the timed tests would take minutes there.
  echo "-- $tool: velmo_processor_tests_test, two cache tests at once"
  valgrind --tool="$tool" --error-exitcode=1 -q build/bin/velmo_processor_tests_test \
    --gtest_brief=1 --gtest_filter='CacheTest.TestsOnTwoProcessorsTakeTurnsInTheCodePhase'
  # The stress and power-state runs with their threads; the stress run on this machine's whole
  # package stays with the plain build: one worker per logical processor would take minutes here.
  echo "-- $tool: velmo_processor_tests_test, stress and power-state runs, the frequency journal"
  valgrind --tool="$tool" --error-exitcode=1 -q build/bin/velmo_processor_tests_test \
    --gtest_brief=1 --gtest_filter='StressRun.*:PowerStateTest.*:RunOnEachCore.*:FrequencyJournal.*'
done
echo "-- drd, helgrind: qvsdiag burn-ins ended by SIGTERM (pinned runs and a stress run)"
timeout 900 bash tests/qvsdiag/signals_under_tools.sh build

echo "== soak under memcheck (no definite leak)"
for suite in velmo_soak_doubles_test velmo_soak_component_test; do
  echo "-- $suite"
  QVS_SOAK_CYCLES=300 QVS_SOAK_MEMORY_CHECKER=1 valgrind --leak-check=full \
    --errors-for-leak-kinds=definite --error-exitcode=1 -q "build/bin/$suite" --gtest_brief=1
done

echo "== fuzzing harnesses, ${QVS_FUZZ_SECONDS:-60} s each"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$jobs" --target velmo_fuzzers
bash tests/fuzz/run.sh "${QVS_FUZZ_SECONDS:-60}" "$jobs"

echo "== hardware lab: the plain build in QEMU guests"
bash scripts/lab.sh
echo "== all tests passed"
