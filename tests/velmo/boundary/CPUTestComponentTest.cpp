// The processor component: identification replaces the device set, the catalogue describes one
// throw-away device, and a component restored with identifyAsCatalog answers in catalogue mode.
#include <gtest/gtest.h>

#include "boundary/CPUTestComponent.h"
#include "framework/ComponentContext.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Each test drives one processor component through its XML command entry and parses the reply back
// into an XmlObject. The constructor empties the event recorder, which is one shared instance,
// installs its callback and makes this component the current one. The destructor withdraws it
// again, so that no later test reaches a component that is gone.
class CPUComponent : public testing::Test {
 protected:
  CPUComponent() {
    EventRecorder::Instance().Clear();
    component.eventCallback = &EventRecorder::Callback;
    SetComponentContext(&component);
  }
  ~CPUComponent() override { SetComponentContext(nullptr); }

  std::vector<std::string> DeviceNames(const XmlObject& reply) {
    std::vector<std::string> names;
    for (const XmlObject& device : reply.GetChildren()) {
      names.push_back(device.GetAttributeValue(xmldef::name));
    }
    return names;
  }

  // Declared ahead of the component, so the platform description is in force before the component
  // is built and until after it is destroyed.
  const PlatformScope platform = PlatformScope::FromFixture("two-sockets.xml");
  CPUTestComponent component;
};

TEST_F(CPUComponent, TwoIdentificationsGiveTheSameNames) {
  const XmlObject first(component.ExecuteXMLCommand("<id/>"));
  const XmlObject second(component.ExecuteXMLCommand("<id/>"));
  EXPECT_EQ(first.name, "idResult");
  EXPECT_EQ(DeviceNames(first), (std::vector<std::string>{"PHYSICALCPU0", "PHYSICALCPU1"}));
  EXPECT_EQ(DeviceNames(second), DeviceNames(first));
  // Two after two runs, not four: the second identification starts from nothing and numbers from 0
  // again.
  EXPECT_EQ(component.devices.size(), 2u);
}

TEST_F(CPUComponent, CatalogueBeforeAnyIdentificationLeavesTheSetEmpty) {
  const XmlObject reply(component.ExecuteXMLCommand("<catalog/>"));
  EXPECT_EQ(reply.name, "catResult");
  EXPECT_EQ(DeviceNames(reply), (std::vector<std::string>{"PHYSICALCPU"}));
  EXPECT_EQ(reply.GetChildren().front().GetAttributeValue(xmldef::class_x), "CPU");
  // The described device appears in the reply only. The flag must be down again too, or the next
  // command would still run as a catalogue.
  EXPECT_TRUE(component.devices.empty());
  EXPECT_FALSE(component.buildingCatalog);
}

TEST_F(CPUComponent, IdentifyAsCatalogAnswersUnnamedInCatalogueMode) {
  component.identifyAsCatalog = true;
  const XmlObject reply(component.ExecuteXMLCommand("<id/>"));
  EXPECT_EQ(reply.name, "unnamed");
  // The names keep their numbers, unlike the single PHYSICALCPU of a catalogue command, so both
  // sockets are still identified and only the way they are described changes.
  EXPECT_EQ(DeviceNames(reply), (std::vector<std::string>{"PHYSICALCPU0", "PHYSICALCPU1"}));
  // Catalogue mode: no installed property, which only identification adds.
  EXPECT_EQ(XmlObject(reply.GetChildren().front()).GetProperty("installed", "absent"), "absent");
}

TEST_F(CPUComponent, EveryPropertyCarriesItsAttributesInOrder) {
  const XmlObject reply(component.ExecuteXMLCommand("<id/>"));
  for (const XmlObject& device : reply.GetChildren()) {
    for (const XmlObject& child : device.GetChildren()) {
      if (child.name != xmldef::property) continue;
      const auto& attributes = child.GetAttributes();
      ASSERT_GE(attributes.size(), 3u);
      EXPECT_EQ(attributes[0].first, "name");
      EXPECT_EQ(attributes[1].first, "caption");
      EXPECT_EQ(attributes[2].first, "value");
      // The fourth attribute is optional, but when present it has to be techDetail.
      if (attributes.size() > 3) {
        EXPECT_EQ(attributes[3].first, "techDetail");
      }
    }
  }
}

TEST_F(CPUComponent, CopiesKeepTheFlagAndCopyTheDevices) {
  component.ExecuteXMLCommand("<id/>");
  component.identifyAsCatalog = true;
  CPUTestComponent copy;
  copy.CopyFromPointer(&component);
  EXPECT_TRUE(copy.identifyAsCatalog);
  ASSERT_EQ(copy.devices.size(), 2u);
  // The sets hold pointers, so different pointers show that the copy made device objects of its
  // own.
  EXPECT_NE(*copy.devices.begin(), *component.devices.begin());
}

}  // namespace
