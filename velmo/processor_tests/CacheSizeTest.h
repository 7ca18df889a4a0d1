// The cache-size test is declared but not implemented: every run writes the "Not Implemented"
// warning to its output and fails. No device attaches it; it comes back only from a state file.
#pragma once

#include <string>

#include "framework/Test.h"

class CPUDevice;

class CacheSizeTest : public Test {
 public:
  CacheSizeTest() = default;
  explicit CacheSizeTest(CPUDevice* device);

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "CacheSizeTest"; }
  Persistent* CreateCopy() const override { return new CacheSizeTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;
};
