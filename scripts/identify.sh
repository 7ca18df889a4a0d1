#!/usr/bin/env bash
# Installs what is missing, builds the component and the command-line host, and identifies this
# machine's processors and the catalogue of tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# The build says nothing unless it fails; then its whole output is shown.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset default && cmake --build build -j"$(nproc)" --target qvsdiag; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
build/bin/qvsdiag id
build/bin/qvsdiag catalog
