#!/usr/bin/env bash
# The README's run of the instruction and register test through qvsdiag on this machine: the
# identification saves the device tree, the run restores it from the state file and must pass.
set -euo pipefail
qvsdiag=$1
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export XDG_STATE_HOME=$state
"$qvsdiag" id >/dev/null
"$qvsdiag" run PHYSICALCPU0 mmxRegisterTest
