// Machine-check test: enables error reporting in the processor's machine-check banks and fails
// when a bank has logged a valid error (bit 63 of its status register), reporting the bank and the
// status. A logged error is cleared so it is reported once, and kept for the remaining tries of the
// same run so that a retry cannot turn it into a pass.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Test.h"

class CPUDevice;

class McaTest : public Test {
 public:
  McaTest();
  explicit McaTest(CPUDevice* device);
  McaTest(const McaTest& other);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "McaTest"; }
  Persistent* CreateCopy() const override { return new McaTest(*this); }
  bool LocksDevice() override { return true; }
  std::string GetXmlString() const override { return Test::GetXmlString(); }
  void DoSetup(XmlObject const& command) override;
  bool DoRun(XmlObject const& command) override;

  virtual bool IsMcaSupported();
  virtual std::uint16_t McaBankCount();
  virtual void McaStatusClear(unsigned short bank);
  virtual void McaInitialize(unsigned short bank);
  virtual bool IsMcaStatusValid(unsigned short bank, unsigned long long& status);

 private:
  // A valid error found in a bank, and the try that found it.
  struct LoggedError {
    int foundInTry;
    unsigned short bank;
    unsigned long long status;
  };

  void ScanBanks();
  [[noreturn]] void FailWithLoggedErrors();

  std::int32_t processorNumber = 0;
  std::vector<LoggedError> loggedErrors;  // of the current run
};
