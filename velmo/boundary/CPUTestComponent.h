// The processor test component: identification of the machine's processor packages and the
// catalogue of every test the component can run.
#pragma once

#include <string>

#include "boundary/TestComponent.h"

class CPUTestComponent : public TestComponent {
 public:
  CPUTestComponent() = default;
  explicit CPUTestComponent(const std::string& initializationXml);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "CPUTestComponent"; }
  Persistent* CreateCopy() const override { return new CPUTestComponent(*this); }

  void Initialize() override;
  std::string Catalog() override;
  std::string ID() override;

  // Set only by a state file: identification then describes devices in catalogue mode.
  bool identifyAsCatalog = false;
};
