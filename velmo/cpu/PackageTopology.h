// Where the operating system put each processor package: the logical processors of package n,
// the n-th package of its topology in ascending package id, and the one a pinned test of device
// PHYSICALCPUn runs on (filed in LinearProcNumber).
#pragma once

#include <vector>

#include "framework/Device.h"

// The operating system's numbers of the logical processors of the package, ascending; empty when
// the topology does not know that many packages.
std::vector<int> LogicalProcessorsOfPackage(int package);

// The processor a pinned test of the package runs on: its lowest processor that this process may
// be scheduled on, else its lowest (pinning then reports it unavailable); -1 when the package has
// no known processor.
int PinnedProcessorOfPackage(int package);

// Files the pinned processor of every processor device of `devices` under its device number,
// every other entry -1. Identification and a restored state file both come here, so the table
// never depends on which of them made the devices.
void FillLinearProcNumber(const DeviceSet& devices);
