#!/usr/bin/env bash
# Builds the Debian package build/velmo_<version>_i386.deb with CPack from the default build and
# prints its path (docs/fleet.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
(cd build && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb=build/velmo_${version}_i386.deb
[ -f "$deb" ] || {
  echo "package.sh: CPack did not write $deb" >&2
  exit 1
}
echo "$deb"
