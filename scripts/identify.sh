#!/usr/bin/env bash
# Installs what is missing, builds the component and the command-line host, and identifies this
# machine's processors and the catalogue of tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target qvsdiag
build/bin/qvsdiag id
build/bin/qvsdiag catalog
