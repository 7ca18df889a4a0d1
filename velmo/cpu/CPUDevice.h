// One processor package: what discovery learned about it, its identification properties, the
// choice of its tests, and pinning a thread to its processor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Device.h"
#include "hostapi/XmlObject.h"

class Test;

// The logical processor (the operating system's number) that a pinned test of each device number
// (the number its name carries) runs on: one of that package's processors, or -1. Identification
// and a restored state file fill it (cpu/PackageTopology.h).
constexpr int kLinearProcSlots = 32;
extern int LinearProcNumber[kLinearProcSlots];

class CPUDevice : public Device {
 public:
  CPUDevice() = default;
  explicit CPUDevice(const std::string& deviceName);
  CPUDevice(const CPUDevice& other);
  CPUDevice& operator=(const CPUDevice& other);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  std::string GetClassName() const override;
  void DoID(XmlObject& element, bool catalog) override;
  virtual void AddSupportedTests(XmlObject& element, bool catalog);

  void InitPrivate(const std::string& deviceName);
  bool SetAffinity();
  // Pins the calling thread to `processor` (the operating system's number), which must be one of
  // this device's package and schedulable; false otherwise, and where affinity cannot be set.
  bool SetAffinityToProcessor(int processor);
  // This device's entry of LinearProcNumber; -1 when it has none.
  int PinnedProcessor() const;
  void AddNewTest(Test* test, XmlObject& element);

  // Each field also stands in the member table of CPUDevice.cpp, which persists and copies them.
  std::string speedText;
  std::vector<XmlObject> caches;
  std::int32_t processorNumber = 0;
  std::uint8_t family = 0;
  std::uint8_t model = 0;
  std::string processorVersion;
  std::string socketDesignation;
  std::uint16_t speedMHz = 0;
  std::uint16_t externalClock = 0;
  std::uint16_t logicalProcessors = 0;
  std::uint32_t stepping = 0;
  bool affinityAvailable = false;
  bool affinitySet = false;
  bool installed = false;
  bool supportedProcessor = false;
  std::uint32_t affinityMask = 0;
  std::uint32_t savedAffinityMask = 0;
  std::string manufacturer;
  bool htSupported = false;
  bool htEnabled = false;
  bool discovered = false;
  std::uint16_t numberOfCores = 1;

 private:
  // Pinning to `linear`; `required`: a system without affinity settings fails instead of running
  // the test unpinned.
  bool PinTo(int linear, bool required);
  // A processor above 31, which no 32-bit mask holds.
  bool PinByNumber(int linear);
  void AddIdentificationProperties(XmlObject& element) const;
  void CopyPersistedFields(const CPUDevice& other);
};

class CPUDeviceLx32 : public CPUDevice {
 public:
  CPUDeviceLx32() = default;
  explicit CPUDeviceLx32(const std::string& deviceName) : CPUDevice(deviceName) {}

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "CPUDeviceLx32"; }
  Persistent* CreateCopy() const override { return new CPUDeviceLx32(*this); }
  void AddSupportedTests(XmlObject& element, bool catalog) override;
};

// A new processor device named after `name`, made unique within the component; the caller owns it.
CPUDevice* CreateCPUDevice(const std::string& name);
