#pragma once

#include <cstdint>
#include <string>

#include "hostapi/Utilities.h"

// The host's text for the time since `startTicks`.
inline std::string ElapsedTimeText(std::uint64_t startTicks) {
  const std::uint64_t elapsed = TickTimer::GetCurrentTimeInTicks() - startTicks;
  return GetElapsedTimeString(static_cast<double>(elapsed) /
                              static_cast<double>(TickTimer::ms_ticksPerSecond));
}
