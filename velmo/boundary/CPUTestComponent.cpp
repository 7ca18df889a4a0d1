#include "boundary/CPUTestComponent.h"

#include <memory>

#include "Export.h"
#include "boundary/Exports.h"
#include "cpu/CPUDevice.h"
#include "cpu/Discovery.h"
#include "cpu/PackageTopology.h"
#include "hostapi/Translator.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"
#include "processor_tests/cpufreq/FrequencyJournal.h"

VELMO_EXPORT ClassRegistrar<CPUTestComponent> CPUTestComponentClassRegistrar;

TestComponent* CreateTestComponent(const std::string& initializationXml) {
  return new CPUTestComponent(initializationXml);
}

CPUTestComponent::CPUTestComponent(const std::string&) {}

void CPUTestComponent::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  TestComponent::ReadAndWrite(stream, dir, version);
  persist::Flag(stream, dir, identifyAsCatalog);
  // A host may run a test without identifying first: its devices pin where identification would.
  if (dir == reading) FillLinearProcNumber(devices);
}

void CPUTestComponent::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const CPUTestComponent*>(other);
  if (!source || source == this) return;
  TestComponent::operator=(*source);
  identifyAsCatalog = source->identifyAsCatalog;
}

void CPUTestComponent::Initialize() {
  TranslatorAddCatalog("bry");
  TranslatorAddCatalog("velmo");
  // A power state test that was killed left its cores slowed down; this start puts them back.
  for (const FrequencyJournal::Restored& entry : FrequencyJournal::RestoreAbandoned().restored) {
    WriteEventLogWhenHeard(Translate("CPU Frequency Restored"), FrequencyJournal::Describe(entry));
  }
}

std::string CPUTestComponent::Catalog() {
  XmlObject reply;
  reply.name = xmldef::catResult;
  // Named without a number and never added to the set: the dispatcher is building the catalogue.
  std::unique_ptr<CPUDevice> device(CreateCPUDevice("PHYSICALCPU0"));
  reply.AddObject(XmlObject(device->ID(true)));
  return reply.GetXmlString();
}

std::string CPUTestComponent::ID() {
  PurgeDevices();
  CPUDiscovery(devices);
  XmlObject reply;
  if (!identifyAsCatalog) reply.name = xmldef::idResult;
  for (Device* device : devices) reply.AddObject(XmlObject(device->ID(identifyAsCatalog)));
  return reply.GetXmlString();
}
