/*
 * Builds the processor devices in a single pass. CPUDiscovery takes the topology from CPUID,
 * parses the SMBIOS tables into records, counts the populated sockets, settles the hyperthreading
 * state for the whole machine and then creates a device for each populated record. Core and thread
 * counts in a record take precedence over those of CPUID. The parsed tables must outlive the pass,
 * because the list of patch structures points into them. LinearProcNumber is cleared at the start
 * and filled only once the devices are in the set, since the filling goes through that set.
 */
#include "cpu/Discovery.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/PackageTopology.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"

// Advances for empty sockets too, so it stays equal to the zero-based position in the record list;
// after CPUDiscovery it holds the number of records.
std::int32_t cpu_socket = 0;

namespace StringParseUtility {

// Reading stops at the first character that is no digit of the base, so "1066 MHz" in base 10
// gives 1066. A failure is not reported separately: callers preset `value` with what they want to
// see in that case.
template <typename Unsigned>
Unsigned StringToValue(const std::string& text, Unsigned& value, int base) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  // strtoull accepts a minus sign and negates in unsigned arithmetic, so a negative text could
  // come back as a plausible positive number; it is turned away before the call.
  if (*begin == '-' || *begin == '\0') return value;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number look bad.
  errno = 0;
  const unsigned long long parsed = std::strtoull(begin, &end, base);
  // A number too wide for the target is refused instead of cut: 70000 read into 16 bits would
  // otherwise turn into 4464.
  if (end == begin || errno == ERANGE || parsed > std::numeric_limits<Unsigned>::max()) {
    return value;
  }
  value = static_cast<Unsigned>(parsed);
  return value;
}

// The template's body is in this source file, so other files can link only against the widths
// instantiated here; a further width needs its own line.
template std::uint16_t StringToValue<std::uint16_t>(const std::string&, std::uint16_t&, int);
template std::uint32_t StringToValue<std::uint32_t>(const std::string&, std::uint32_t&, int);

}  // namespace StringParseUtility

namespace {

// Keeps a zero count out of the topology, where coresPerPackage serves as a divisor.
unsigned int AtLeastOne(unsigned int value) { return value == 0 ? 1 : value; }

}  // namespace

// Starts from the defaults of one core and one logical processor and raises only what the vendor
// and CPUID level allow. An Intel package with 4 cores and 8 logical processors ends with
// logicalPerCore 2 and htSupported set.
CpuTopology TopologyFromCpuid() {
  CpuTopology t;
  const bool intel = cpuUtilIsIntel();
  const bool amd = cpuUtilIsAmd();
  const unsigned int maxLevel = cpuUtilGetCpuidMaxStandardLevel();
  const CpuidPackageCounts counts = cpuUtilGetPackageCounts();
  // An Intel processor whose highest standard level is below 4 keeps the default of one core, and
  // so does a processor of any other vendor.
  if ((intel && maxLevel >= 4) || (amd && maxLevel != 0)) {
    t.coresPerPackage = AtLeastOne(counts.cores);
    t.multiCore = t.coresPerPackage > 1;
  }
  if (intel && cpuUtilHasFeatureHTT()) {
    t.logicalPerPackage = AtLeastOne(counts.logical);
    // The division truncates, so fewer logical processors than cores would give 0; that is raised
    // to 1 and then reads as no hyperthreading. The divisor is at least 1, from the default or
    // from AtLeastOne.
    t.logicalPerCore = AtLeastOne(t.logicalPerPackage / t.coresPerPackage);
    t.htSupported = t.logicalPerCore != 1;
  } else if (amd) {
    // logicalPerCore and htSupported keep their defaults here, so HyperthreadingEnabled returns
    // false for AMD packages without asking the driver or the mask.
    t.logicalPerPackage = AtLeastOne(counts.logical);
  }
  if (t.htSupported) {
    dbgprintf("Hyperthreading Capable=%x\n", 1);
  } else {
    dbgprintf("Hyperthreading Not Capable=%x\n", 0);
  }
  dbgprintf("Number of cores per cpu package = %d\n", t.coresPerPackage);
  dbgprintf("Number of logical processors per cpu package = %d\n", t.logicalPerPackage);
  dbgprintf("Number of logical processors per core = %d\n", t.logicalPerCore);
  return t;
}

namespace {

// What "property[@name='NAME']/@value" selects first: the value of the first property child of
// that name that has one. Walked directly, since an XPath evaluation mirrors the whole element.
std::string PropertyValue(const XmlObject& structure, const char* property) {
  for (const XmlObject& child : structure.GetChildren()) {
    if (child.name == "property" && child.HasAttribute("name") &&
        child.GetAttributeValue("name") == property && child.HasAttribute("value")) {
      return child.GetAttributeValue("value");
    }
  }
  return "";
}

// What "structure[@type='TYPE']" selects: the structure children of that type, in order.
std::vector<const XmlObject*> StructuresOfType(const XmlObject& smbios, const char* type) {
  // The pointers refer to children of `smbios`, so they hold only as long as that object lives and
  // its list of children is left alone.
  std::vector<const XmlObject*> found;
  for (const XmlObject& child : smbios.GetChildren()) {
    if (child.name == "structure" && child.HasAttribute("type") &&
        child.GetAttributeValue("type") == type) {
      found.push_back(&child);
    }
  }
  return found;
}

// Missing text, text without a number and values above 65535 all give 0, which CountsOf takes to
// mean that the record does not state the count.
std::uint16_t Decimal16(const std::string& text) {
  std::uint16_t value = 0;
  return StringParseUtility::StringToValue(text, value, 10);
}

// Base 16 lets strtoull skip an optional 0x, so "0x106A5" and "106A5" read the same.
std::uint32_t Hex32(const std::string& text) {
  std::uint32_t value = 0;
  return StringParseUtility::StringToValue(text, value, 16);
}

// Ties one cache level of a processor record to the structure it refers to: `handle` finds the
// structure, `constant` and `caption` label the copy made of it.
struct CacheLink {
  const char* constant;
  const char* caption;
  std::string handle;
};

// The cache structures by handle, each with its place in the table, looked up once per processor
// record instead of searching the whole table for each.
struct CacheStructure {
  std::size_t position;
  const XmlObject* structure;
};
using CacheIndex = std::unordered_map<std::string, std::vector<CacheStructure>>;

CacheIndex IndexCaches(const XmlObject& smbios) {
  CacheIndex index;
  std::size_t position = 0;
  for (const XmlObject* cache : StructuresOfType(smbios, "7")) {
    // Each handle maps to a list, so structures that share one are all kept. The position counts
    // across the whole table, not within one handle, which is what lets AttachCaches restore the
    // table's order.
    index[cache->GetAttributeValue("handle", "noChacheHandle")].push_back({position++, cache});
  }
  return index;
}

// A structure goes to the first level whose handle it carries; the caches keep the table's order.
void AttachCaches(const CacheIndex& caches, const std::string (&handles)[3],
                  SMBIOS_CpuInfo& record) {
  // The order of this array sets the precedence when two levels carry the same handle.
  const CacheLink links[] = {{smbdef::l1cache, N_("L1 Cache"), handles[0]},
                             {smbdef::l2cache, N_("L2 Cache"), handles[1]},
                             {smbdef::l3cache, N_("L3 Cache"), handles[2]}};
  std::vector<std::pair<CacheStructure, const CacheLink*>> matched;
  for (const CacheLink& link : links) {
    const auto earlier = [&link](const CacheLink& other) { return other.handle == link.handle; };
    // The search stops at `link` itself, so any other result means that an earlier level has the
    // same handle. If L2 and L3 name the same structure, it is attached once, as the L2 cache;
    // without this check it would appear twice.
    if (std::find_if(links, &link, earlier) != &link) continue;
    const auto found = caches.find(link.handle);
    if (found == caches.end()) continue;
    for (const CacheStructure& cache : found->second) matched.emplace_back(cache, &link);
  }
  // Matches were gathered level by level. If the table lists the L3 structure before the L1
  // structure, L3 comes first again after sorting. Positions are unique, so it does not matter
  // that std::sort is not stable.
  std::sort(matched.begin(), matched.end(),
            [](const auto& a, const auto& b) { return a.first.position < b.first.position; });
  for (const auto& [cache, link] : matched) {
    // Another processor record may refer to the same structure, so the labels go on a copy and the
    // parsed table stays unchanged.
    XmlObject copy = *cache.structure;
    copy.SetAttribute("name", link->constant);
    copy.SetAttribute("caption", Translate(link->caption));
    record.Caches.push_back(copy);
  }
}

SMBIOS_CpuInfo RecordOf(const CacheIndex& caches, const XmlObject& structure) {
  SMBIOS_CpuInfo record;
  record.Family = PropertyValue(structure, smbdef::family);
  dbgprintf("\nfamilyProperty=%s\n", record.Family.c_str());
  record.Socket = PropertyValue(structure, smbdef::socket);
  record.Manufacturer = PropertyValue(structure, smbdef::manufacturer);
  dbgprintf("manufacturerProperty=%s\n", record.Manufacturer.c_str());
  record.Speed = Decimal16(PropertyValue(structure, smbdef::currentSpeed));
  // Only the exact text "true" counts as populated; a missing property leaves the socket empty,
  // and CPUDiscovery then creates no device for it.
  record.SocketPopulated = PropertyValue(structure, smbdef::socketPopulated) == "true";
  record.CpuidEax = Hex32(PropertyValue(structure, smbdef::cpuidStdLv1eax));
  record.CpuidEdx = Hex32(PropertyValue(structure, smbdef::cpuidStdLv1edx));
  record.ProcessorVersion = PropertyValue(structure, smbdef::processorVersion);
  dbgprintf("processorVersionProperty = %s\n", record.ProcessorVersion.c_str());
  record.ExternalClock = Decimal16(PropertyValue(structure, smbdef::externalClock));
  // The low four bits of the CPUID signature are the stepping: 0x106A5 gives 5.
  record.Stepping = static_cast<std::uint16_t>(record.CpuidEax & 0xF);
  const std::string cacheHandles[3] = {PropertyValue(structure, smbdef::l1cache),
                                       PropertyValue(structure, smbdef::l2cache),
                                       PropertyValue(structure, smbdef::l3cache)};
  record.cpuCoreCount = Decimal16(PropertyValue(structure, smbdef::cpuCoreCount));
  record.cpuCoreEnabled = Decimal16(PropertyValue(structure, smbdef::cpuCoreEnabled));
  record.cpuThreadCount = Decimal16(PropertyValue(structure, smbdef::cpuThreadCount));

  // "Unknown" has to match in full and untranslated, while "Other" is looked for in translation
  // and only at the start, so a longer text beginning with it matches as well.
  if (record.Family == "Unknown" || record.Family.rfind(Translate("Other"), 0) == 0) {
    dbgprintf("family string is Unknown or Other\n");
    const std::string vendor = CPUIDGetProcText();
    // ProcessorVersion stands in when CPUID yields no text, so it has to be read before this
    // point.
    record.Family = vendor.empty() ? record.ProcessorVersion : vendor;
  }
  AttachCaches(caches, cacheHandles, record);
  return record;
}

// Parses the SMBIOS tables into `smbios`, which the caller keeps for the rest of the run, and
// reads one record per processor structure.
void ReadProcessorRecords(XmlObject& smbios, std::vector<SMBIOS_CpuInfo>& list) {
  // Callers get only the records of this run, even if they pass a list that was filled before.
  list.clear();
  dbgprintf("\n*****GetCPUFromSMBIOS() ***************\n");
  // The tables must be in place before the index is built, as the index stores pointers into
  // `smbios`; assigning to it later would leave them dangling.
  smbios = XmlObject(dvmGetSmbiosInfo());
  const CacheIndex caches = IndexCaches(smbios);
  for (const XmlObject* structure : StructuresOfType(smbios, "4")) {
    list.push_back(RecordOf(caches, *structure));
  }
}

// The OEM structures that list processor patches by CPUID signature.
std::vector<const XmlObject*> PatchStructures(const XmlObject& smbios) {
  // These pointers depend on `smbios` in the same way as those of StructuresOfType. CPUDiscovery
  // collects them once and hands the same list to every device.
  std::vector<const XmlObject*> patches;
  for (const XmlObject& structure : smbios.GetChildren()) {
    if (compare_nocase(structure.name, xmldef::structure, kCompareWholeText) == 0 &&
        structure.GetAttributeValue(xmldef::type, "") == "199") {
      patches.push_back(&structure);
    }
  }
  return patches;
}

// Traces the patches listed for the signature; every processor counts as supported.
bool PatchCpuidOf(const std::vector<const XmlObject*>& patches, unsigned int signature) {
  for (const XmlObject* structure : patches) {
    for (const XmlObject& property : structure->GetChildren()) {
      if (compare_nocase(property.name, xmldef::property, kCompareWholeText) != 0) continue;
      const std::string name = property.GetAttributeValue(xmldef::name, "");
      // Values are read as hexadecimal, and one that cannot be read is traced as 0.
      const std::uint32_t value = Hex32(property.GetAttributeValue(xmldef::value, ""));
      if (compare_nocase(name, smbdef::NumberOfPatches, kCompareWholeText) == 0) {
        dbgprintf("NumberOfPatchCPUID= %x\n", value & 0xFFFF);
      } else if (compare_nocase(name, smbdef::PatchCPUID, kCompareWholeText) == 0) {
        dbgprintf("PatchID= %x\n", value);
        dbgprintf("EaxCpuid= %x\n", signature);
      }
    }
  }
  return true;
}

}  // namespace

// The checks run from cheapest answer to estimate: a machine without the capability is settled at
// once, the health driver's answer is final when it is available, and only otherwise is the
// affinity mask counted.
bool HyperthreadingEnabled(const CpuTopology& t, unsigned int populatedSockets) {
  if (!t.htSupported) return false;
  if (dvmIsHealthAvailable()) {
    dbgprintf("EV access\n");
    const bool enabled = dvmIsHyperthreadingEnabled();
    dbgprintf(enabled ? "HyperThreading is enabled\n" : "HyperThreading is disabled\n");
    return enabled;
  }
  const std::uint32_t mask = dvmGetCpuAvailMask();
  dbgprintf("cpuMask=%x\n", mask);
  const unsigned int schedulable = static_cast<unsigned int>(std::bitset<32>(mask).count());
  dbgprintf("Number of processors OS will allow to be scheduled %d\n", schedulable);
  // The numbers must match exactly. Two populated sockets with 8 logical processors each need 16
  // bits in the mask: 0xFFFF means enabled, while 0x5555 has only 8 set and means disabled.
  const bool enabled = populatedSockets * t.logicalPerPackage == schedulable;
  dbgprintf("HTenabled is %d\n", enabled);
  return enabled;
}

namespace {

// A package's own counts: its SMBIOS record's enabled cores, else its core count, and its thread
// count; where the record has none, what CPUID counts.
struct PackageCounts {
  unsigned int cores;
  unsigned int logical;
};

// Cores and threads fall back independently, so a record with 6 enabled cores out of 8 and no
// thread count gives 6 cores together with the logical count from CPUID.
PackageCounts CountsOf(const SMBIOS_CpuInfo& record, const CpuTopology& t) {
  const unsigned int tableCores =
      record.cpuCoreEnabled != 0 ? record.cpuCoreEnabled : record.cpuCoreCount;
  if (tableCores != 0) dbgprintf("SMBIOS coresPerPackage: %d\n", tableCores);
  return {tableCores != 0 ? tableCores : t.coresPerPackage,
          record.cpuThreadCount != 0 ? record.cpuThreadCount : t.logicalPerPackage};
}

// The description: family and "Processor", the manufacturer in front when it is neither Intel's
// nor AMD's, and the dual- or quad-core prefix of multi-core AMD packages. The prefix follows the
// package's own core count, so a package of another count gets none (only the blank before it).
std::string Description(const SMBIOS_CpuInfo& record, bool multiCore, unsigned int cores) {
  dbgprintf("Family string = %s\n", record.Family.c_str());
  std::string description = record.Family + " " + Translate("Processor");
  dbgprintf("desc = %s\n", description.c_str());
  // The search covers the family text just built, not the manufacturer field, so a family that
  // already names either vendor does not get the manufacturer in front.
  if (description.find("Intel") == std::string::npos &&
      description.find("AMD") == std::string::npos) {
    description = record.Manufacturer + " " + description;
    dbgprintf("Not an Intel/AMD, desc=%s, manufacturer = %s \n", description.c_str(),
              record.Manufacturer.c_str());
  }
  // Comes after the manufacturer step because that step can bring in the "AMD" tested here: family
  // "Opteron" from manufacturer "AMD" has become "AMD Opteron Processor" and now qualifies for the
  // prefix.
  if (multiCore && description.find("AMD") != std::string::npos && cores > 1) {
    std::string prefix;
    if (cores == 2) prefix = Translate("Dual-core");
    if (cores == 4) prefix = Translate("Quad-core");
    description = prefix + " " + description;
  }
  return description;
}

// Mixes three scopes: the record and `counts` belong to this package, `t` and `htEnabled` describe
// the whole machine, and `patches` is shared by all devices of the run.
void FillDevice(CPUDevice& device, const SMBIOS_CpuInfo& record, const CpuTopology& t,
                const PackageCounts& counts, bool htEnabled, const std::string& description,
                const std::string& caption, const std::vector<const XmlObject*>& patches) {
  device.socketDesignation = record.Socket;
  device.manufacturer = record.Manufacturer;
  dbgprintf("cpu.Speed = %d\n", record.Speed);
  device.speedText = SpeedText(record.Speed);
  device.speedMHz = record.Speed;
  // Appends, so caches the device already holds are kept.
  device.caches.insert(device.caches.end(), record.Caches.begin(), record.Caches.end());
  device.processorVersion = record.ProcessorVersion;
  device.externalClock = record.ExternalClock;
  device.stepping = record.Stepping;
  device.numberOfCores = static_cast<std::uint16_t>(counts.cores);
  device.logicalProcessors = static_cast<std::uint16_t>(counts.logical);
  device.supportedProcessor = PatchCpuidOf(patches, record.CpuidEax);
  device.htSupported = t.htSupported;
  device.discovered = true;
  device.htEnabled = htEnabled;
  device.description = description;
  dbgprintf("SetDescription, desc = %s\n", description.c_str());
  device.caption = caption;
  dbgprintf("caption = %s\n", caption.c_str());
  device.installed = record.SocketPopulated;
}

}  // namespace

std::string SpeedText(unsigned int megahertz) {
  if (megahertz <= 1000) return strprintf("%d MHz", megahertz);
  const unsigned int tens = (megahertz + 5) / 10;  // whole 10 MHz steps, rounded
  // Rounding comes before the digits are split, so a carry reaches the whole GHz: 2996 becomes 300
  // steps and prints "3.00 Ghz", and 2396 becomes 240 and prints "2.40 Ghz".
  return strprintf("%d.%d%d Ghz", tens / 100, tens / 10 % 10, tens % 10);
}

// The parsed tables are dropped on return; the records stay usable because they hold their own
// strings and cache copies.
void GetCPUSFromSMBIOS(std::vector<SMBIOS_CpuInfo>& list) {
  XmlObject smbios;
  ReadProcessorRecords(smbios, list);
}

bool GetPatchCpuid(unsigned int signature) {
  // Needs a name of its own: the pointers from PatchStructures lead into it and are followed in
  // the next call. The tables are fetched and parsed anew on each call.
  const XmlObject smbios(dvmGetSmbiosInfo());
  return PatchCpuidOf(PatchStructures(smbios), signature);
}

void CPUDiscovery(DeviceSet& devices) {
  cpu_socket = 0;
  // Entries of an earlier run would otherwise remain visible until FillLinearProcNumber runs at
  // the end.
  for (int& entry : LinearProcNumber) entry = -1;
  const CpuTopology t = TopologyFromCpuid();

  std::vector<SMBIOS_CpuInfo> records;
  XmlObject smbios;
  ReadProcessorRecords(smbios, records);
  const std::vector<const XmlObject*> patches = PatchStructures(smbios);
  unsigned int populated = 0;
  // The total has to be known before HyperthreadingEnabled is called, which multiplies it by the
  // logical processors per package.
  for (const SMBIOS_CpuInfo& record : records) populated += record.SocketPopulated ? 1 : 0;
  dbgprintf("numSmbiosProcs = %d\n", static_cast<int>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int index = static_cast<int>(i);
    dbgprintf("SMBIOS cpulist[%d].SocketPopulated = %d\n", index, records[i].SocketPopulated);
    dbgprintf("SMBIOS cpulist[%d].cpuCoreEnabled  = %d\n", index, records[i].cpuCoreEnabled);
    dbgprintf("SMBIOS cpulist[%d].cpuCoreCount    = %d\n", index, records[i].cpuCoreCount);
    dbgprintf("SMBIOS cpulist[%d].cpuThreadCount  = %d\n", index, records[i].cpuThreadCount);
  }
  dbgprintf("HTsupported = %d\n", t.htSupported);
  const bool htEnabled = HyperthreadingEnabled(t, populated);
  dbgprintf("Number of physical processor sockets %d\n", static_cast<int>(records.size()));
  dbgprintf("Number of populated physical processor sockets %d\n", populated);

  // cpu_socket is stepped in the loop header so that the `continue` statements below cannot leave
  // it behind the index.
  for (std::size_t i = 0; i < records.size(); ++i, ++cpu_socket) {
    dbgprintf("Entering Smbios\n");
    const SMBIOS_CpuInfo& record = records[i];
    if (!record.SocketPopulated) continue;
    const int socketNumber = static_cast<int>(i) + 1;
    const PackageCounts counts = CountsOf(record, t);
    // Leaves room for a package and its cores in the numbering: with 4 cores per package, records
    // 0, 1 and 2 ask for PHYSICALCPU1, PHYSICALCPU6 and PHYSICALCPU11. Empty sockets use up their
    // numbers too.
    const std::string requested =
        strprintf("PHYSICALCPU%d", static_cast<int>(i * (counts.cores + 1) + 1));
    dbgprintf("Before CreateCPUDevice() devname =%s\n", requested.c_str());
    std::unique_ptr<CPUDevice> device(CreateCPUDevice(requested));
    dbgprintf("After CreateCPUDevice() \n");
    if (!device) continue;
    dbgprintf("pDevice != NULL \n");
    const std::string description = Description(record, t.multiCore, counts.cores);
    // With untranslated words, the second record with 4 cores reads "Processor Package 2 (Socket
    // 2, Core = 4)".
    const std::string caption = strprintf(
        "%s %d (%s %d, %s = %d)", Translate("Processor Package").c_str(), socketNumber,
        Translate("Socket").c_str(), socketNumber, Translate("Core").c_str(), counts.cores);
    FillDevice(*device, record, t, counts, htEnabled, description, caption, patches);
    // Ownership passes to the set only if the insertion succeeds. A device refused as a duplicate
    // stays with the unique_ptr and is deleted at the end of this iteration.
    if (devices.insert(device.get()).second) device.release();
  }
  FillLinearProcNumber(devices);
  dbgprintf("LinearProcNum=");
  for (int entry : LinearProcNumber) dbgprintf("%d,", entry);
  dbgprintf("\n");
}
