/*
 * Collects what the host library reports about the machine, checks the processor's SMBIOS identity
 * against independent readings, and writes the result as raw XML, text or JSON lines. HostCheck
 * parses the SMBIOS XML once, fills a Findings with readiness rows and cross-check rows, and
 * derives the exit status from them, so text and JSON output end with the same status. The
 * printers take rows from Findings but ask the library directly for the interface answers. The XML
 * nodes passed around are handles into the document that HostCheck holds, so they are usable only
 * while it runs.
 */
#include "HostCheck.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "Identity.h"
#include "Json.h"
#include "Readiness.h"
#include "RunReport.h"
#include "Table.h"
#include "Xml.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"

namespace qvsdiag {

namespace {

// The SMBIOS type number of a processor structure, kept as text because it is compared with the
// XML attribute's text.
constexpr const char* kProcessorStructure = "4";

// A missing structure, property or value gives an empty string, since pugixml's null nodes and
// attributes can be queried without a check. Callers therefore test for empty text, not for a
// missing node.
std::string Property(pugi::xml_node structure, const char* name) {
  return structure.find_child_by_attribute(xml::property, xml::name, name)
      .attribute(xml::value)
      .value();
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// A current speed of "0" counts as not stated. For example, current "0" with maximum "3600" gives
// "3600 MHz (max)", while current "2400" gives "2400 MHz".
std::string Speed(pugi::xml_node processor) {
  std::string speed = Property(processor, smbdef::currentSpeed);
  if (!speed.empty() && speed != "0") return speed + " MHz";
  // Without a current speed the table's maximum is shown, marked as such.
  speed = Property(processor, smbdef::maxSpeed);
  return speed.empty() ? "-" : speed + " MHz (max)";
}

// Lists empty sockets too, unlike PopulatedSockets, which feeds the cross-checks. A null `smbios`
// node leaves only the header row.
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

// Shows the number of set bits before the mask itself: 0x0000000F becomes "4 (mask 0x0000000F)".
// The ten characters and the terminator fit the buffer.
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

// A null node means the SMBIOS text had no root element, which is told apart from a root that
// names no source ("-").
std::string SmbiosSource(pugi::xml_node smbios) {
  if (!smbios) return "none";
  const std::string version = smbios.attribute(smbdef::version).value();
  const std::string source = OrDash(smbios.attribute(smbdef::source).value());
  return version.empty() ? source : source + " (SMBIOS " + version + ")";
}

// The cross-check of the machine's identity: CPUID, the operating system and the time-stamp
// counter against what the SMBIOS processor structures claim.

constexpr const char* kAgrees = "agrees";
// Findings::Disagreements finds rows by comparing the verdict with this exact text, so a verdict
// with anything appended to it would no longer be counted or affect the exit status.
constexpr const char* kDisagrees = "DISAGREES";
constexpr double kSpeedTolerance = 0.10;  // as much as the speed test allows by default
// CrossChecks sleeps this long once per run, however many sockets there are.
constexpr int kTscMilliseconds = 250;
constexpr const char* kCpuRoot = "/sys/devices/system/cpu";

// One processor maker as CPUID names it and as SMBIOS may name it. FamilyNameRow identifies a
// maker by the address of its entry in kVendors, so entries must not be copied for comparison.
struct Vendor {
  const char* cpuid;
  std::vector<const char*> manufacturers;  // words of the SMBIOS manufacturer
  std::vector<const char*> families;       // words of the SMBIOS family names of its processors
};

// The CPUID strings are matched exactly, so the blanks around "  Shanghai  " are part of the key.
// A manufacturer word may stand in several entries, because VendorRow starts from the CPUID entry.
// A family word must stand in only one, because FamilyNameRow searches from the word to the entry
// and keeps the last match.
const Vendor kVendors[] = {
    {"GenuineIntel", {"Intel"}, {"Xeon", "Core", "Pentium", "Celeron", "Atom", "Itanium"}},
    {"AuthenticAMD",
     {"AMD", "Advanced Micro Devices"},
     {"Opteron", "Athlon", "EPYC", "Ryzen", "Phenom", "Sempron", "Turion", "Duron"}},
    {"HygonGenuine", {"Hygon"}, {"Dhyana"}},
    {"CentaurHauls", {"Centaur", "VIA", "Zhaoxin"}, {"Nano", "Eden"}},
    {"  Shanghai  ", {"Zhaoxin"}, {}},
};

// One comparison as it is printed. The verdict is kAgrees, kDisagrees, or a "not compared" or "not
// checked" text with its reason; of these, disagreements and unchecked rows make the exit status a
// failure.
struct Row {
  std::string check;
  std::string independent;
  std::string smbios;
  std::string verdict;
  bool unchecked = false;  // a source could not be read, so the check could not be made
};

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7F can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `word` stands in `text` as a whole word, ignoring case.
bool HasWord(const std::string& text, const std::string& word) {
  const std::string haystack = Lower(text);
  const std::string needle = Lower(word);
  // The search goes on after a hit inside a longer word. In "Trivial VIA" the word "VIA" is first
  // found at 3 and rejected because letters surround it, then accepted at 8. Punctuation ends a
  // word, so "Core" matches in "Core(TM)".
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

// Returns a pointer into kVendors, or null for a vendor string that is not in the table. The
// comparison is exact, including case and blanks.
const Vendor* FindVendor(const std::string& cpuid) {
  for (const Vendor& vendor : kVendors) {
    if (cpuid == vendor.cpuid) return &vendor;
  }
  return nullptr;
}

std::string Verdict(bool agrees) { return agrees ? kAgrees : kDisagrees; }

// For a comparison that has no basis, such as a value SMBIOS leaves out. The row's `unchecked`
// stays false, so it does not affect the exit status; NotChecked is for a source that could not be
// read.
std::string NotCompared(const std::string& why) { return "not compared: " + why; }

constexpr const char* kNotChecked = "not checked: ";

// Sets the text and the flag together, since the text is what is printed and the flag is what
// Findings::Unchecked counts.
void NotChecked(Row& row, const std::string& why) {
  row.verdict = kNotChecked + why;
  row.unchecked = true;
}

// These placeholder texts name no maker, so comparing them would report a disagreement where
// SMBIOS merely says nothing.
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

// The family with its two parts, since id's "Family ID" shows the base family alone.
std::string FamilyPartsText(std::uint32_t eax) {
  // For 0x00800F12 the base is 0xF and the extended family 0x8, which gives "family 0x17 (base 0xF
  // + extended 0x8) model 0x1". When the extended part adds nothing, only "(base)" follows the
  // family.
  const Signature signature = DecodeSignature(eax);
  const unsigned base = (eax >> 8) & 0xF;
  const unsigned extended = (eax >> 20) & 0xFF;
  const std::string parts = signature.family == base
                                ? " (base)"
                                : " (base " + Hex(base) + " + extended " + Hex(extended) + ")";
  return "family " + Hex(signature.family) + parts + " model " + Hex(signature.model);
}

// Only structures whose populated property is exactly "true" are returned, in document order.
// Their number also sets how many devices Readiness assumes.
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
  // The empty vendor is tested before the failed lookup because FindVendor returns null for it
  // too. In the other order a CPUID that could not be read would pass as "unknown CPUID vendor"
  // and not count as unchecked.
  if (cpuid.vendor.empty()) {
    NotChecked(row, "CPUID gives no vendor");
  } else if (!vendor) {
    row.verdict = NotCompared("unknown CPUID vendor");
  } else if (!Stated(manufacturer)) {
    row.verdict = NotCompared("no manufacturer stated");
  } else {
    row.verdict = Verdict(HasAnyWord(manufacturer, vendor->manufacturers));
  }
  return row;
}

// Compares family and model decoded from both signatures and ignores the stepping. A stated
// "000306C3" decodes to family 0x6 model 0x3C.
Row FamilySignatureRow(const CpuidIdentity& cpuid, pugi::xml_node socket) {
  const Signature own = DecodeSignature(cpuid.signatureEax);
  const std::string text = Property(socket, smbdef::cpuidStdLv1eax);
  Row row{"family", "CPUID " + FamilyPartsText(cpuid.signatureEax),
          SocketName(socket) + OrDash(text), ""};
  char* end = nullptr;
  const unsigned long eax = std::strtoul(text.c_str(), &end, 16);
  // `end` must reach the terminator, so text with anything after the hexadecimal digits is not
  // compared. Zero is treated as not stated as well.
  if (text.empty() || *end != '\0' || eax == 0) {
    row.verdict = NotCompared("no processor signature stated");
    return row;
  }
  const Signature stated = DecodeSignature(static_cast<std::uint32_t>(eax));
  row.smbios += " (" + FamilyText(stated) + ")";
  row.verdict = Verdict(stated.family == own.family && stated.model == own.model);
  return row;
}

// Looks for the maker whose family words occur in the SMBIOS family and compares its table entry
// with the one for the CPUID vendor. "Xeon" leads to the GenuineIntel entry, so it agrees only
// when CPUID gives that vendor.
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

// The deviation is taken relative to the stated speed. With 3000 MHz stated, a measured 3200 MHz
// deviates by 0.067 and agrees, while 3400 MHz deviates by 0.133 and disagrees.
Row SpeedRow(const std::optional<double>& tscMHz, pugi::xml_node socket) {
  const std::string stated = Property(socket, smbdef::currentSpeed);
  const double statedMHz = std::atof(stated.c_str());
  Row row{"speed", tscMHz ? "TSC " + std::to_string(std::lround(*tscMHz)) + " MHz" : "TSC -",
          SocketName(socket) + (statedMHz > 0 ? stated + " MHz" : "-"), ""};
  // The missing measurement comes first so that it counts as unchecked even when the socket states
  // no speed. The second test also keeps zero out of the division below.
  if (!tscMHz) {
    NotChecked(row, "the time-stamp counter did not advance");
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
  // `preferred` is used per socket when it is positive, else `name`. With preferred counts 8 and 0
  // and `name` counts 10 and 10, the sum is 8 + 10 = 18. Absent text converts to 0 and so counts
  // as not stated; an empty list sums to 0.
  int sum = 0;
  for (pugi::xml_node socket : sockets) {
    int count = preferred ? std::atoi(Property(socket, preferred).c_str()) : 0;
    if (count <= 0) count = std::atoi(Property(socket, name).c_str());
    if (count <= 0) return std::nullopt;
    sum += count;
  }
  return sum;
}

// `osUnreadable`: the operating system's topology should have been there and could not be read.
Row CountRow(const char* check, const std::optional<int>& os, const std::string& osMissing,
             bool osUnreadable, const std::optional<int>& smbios) {
  Row row{check, os ? "OS " + std::to_string(*os) : "OS -", smbios ? std::to_string(*smbios) : "-",
          ""};
  // The same `osMissing` text serves two outcomes: an unreadable topology is a check that could
  // not be made and fails the run, while a platform that has none is only not compared.
  if (!os && osUnreadable) {
    NotChecked(row, osMissing);
  } else if (!os) {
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
  bool unreadable = false;
  // Tests for the prefix. On a scripted platform packages and cores stay empty, so their rows are
  // "not compared", and the real machine's topology is not set against scripted SMBIOS data.
  if (backEnd.rfind("scripted:", 0) == 0) {
    // The script's affinity answers stand for the operating system's logical processors.
    threads = static_cast<int>(std::bitset<32>(dvmGetCpuAvailMask()).count());
  } else if (const auto topology = ReadTopology(kCpuRoot)) {
    packages = topology->packages;
    cores = topology->cores;
    threads = topology->threads;
  } else {
    missing = "no topology in " + std::string(kCpuRoot);
    unreadable = true;
  }
  // This count is always a number, so the packages row is compared even when SMBIOS lists no
  // populated socket; one package seen by the operating system then disagrees with 0.
  const int populated = static_cast<int>(sockets.size());
  // For cores the enabled count is preferred to the full count, because the operating system
  // cannot see cores that are disabled.
  return {
      CountRow("packages", packages, missing, unreadable, populated),
      CountRow("cores", cores, missing, unreadable,
               SocketSum(sockets, smbdef::cpuCoreCount, smbdef::cpuCoreEnabled)),
      CountRow("threads", threads, missing, unreadable, SocketSum(sockets, smbdef::cpuThreadCount)),
  };
}

// CPUID and the time-stamp counter are read once, on whichever processor this thread runs, and
// that reading is compared with each populated socket. Each socket adds four rows, and the three
// machine-wide counts follow, so without populated sockets only those three remain.
std::vector<Row> CrossChecks(const std::string& backEnd, pugi::xml_node smbios) {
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
  return rows;
}

// What each hardware test needs, per device where it belongs to the package: the component makes
// one device of each populated socket.
struct ReadinessRow {
  // The test's name as HardwareTests lists it, which is also the key handed to TestAccess.
  std::string test;
  std::string device;  // "-" for what the whole machine shares
  dvmHardwareAccess access;
};

std::vector<ReadinessRow> Readiness(pugi::xml_node smbios) {
  // At least one package is assumed, so the per-package tests still get a row for PHYSICALCPU0
  // when SMBIOS shows no populated socket.
  const std::size_t packages = std::max<std::size_t>(1, PopulatedSockets(smbios).size());
  std::vector<ReadinessRow> rows;
  for (const HardwareTest& test : HardwareTests()) {
    // With two populated sockets a per-package test gets rows for PHYSICALCPU0 and PHYSICALCPU1,
    // and any other test gets one row.
    for (std::size_t package = 0; package < (test.perPackage ? packages : 1); ++package) {
      const std::string device = "PHYSICALCPU" + std::to_string(package);
      // A machine-wide test is still asked about as PHYSICALCPU0, though its row shows "-". The
      // result is dereferenced directly, so TestAccess must have an answer for each test that
      // HardwareTests lists.
      rows.push_back({test.test, test.perPackage ? device : "-", *TestAccess(device, test.test)});
    }
  }
  return rows;
}

std::string ReadinessVerdict(const dvmHardwareAccess& access) {
  // `checked` is tested before `ready`, so an access that was not checked is reported as such
  // whatever `ready` holds.
  if (!access.checked) return kNotChecked + access.remedy;
  return access.ready ? "ready" : "unreachable: " + access.remedy;
}

struct Findings {
  std::string backEnd;
  // A handle that does not own the tree; the pugi::xml_document it came from must outlive this
  // struct.
  pugi::xml_node smbios;
  std::vector<Row> crossChecks;
  std::vector<ReadinessRow> readiness;

  int Disagreements() const {
    return static_cast<int>(
        std::count_if(crossChecks.begin(), crossChecks.end(),
                      [](const Row& row) { return row.verdict == kDisagrees; }));
  }
  // Counts both kinds of row. A readiness row that was checked and found unreachable is not
  // included, so it does not change the exit status.
  int Unchecked() const {
    return static_cast<int>(
        std::count_if(crossChecks.begin(), crossChecks.end(),
                      [](const Row& row) { return row.unchecked; }) +
        std::count_if(readiness.begin(), readiness.end(),
                      [](const ReadinessRow& row) { return !row.access.checked; }));
  }
};

void PrintCrossChecks(std::ostream& out, const std::vector<Row>& rows) {
  Table table;
  table.AddRow({"check", "independent source", "SMBIOS", "verdict"});
  for (const Row& row : rows) table.AddRow({row.check, row.independent, row.smbios, row.verdict});
  out << "cross-checks (CPUID on this processor, the operating system, the time-stamp counter):\n";
  table.Print(out, "  ");
}

void PrintReadiness(std::ostream& out, const std::vector<ReadinessRow>& rows) {
  Table table;
  table.AddRow({"test", "device", "needs", "verdict"});
  for (const ReadinessRow& row : rows) {
    table.AddRow({row.test, row.device, row.access.needs, ReadinessVerdict(row.access)});
  }
  out << "hardware the tests need:\n";
  table.Print(out, "  ");
}

// The totals come last. The disagreements line is always written, with "none" for zero, while the
// line for checks not made appears only when there are some.
void PrintFindings(std::ostream& out, const Findings& findings) {
  Table summary;
  summary.AddRow({"back end:", findings.backEnd});
  summary.AddRow({"SMBIOS source:", SmbiosSource(findings.smbios)});
  summary.Print(out, "");
  PrintProcessors(out, findings.smbios);
  PrintInterfaces(out);
  PrintReadiness(out, findings.readiness);
  PrintCrossChecks(out, findings.crossChecks);
  const int disagreements = findings.Disagreements();
  const int unchecked = findings.Unchecked();
  out << "disagreements: " << (disagreements ? std::to_string(disagreements) : "none") << '\n';
  if (unchecked) out << "checks not made: " << unchecked << '\n';
}

// The JSON lines of host-check --json (docs/qvsdiag.md).
void PrintFindingsJson(std::ostream& out, const Findings& findings) {
  // Source and version are written as they stand in the XML, so absent values are empty strings
  // here, not the "-" or "none" of the text output.
  PrintJsonLine(out, {{"record", "hostCheck"},
                      {"backEnd", findings.backEnd},
                      {"smbiosSource", findings.smbios.attribute(smbdef::source).value()},
                      {"smbiosVersion", findings.smbios.attribute(smbdef::version).value()}});
  for (pugi::xml_node structure : findings.smbios.children(xml::structure)) {
    if (std::string(structure.attribute(xml::type).value()) != kProcessorStructure) continue;
    PrintJsonLine(out, {{"record", "processor"},
                        {"socket", Property(structure, smbdef::socket)},
                        {"family", Property(structure, smbdef::family)},
                        {"manufacturer", Property(structure, smbdef::manufacturer)},
                        {"version", Property(structure, smbdef::processorVersion)},
                        {"currentSpeed", Property(structure, smbdef::currentSpeed)},
                        {"maxSpeed", Property(structure, smbdef::maxSpeed)},
                        {"cores", Property(structure, smbdef::cpuCoreCount)},
                        {"populated", Property(structure, smbdef::socketPopulated) == "true"}});
  }
  PrintJsonLine(out, {{"record", "interfaces"},
                      {"processorAffinity", dvmCheckAffinityAvailability()},
                      {"availableMask", dvmGetCpuAvailMask()},
                      {"healthSensors", dvmIsHealthAvailable()},
                      {"hyperthreading", dvmIsHyperthreadingEnabled()},
                      {"factory", dvmIsFactory()},
                      {"diagsCD", dvmIsDiagsCD()}});
  // The "-" that marks a machine-wide test in the table becomes an empty device here.
  for (const ReadinessRow& row : findings.readiness) {
    PrintJsonLine(out, {{"record", "readiness"},
                        {"test", row.test},
                        {"device", row.device == "-" ? "" : row.device},
                        {"needs", row.access.needs},
                        {"checked", row.access.checked},
                        {"ready", row.access.ready},
                        {"remedy", row.access.remedy}});
  }
  // `agrees` is false for rows that were not compared or not checked as well. A reader must look
  // at `verdict` to tell a real disagreement from these.
  for (const Row& row : findings.crossChecks) {
    PrintJsonLine(out, {{"record", "crossCheck"},
                        {"check", row.check},
                        {"independent", row.independent},
                        {"smbios", row.smbios},
                        {"verdict", row.verdict},
                        {"agrees", row.verdict == kAgrees},
                        {"checked", !row.unchecked}});
  }
  PrintJsonLine(out, {{"record", "hostCheckSummary"},
                      {"disagreements", findings.Disagreements()},
                      {"unchecked", findings.Unchecked()}});
}

}  // namespace

int HostCheck(const Options& options, std::ostream& out) {
  // Taken before the first library call, so the reported run time includes the queries and the
  // counter measurement.
  const WallClock::time_point start = WallClock::now();
  const std::string backEnd = dvmGetPlatformStatus().backEnd;
  const std::string smbiosXml = dvmGetSmbiosInfo();
  // The XML is passed through unparsed and no check is made, so this path always returns success.
  if (options.xml) {
    out << smbiosXml << '\n';
    return kSuccess;
  }
  // Must stay in scope until the findings are printed, because findings.smbios points into it. If
  // the text yields no root element, that node is null and is treated as having no structures.
  pugi::xml_document document;
  document.load_string(smbiosXml.c_str());
  Findings findings;
  findings.backEnd = backEnd;
  findings.smbios = document.document_element();
  findings.readiness = Readiness(findings.smbios);
  findings.crossChecks = CrossChecks(backEnd, findings.smbios);
  // A test that cannot reach its hardware is a fact about the machine, not a fault of the check.
  const int status = findings.Disagreements() + findings.Unchecked() == 0 ? kSuccess : kFailed;
  if (!options.json) {
    PrintFindings(out, findings);
    return status;
  }
  // The same frame as every other command's records; no component is loaded to give a version.
  RunReport report;
  // The report carries only the command and its environment; the results themselves go out through
  // PrintFindingsJson between the run record and the summary.
  report.command = CommandName(options.command);
  report.commandLine = options.words;
  report.environment = ReadEnvironment(start, std::nullopt);
  PrintRunJson(out, report);
  PrintFindingsJson(out, findings);
  // Stamped after the findings are written and before the summary, so this end time can reach the
  // summary but not the run record above.
  report.environment.end = WallClock::now();
  PrintSummaryJson(out, report, status);
  return status;
}

}  // namespace qvsdiag
