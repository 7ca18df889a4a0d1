// Collects the component's debug output (dbgprintf) for the life of a scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hostapi/Utilities.h"

class DebugCapture {
 public:
  DebugCapture() {
    testing::internal::CaptureStderr();
    EnableDebugOutput(true);
  }
  ~DebugCapture() {
    if (!taken_) Text();
  }
  // Ends the capture and returns what was written.
  std::string Text() {
    EnableDebugOutput(false);
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// How often `needle` occurs in `text`.
inline int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}
