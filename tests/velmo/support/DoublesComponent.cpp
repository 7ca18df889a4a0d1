// The component of the test-only component library: the same spine as libvelmo.so, with one device
// whose tests pass, fail, raise, block until cancelled and prompt, so that the run lifecycle is
// proved through the exported functions as a host drives them.
#include <climits>
#include <string>

#include "boundary/Exports.h"
#include "persistence/ClassRegistrar.h"
#include "support/Doubles.h"

namespace {

class DoublesComponent : public FakeComponent {
 public:
  std::string GetRealClassName() const override { return "DoublesComponent"; }
  Persistent* CreateCopy() const override { return new DoublesComponent(*this); }
  std::string ID() override;
};

std::string DoublesComponent::ID() {
  PurgeDevices();
  auto* device = new FakeDevice("FAKE", false);
  device->AddTest(new CountingTest(device, 0, "passing"));
  device->AddTest(new CountingTest(device, INT_MAX, "failing"));
  device->AddTest(new RaisingTest(device, RaisingTest::qvsError));
  device->AddTest(new BlockingTest(device));
  device->AddTest(new PromptingTest(device));
  devices.insert(device);
  XmlObject reply;
  reply.name = "idResult";
  QueryAll(reply, devices);
  return reply.GetXmlString();
}

}  // namespace

ClassRegistrar<DoublesComponent> DoublesComponentClassRegistrar;

TestComponent* CreateTestComponent(const std::string&) { return new DoublesComponent; }
