#include "boundary/CPUTestComponent.h"

#include "Export.h"
#include "boundary/Exports.h"
#include "hostapi/Translator.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"

VELMO_EXPORT ClassRegistrar<CPUTestComponent> CPUTestComponentClassRegistrar;

TestComponent* CreateTestComponent(const std::string& initializationXml) {
  return new CPUTestComponent(initializationXml);
}

CPUTestComponent::CPUTestComponent(const std::string&) {}

void CPUTestComponent::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  TestComponent::ReadAndWrite(stream, dir, version);
  persist::Flag(stream, dir, identifyAsCatalog);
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
}

std::string CPUTestComponent::Catalog() {
  XmlObject reply;
  reply.name = xmldef::catResult;
  return reply.GetXmlString();
}

std::string CPUTestComponent::ID() {
  PurgeDevices();
  XmlObject reply;
  if (!identifyAsCatalog) reply.name = xmldef::idResult;
  for (Device* device : devices) reply.AddObject(XmlObject(device->ID(identifyAsCatalog)));
  return reply.GetXmlString();
}
