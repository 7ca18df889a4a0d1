#include "HostCheck.h"

#include <bitset>
#include <cstdio>
#include <pugixml.hpp>
#include <string>

#include "ExitStatus.h"
#include "Table.h"
#include "Xml.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"

namespace qvsdiag {

namespace {

constexpr const char* kProcessorStructure = "4";

std::string Property(pugi::xml_node structure, const char* name) {
  return structure.find_child_by_attribute(xml::property, xml::name, name)
      .attribute(xml::value)
      .value();
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

std::string Speed(pugi::xml_node processor) {
  std::string speed = Property(processor, smbdef::currentSpeed);
  if (!speed.empty() && speed != "0") return speed + " MHz";
  // Without a current speed the table's maximum is shown, marked as such.
  speed = Property(processor, smbdef::maxSpeed);
  return speed.empty() ? "-" : speed + " MHz (max)";
}

void PrintProcessors(std::ostream& out, pugi::xml_node smbios) {
  Table table;
  table.AddRow({"socket", "family", "manufacturer", "version", "speed", "cores", "populated"});
  for (pugi::xml_node structure : smbios.children(xml::structure)) {
    if (std::string(structure.attribute(xml::type).value()) != kProcessorStructure) continue;
    table.AddRow({OrDash(Property(structure, smbdef::socket)),
                  OrDash(Property(structure, smbdef::family)),
                  OrDash(Property(structure, smbdef::manufacturer)),
                  OrDash(Property(structure, smbdef::processorVersion)), Speed(structure),
                  OrDash(Property(structure, smbdef::cpuCoreCount)),
                  OrDash(Property(structure, smbdef::socketPopulated))});
  }
  out << "processors:\n";
  table.Print(out, "  ");
}

std::string Mask(std::uint32_t mask) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(mask));
  return std::to_string(std::bitset<32>(mask).count()) + " (mask " + hex + ")";
}

std::string Present(bool present) { return present ? "present" : "absent"; }
std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

void PrintInterfaces(std::ostream& out) {
  Table table;
  table.AddRow({"processor affinity", Present(dvmCheckAffinityAvailability())});
  table.AddRow({"available logical processors", Mask(dvmGetCpuAvailMask())});
  table.AddRow({"health sensors", Present(dvmIsHealthAvailable())});
  table.AddRow({"hyperthreading", dvmIsHyperthreadingEnabled() ? "enabled" : "disabled"});
  table.AddRow({"factory mode", YesNo(dvmIsFactory())});
  table.AddRow({"diagnostics boot medium", YesNo(dvmIsDiagsCD())});
  out << "interfaces:\n";
  table.Print(out, "  ");
}

std::string SmbiosSource(pugi::xml_node smbios) {
  if (!smbios) return "none";
  const std::string version = smbios.attribute(smbdef::version).value();
  const std::string source = OrDash(smbios.attribute(smbdef::source).value());
  return version.empty() ? source : source + " (SMBIOS " + version + ")";
}

}  // namespace

int HostCheck(const Options& options, std::ostream& out) {
  const std::string backEnd = dvmGetPlatformStatus().backEnd;
  const std::string smbiosXml = dvmGetSmbiosInfo();
  if (options.xml) {
    out << smbiosXml << '\n';
    return kSuccess;
  }
  pugi::xml_document document;
  document.load_string(smbiosXml.c_str());
  const pugi::xml_node smbios = document.document_element();
  Table summary;
  summary.AddRow({"back end:", backEnd});
  summary.AddRow({"SMBIOS source:", SmbiosSource(smbios)});
  summary.Print(out, "");
  PrintProcessors(out, smbios);
  PrintInterfaces(out);
  return kSuccess;
}

}  // namespace qvsdiag
