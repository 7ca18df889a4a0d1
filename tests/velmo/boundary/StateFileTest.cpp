// The state file: the exact layout of a component, round trips of a device tree whose tests
// point back at the device that holds them, and objects of the wrong class, or a test's device
// that no one holds, refused as damage.
#include <gtest/gtest.h>

#include <sstream>

#include "boundary/CPUTestComponent.h"
#include "framework/Device.h"
#include "hostapi/QvsError.h"
#include "support/Doubles.h"
#include "support/StateBytes.h"

namespace {

std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Text(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())) + s; }

TEST(StateFile, EmptyComponentLayout) {
  CPUTestComponent component;
  component.componentName = "cpu";
  component.identifyAsCatalog = true;
  const std::string expected = std::string("\x01", 1) + Text("CPUTestComponent") + U32(0) + U32(0) +
                               Text("cpu") + std::string("\x01", 1);
  EXPECT_EQ(Written(component), expected);
  const auto back = ReadBack<CPUTestComponent>(expected);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->devices.empty());
  EXPECT_EQ(back->componentName, "cpu");
  EXPECT_TRUE(back->identifyAsCatalog);

  std::string flagTwo = expected;
  flagTwo.back() = '\x02';
  EXPECT_TRUE(ReadBack<CPUTestComponent>(flagTwo)->identifyAsCatalog) << "any non-zero is true";
}

TEST(StateFile, DeviceTreeRoundTripsWithTestsPointingAtTheirDevice) {
  FakeComponent component;
  for (const char* name : {"PHYSICALCPU10", "PHYSICALCPU2"}) {
    auto* device = new FakeDevice(name, false);
    device->caption = std::string("caption of ") + name;
    device->AddInterface("bus", "Bus", "System bus", sibling);
    auto* first = new CountingTest(device, 0, "speedTest");
    first->loop = 7;
    first->retries = 3;
    first->quick = true;
    first->unavailableReason = "none";
    device->AddTest(first);
    device->AddTest(new CountingTest(device, 0, "cacheTest"));
    component.devices.insert(device);
  }
  const auto back = ReadBack<FakeComponent>(Written(component));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->devices.size(), 2u);
  Device* device = *back->devices.begin();
  EXPECT_EQ(device->name, "PHYSICALCPU2");
  EXPECT_EQ(device->caption, "caption of PHYSICALCPU2");
  ASSERT_EQ(device->interfaces.size(), 1u);
  EXPECT_EQ(device->interfaces[0].role, sibling);
  ASSERT_EQ(device->tests.size(), 2u);
  for (const ::Test* test : device->tests) EXPECT_EQ(test->device, device);
  const ::Test& speed = *device->tests[0];
  EXPECT_EQ(speed.name, "speedTest");
  EXPECT_EQ(speed.loop.load(), 7);
  EXPECT_EQ(speed.retries, 3);
  EXPECT_TRUE(speed.quick);
  EXPECT_EQ(speed.unavailableReason, "none");
  EXPECT_EQ(Written(*back), Written(component)) << "a second save writes the same bytes";
}

TEST(StateFile, DuplicateDeviceNamesRestoreOnlyTheFirst) {
  FakeDevice first("PHYSICALCPU0", false);
  first.caption = "first";
  FakeDevice second("PHYSICALCPU0", false);
  second.caption = "second";
  // Devices without tests hold no back-references, so they can be written on a stream of their own.
  std::ostringstream devices;
  optstream out(devices);
  out << static_cast<const Persistent*>(&first) << static_cast<const Persistent*>(&second);
  const std::string file =
      std::string("\x01", 1) + Text("FakeComponent") + U32(0) + U32(2) + devices.str() + Text("");
  const auto back = ReadBack<FakeComponent>(file);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->devices.size(), 1u);
  EXPECT_EQ((*back->devices.begin())->caption, "first");
}

TEST(StateFile, AnObjectOfTheWrongClassInAListIsDamage) {
  // A component where a device belongs, or the registry's lookup probe, which no lookup could
  // find again: deleted and reported, not kept as a device.
  FakeComponent inner;
  SearchDevice probe("PHYSICALCPU0");
  for (const Persistent* misplaced :
       {static_cast<const Persistent*>(&inner), static_cast<const Persistent*>(&probe)}) {
    const std::string file = std::string("\x01", 1) + Text("FakeComponent") + U32(0) + U32(1) +
                             Written(*misplaced) + Text("");
    EXPECT_THROW(ReadBack<FakeComponent>(file), QvsError) << misplaced->GetRealClassName();
  }
}

// A test's device field may only name a device read before (the one that holds the test): a test
// read on its own whose field brings a new device would leave that device without an owner.
TEST(StateFile, ATestWhoseDeviceIsANewObjectIsDamage) {
  FakeDevice device("PHYSICALCPU0", false);
  CountingTest test(&device, 0);
  try {
    ReadBack<CountingTest>(Written(test));
    ADD_FAILURE() << "a test with a device of its own was read";
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Damaged persistent data");
  }
  CountingTest withoutDevice(nullptr, 0);
  const auto back = ReadBack<CountingTest>(Written(withoutDevice));
  ASSERT_NE(back, nullptr) << "a test without a device reads";
  EXPECT_EQ(back->device, nullptr);
}

}  // namespace
