// Which logical processor each processor device pins to: one of its own package in the operating
// system's topology (scripted here), whether identification made the device or a state file
// brought it back; a package the system does not list gets none.
#include <gtest/gtest.h>

#include <sstream>

#include "boundary/CPUTestComponent.h"
#include "cpu/CPUDevice.h"
#include "cpu/PackageTopology.h"
#include "framework/ComponentContext.h"
#include "hostapi/Utilities.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Needs a scripted platform in force: the cast is to a reference, so on any other platform it
// throws std::bad_cast instead of returning an empty list.
std::vector<qvs::AffinityRequest> AffinityRequests() {
  return dynamic_cast<qvs::ScriptedPlatform&>(qvs::CurrentPlatform()).AffinityRequests();
}

class PackageTopology : public testing::Test {
 protected:
  // The callback is set before any command runs, because identification logs an event for each
  // device and that fails without a callback. The context lets new devices find this component
  // when they choose their names.
  PackageTopology() {
    component.eventCallback = &EventRecorder::Callback;
    SetComponentContext(&component);
  }
  // Runs before the component member is destroyed, so the global context never points to a dead
  // component.
  ~PackageTopology() override { SetComponentContext(nullptr); }

  CPUDevice& Device(const std::string& name) {
    // The leading :: is needed because the method's own name hides the class Device in this scope.
    for (::Device* device : component.devices) {
      if (device->name == name) return dynamic_cast<CPUDevice&>(*device);
    }
    throw std::runtime_error("no " + name);
  }

  CPUTestComponent component;
};

TEST_F(PackageTopology, IdentifiedDevicesPinToTheFirstProcessorOfTheirPackage) {
  const PlatformScope platform = PlatformScope::FromFixture("two-sockets-four-cores.xml");
  // Identification creates the devices and also fills LinearProcNumber, which the next lines read.
  component.ExecuteXMLCommand("<id/>");
  ASSERT_EQ(component.devices.size(), 2u);
  EXPECT_EQ(LinearProcNumber[0], 0);
  EXPECT_EQ(LinearProcNumber[1], 4) << "processor 1 is a core of package 0";

  CPUDevice& second = Device("PHYSICALCPU1");
  second.affinityAvailable = true;
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(second.SetAffinity());
  const std::string trace = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  // Slot 1 maps to logical processor 4, and 1 << 4 is 0x10, the mask expected both in the trace
  // and in the platform's last request.
  EXPECT_NE(trace.find("asking for processor (SLOT) 1 which is linear (no holes) 4\n"
                       "New Affinity Mask = 00000010\n"),
            std::string::npos)
      << trace;
  ASSERT_FALSE(AffinityRequests().empty());
  EXPECT_EQ(AffinityRequests().back().mask, 0x10u);
  EXPECT_EQ(dvmGetCurrentCPU(), 4);
  // Gives the task all available processors again, so it does not stay pinned to processor 4.
  dvmSetTaskAffinity(dvmGetCpuAvailMask());
}

TEST_F(PackageTopology, ARestoredComponentPinsWhereIdentificationWould) {
  const PlatformScope platform = PlatformScope::FromFixture("two-sockets-four-cores.xml");
  component.ExecuteXMLCommand("<id/>");
  std::stringstream file;
  {
    optstream out(file);
    out << static_cast<const Persistent*>(&component);
  }
  // Wipes what identification stored above; otherwise the old 0, 4 and -1 would still be there and
  // the checks would pass without the restore filling anything.
  for (int& entry : LinearProcNumber) entry = 0;  // as a fresh process loads the library
  iptstream in(file);
  Persistent* read = nullptr;
  in >> read;
  // Takes ownership of the object read. The cast yields null if the stream produced another class,
  // which the next line catches.
  std::unique_ptr<CPUTestComponent> restored(dynamic_cast<CPUTestComponent*>(read));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->devices.size(), 2u) << "the restored devices stay";
  EXPECT_EQ(LinearProcNumber[0], 0);
  EXPECT_EQ(LinearProcNumber[1], 4);
  EXPECT_EQ(LinearProcNumber[2], -1);
}

TEST_F(PackageTopology, EachPackageGetsAProcessorOfItsOwnThatThisProcessMayUse) {
  struct Case {
    const char* what;
    std::string platform;
    int first;
    int second;
  };
  const std::string twoPackages =
      "<package id='0' processors='0-3'/><package id='1' processors='4-7'/>";
  // The last two numbers are the expected entries for packages 0 and 1. Mask 0xEE has bits 0 and 4
  // clear, so the choice moves to 1 and 5. Mask 0x0F leaves package 1 no usable processor, and its
  // first one, 4, is kept. Package id 3 is the second one listed, so it serves device 1.
  const Case cases[] = {
      {"all schedulable", twoPackages + "<affinity mask='0xFF'/>", 0, 4},
      {"the first of each outside the mask", twoPackages + "<affinity mask='0xEE'/>", 1, 5},
      {"package 1 outside the mask: its first, which pinning refuses",
       twoPackages + "<affinity mask='0x0F'/>", 0, 4},
      {"package ids with a gap are counted in order",
       "<package id='0' processors='0-3'/><package id='3' processors='4-7'/>"
       "<affinity mask='0xFF'/>",
       0, 4},
      {"hyperthreaded numbering",
       "<package id='0' processors='0-1 4-5'/><package id='1' processors='2-3 6-7'/>"
       "<affinity mask='0xFF'/>",
       0, 2},
      {"a package the system does not list", "<package id='0' processors='0-3'/>", 0, -1},
      {"no topology given: each processor its own package", "<affinity mask='0x3'/>", 0, 1},
  };
  for (const Case& c : cases) {
    const PlatformScope platform =
        PlatformScope::FromText("<platform>" + c.platform + "</platform>");
    // Each device must be in the set before the next is constructed, because a new name takes the
    // lowest number not in use. That makes the second one number 1, as asserted below.
    auto* first = new CPUDeviceLx32("PHYSICALCPU");
    component.devices.insert(first);
    auto* second = new CPUDeviceLx32("PHYSICALCPU");
    component.devices.insert(second);
    ASSERT_EQ(second->processorNumber, 1);
    FillLinearProcNumber(component.devices);
    EXPECT_EQ(LinearProcNumber[0], c.first) << c.what;
    EXPECT_EQ(LinearProcNumber[1], c.second) << c.what;
    EXPECT_EQ(LinearProcNumber[2], -1) << c.what;
    component.PurgeDevices();
  }
}

}  // namespace
