#!/usr/bin/env bash
# The interface of libvelmo.so is exactly its entry points, data objects, class registrars and
# machine routines, and the library is an i386 shared object.
set -euo pipefail
library=$1

file -L "$library" | grep -q "ELF 32-bit LSB shared object, Intel 80386" || {
  echo "not an i386 shared object: $(file -L "$library")"
  exit 1
}

expected=$(sort <<'NAMES'
CPUDeviceLx32ClassRegistrar
CacheSizeTestClassRegistrar
CacheTestClassRegistrar
CPUTestComponentClassRegistrar
CreateTestComponent(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)
CreateTestComponentFailureLogFile
ExecuteXMLCommand
FreeLastExecuteXMLCommandResult
FreeLastSetCallbackResult
GetCpuInfox86
GetCpuTSCx86
InstructionTestClassRegistrar
Initialize
InitializeTCTranslator
InterfaceClassRegistrar
IsInitialized
McaTestClassRegistrar
NCPUBoundaryTestClassRegistrar
NCPUGeometricSeriesTestClassRegistrar
NCPUPentiumBugTestClassRegistrar
ParameterListClassRegistrar
PowerStateTestClassRegistrar
ProcTemperatureTestClassRegistrar
RealTimeClockTestClassRegistrar
RefreshTimerTestClassRegistrar
SearchDeviceClassRegistrar
SseBinaryRegMemMM1
SseBinaryRegMemMM2
SseBinaryRegMemMM3
SseBinaryRegMemMM4
SseBinaryRegMemMM5
SseBinaryRegMemMM6
SseBinaryRegMemMM7
SetCallback
SetDataRepositoryProvider
SpeedTestClassRegistrar
SplitPowerPlaneTestClassRegistrar
StressTestClassRegistrar
TicTimerTestClassRegistrar
Uninitialize
UninitializedTCException[abi:cxx11]()
executeXMLCommandResultStack
pTestComponent
llGenRegTest
llMMXBinaryRegMemMM0
llMMXBinaryRegMemMM1
llMMXBinaryRegMemMM2
llMMXBinaryRegMemMM3
llMMXBinaryRegMemMM4
llMMXBinaryRegMemMM5
llMMXBinaryRegMemMM6
llMMXBinaryRegMemMM7
qvs_version
setCallbackResultStack
NAMES
)
# AddressSanitizer adds an __odr_asan marker beside each exported object; it is instrumentation.
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^__odr_asan' | c++filt | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "libvelmo.so exports exactly its interface"
