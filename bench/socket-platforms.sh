#!/usr/bin/env bash
# Writes scripted platforms of 1, 4, 16, 32 and 64 populated sockets, each with single-core and with
# 8-core packages, into FOLDER as sockets-N-cores-C.xml: one processor structure per socket with
# its own L1, L2 and L3 cache structures, and one processor patch structure, so identification
# walks every kind of structure it reads. The affinity mask covers the logical processors, at most
# the 32 that the mask can hold.
#
#   bash bench/socket-platforms.sh FOLDER
set -euo pipefail
folder=${1:?usage: socket-platforms.sh FOLDER}
mkdir -p "$folder"

platform() { # sockets, cores per package
  local sockets=$1 cores=$2 s logical mask
  logical=$((sockets * cores))
  if [ "$logical" -ge 32 ]; then mask=0xFFFFFFFF; else mask=$(printf '0x%X' $(((1 << logical) - 1))); fi
  echo '<?xml version="1.0"?>'
  echo '<platform>'
  echo '  <smbios source="firmware" version="3.0">'
  for ((s = 0; s < sockets; ++s)); do
    cat <<STRUCTURE
    <structure type="4" handle="$(printf '0x%04X' $((0x400 + s)))">
      <property name="socket" value="CPU$((s + 1))"/>
      <property name="family" value="Xeon"/>
      <property name="manufacturer" value="Intel(R) Corporation"/>
      <property name="cpuidStdLv1eax" value="000306E4"/>
      <property name="cpuidStdLv1edx" value="BFEBFBFF"/>
      <property name="processorVersion" value="Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz"/>
      <property name="externalClock" value="100"/>
      <property name="currentSpeed" value="2400"/>
      <property name="socketPopulated" value="true"/>
      <property name="l1cache" value="$(printf '0x%04X' $((0x7000 + 3 * s)))"/>
      <property name="l2cache" value="$(printf '0x%04X' $((0x7001 + 3 * s)))"/>
      <property name="l3cache" value="$(printf '0x%04X' $((0x7002 + 3 * s)))"/>
      <property name="cpuCoreCount" value="$cores"/>
      <property name="cpuCoreEnabled" value="$cores"/>
      <property name="cpuThreadCount" value="$cores"/>
    </structure>
STRUCTURE
  done
  for ((s = 0; s < sockets; ++s)); do
    local level size
    for level in 1 2 3; do
      size=$((level == 1 ? 64 : level == 2 ? 256 * cores : 2048 * cores))
      cat <<STRUCTURE
    <structure type="7" handle="$(printf '0x%04X' $((0x7000 + 3 * s + level - 1)))">
      <property name="socketDesignation" value="CPU$((s + 1)) L$level"/>
      <property name="cacheLevel" value="$level"/>
      <property name="installedCacheSize" value="$size KB"/>
      <property name="maximumCacheSize" value="$size KB"/>
    </structure>
STRUCTURE
    done
  done
  cat <<STRUCTURE
    <structure type="199" handle="0xC700">
      <property name="NumberOfPatches" value="2"/>
      <property name="PatchCPUID" value="000306E4"/>
      <property name="PatchCPUID" value="000306F2"/>
    </structure>
  </smbios>
  <affinity mask="$mask"/>
</platform>
STRUCTURE
}

for sockets in 1 4 16 32 64; do
  for cores in 1 8; do
    platform "$sockets" "$cores" >"$folder/sockets-$sockets-cores-$cores.xml"
  done
done
