#include "HostCheck.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "Identity.h"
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

// The cross-check of the machine's identity: CPUID, the operating system and the time-stamp
// counter against what the SMBIOS processor structures claim.

constexpr const char* kAgrees = "agrees";
constexpr const char* kDisagrees = "DISAGREES";
constexpr double kSpeedTolerance = 0.10;  // as much as the speed test allows by default
constexpr int kTscMilliseconds = 250;
constexpr const char* kCpuRoot = "/sys/devices/system/cpu";

struct Vendor {
  const char* cpuid;
  std::vector<const char*> manufacturers;  // words of the SMBIOS manufacturer
  std::vector<const char*> families;       // words of the SMBIOS family names of its processors
};

const Vendor kVendors[] = {
    {"GenuineIntel", {"Intel"}, {"Xeon", "Core", "Pentium", "Celeron", "Atom", "Itanium"}},
    {"AuthenticAMD",
     {"AMD", "Advanced Micro Devices"},
     {"Opteron", "Athlon", "EPYC", "Ryzen", "Phenom", "Sempron", "Turion", "Duron"}},
    {"HygonGenuine", {"Hygon"}, {"Dhyana"}},
    {"CentaurHauls", {"Centaur", "VIA", "Zhaoxin"}, {"Nano", "Eden"}},
    {"  Shanghai  ", {"Zhaoxin"}, {}},
};

struct Row {
  std::string check;
  std::string independent;
  std::string smbios;
  std::string verdict;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `word` stands in `text` as a whole word, ignoring case.
bool HasWord(const std::string& text, const std::string& word) {
  const std::string haystack = Lower(text);
  const std::string needle = Lower(word);
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(haystack[at - 1]));
    const bool endsWord =
        end == haystack.size() || !std::isalnum(static_cast<unsigned char>(haystack[end]));
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool HasAnyWord(const std::string& text, const std::vector<const char*>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* word) { return HasWord(text, word); });
}

const Vendor* FindVendor(const std::string& cpuid) {
  for (const Vendor& vendor : kVendors) {
    if (cpuid == vendor.cpuid) return &vendor;
  }
  return nullptr;
}

std::string Verdict(bool agrees) { return agrees ? kAgrees : kDisagrees; }

std::string NotCompared(const std::string& why) { return "not compared: " + why; }

bool Stated(const std::string& text) {
  return !text.empty() && text != "Not Specified" && text != "Unknown" && text != "Other";
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string FamilyText(const Signature& signature) {
  return "family " + Hex(signature.family) + " model " + Hex(signature.model);
}

std::vector<pugi::xml_node> PopulatedSockets(pugi::xml_node smbios) {
  std::vector<pugi::xml_node> sockets;
  for (pugi::xml_node structure : smbios.children(xml::structure)) {
    if (std::string(structure.attribute(xml::type).value()) != kProcessorStructure) continue;
    if (Property(structure, smbdef::socketPopulated) == "true") sockets.push_back(structure);
  }
  return sockets;
}

std::string SocketName(pugi::xml_node structure) {
  return OrDash(Property(structure, smbdef::socket)) + ": ";
}

Row VendorRow(const CpuidIdentity& cpuid, pugi::xml_node socket) {
  const std::string manufacturer = Property(socket, smbdef::manufacturer);
  Row row{"vendor", "CPUID " + cpuid.vendor, SocketName(socket) + OrDash(manufacturer), ""};
  const Vendor* vendor = FindVendor(cpuid.vendor);
  if (!vendor) {
    row.verdict = NotCompared("unknown CPUID vendor");
  } else if (!Stated(manufacturer)) {
    row.verdict = NotCompared("no manufacturer stated");
  } else {
    row.verdict = Verdict(HasAnyWord(manufacturer, vendor->manufacturers));
  }
  return row;
}

Row FamilySignatureRow(const CpuidIdentity& cpuid, pugi::xml_node socket) {
  const Signature own = DecodeSignature(cpuid.signatureEax);
  const std::string text = Property(socket, smbdef::cpuidStdLv1eax);
  Row row{"family", "CPUID " + FamilyText(own), SocketName(socket) + OrDash(text), ""};
  char* end = nullptr;
  const unsigned long eax = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || eax == 0) {
    row.verdict = NotCompared("no processor signature stated");
    return row;
  }
  const Signature stated = DecodeSignature(static_cast<std::uint32_t>(eax));
  row.smbios += " (" + FamilyText(stated) + ")";
  row.verdict = Verdict(stated.family == own.family && stated.model == own.model);
  return row;
}

Row FamilyNameRow(const CpuidIdentity& cpuid, pugi::xml_node socket) {
  const std::string family = Property(socket, smbdef::family);
  Row row{"family name", "CPUID " + cpuid.vendor, SocketName(socket) + OrDash(family), ""};
  const Vendor* named = nullptr;
  for (const Vendor& vendor : kVendors) {
    if (HasAnyWord(family, vendor.families)) named = &vendor;
  }
  if (!named) {
    row.verdict = NotCompared("a family of no known maker");
  } else {
    row.verdict = Verdict(named == FindVendor(cpuid.vendor));
  }
  return row;
}

Row SpeedRow(const std::optional<double>& tscMHz, pugi::xml_node socket) {
  const std::string stated = Property(socket, smbdef::currentSpeed);
  const double statedMHz = std::atof(stated.c_str());
  Row row{"speed", tscMHz ? "TSC " + std::to_string(std::lround(*tscMHz)) + " MHz" : "TSC -",
          SocketName(socket) + (statedMHz > 0 ? stated + " MHz" : "-"), ""};
  if (!tscMHz) {
    row.verdict = NotCompared("the time-stamp counter did not advance");
  } else if (statedMHz <= 0) {
    row.verdict = NotCompared("no current speed stated");
  } else {
    row.verdict = Verdict(std::abs(*tscMHz - statedMHz) / statedMHz < kSpeedTolerance);
  }
  return row;
}

// The sum of `name` over the populated sockets; nothing when one of them does not state it.
std::optional<int> SocketSum(const std::vector<pugi::xml_node>& sockets, const char* name,
                             const char* preferred = nullptr) {
  int sum = 0;
  for (pugi::xml_node socket : sockets) {
    int count = preferred ? std::atoi(Property(socket, preferred).c_str()) : 0;
    if (count <= 0) count = std::atoi(Property(socket, name).c_str());
    if (count <= 0) return std::nullopt;
    sum += count;
  }
  return sum;
}

Row CountRow(const char* check, const std::optional<int>& os, const std::string& osMissing,
             const std::optional<int>& smbios) {
  Row row{check, os ? "OS " + std::to_string(*os) : "OS -", smbios ? std::to_string(*smbios) : "-",
          ""};
  if (!os) {
    row.verdict = NotCompared(osMissing);
  } else if (!smbios) {
    row.verdict = NotCompared("not stated for every populated socket");
  } else {
    row.verdict = Verdict(*os == *smbios);
  }
  return row;
}

std::vector<Row> CountRows(const std::string& backEnd, const std::vector<pugi::xml_node>& sockets) {
  std::optional<int> packages, cores, threads;
  std::string missing = "the scripted platform has no topology";
  if (backEnd.rfind("scripted:", 0) == 0) {
    // The script's affinity answers stand for the operating system's logical processors.
    threads = static_cast<int>(std::bitset<32>(dvmGetCpuAvailMask()).count());
  } else if (const auto topology = ReadTopology(kCpuRoot)) {
    packages = topology->packages;
    cores = topology->cores;
    threads = topology->threads;
  } else {
    missing = "no topology in " + std::string(kCpuRoot);
  }
  const int populated = static_cast<int>(sockets.size());
  return {
      CountRow("packages", packages, missing, populated),
      CountRow("cores", cores, missing,
               SocketSum(sockets, smbdef::cpuCoreCount, smbdef::cpuCoreEnabled)),
      CountRow("threads", threads, missing, SocketSum(sockets, smbdef::cpuThreadCount)),
  };
}

void PrintCrossChecks(std::ostream& out, const std::string& backEnd, pugi::xml_node smbios) {
  const CpuidIdentity cpuid = ReadCpuid();
  const std::optional<double> tscMHz = MeasureTscMHz(kTscMilliseconds);
  const std::vector<pugi::xml_node> sockets = PopulatedSockets(smbios);
  std::vector<Row> rows;
  for (pugi::xml_node socket : sockets) {
    rows.push_back(VendorRow(cpuid, socket));
    rows.push_back(FamilySignatureRow(cpuid, socket));
    rows.push_back(FamilyNameRow(cpuid, socket));
    rows.push_back(SpeedRow(tscMHz, socket));
  }
  for (Row& row : CountRows(backEnd, sockets)) rows.push_back(std::move(row));
  Table table;
  table.AddRow({"check", "independent source", "SMBIOS", "verdict"});
  int disagreements = 0;
  for (const Row& row : rows) {
    table.AddRow({row.check, row.independent, row.smbios, row.verdict});
    if (row.verdict == kDisagrees) ++disagreements;
  }
  out << "cross-checks (CPUID on this processor, the operating system, the time-stamp counter):\n";
  table.Print(out, "  ");
  out << "disagreements: " << (disagreements ? std::to_string(disagreements) : "none") << '\n';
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
  PrintCrossChecks(out, backEnd, smbios);
  return kSuccess;
}

}  // namespace qvsdiag
