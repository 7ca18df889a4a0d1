#include "qvscommon/platform/linux/SmbiosSynthesizer.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "hostapi/Utilities.h"
#include "qvscommon/platform/linux/CpuInfo.h"
#include "qvscommon/platform/smbios/SmbiosXml.h"

namespace qvs {

namespace {

const char* const kSynthesizedLayoutVersion = "3.0";
constexpr std::uint16_t kFirstProcessorHandle = 0x0400;
constexpr std::uint16_t kFirstCacheHandle = 0x0700;
constexpr unsigned int kCacheLevels = 3;

// The CPUID leaf 1 EDX bits under the names /proc/cpuinfo gives them.
struct FeatureFlag {
  const char* name;
  unsigned int bit;
};
constexpr FeatureFlag kLeaf1EdxFlags[] = {
    {"fpu", 0},      {"vme", 1},  {"de", 2},    {"pse", 3},  {"tsc", 4},    {"msr", 5},
    {"pae", 6},      {"mce", 7},  {"cx8", 8},   {"apic", 9}, {"sep", 11},   {"mtrr", 12},
    {"pge", 13},     {"mca", 14}, {"cmov", 15}, {"pat", 16}, {"pse36", 17}, {"pn", 18},
    {"clflush", 19}, {"dts", 21}, {"acpi", 22}, {"mmx", 23}, {"fxsr", 24},  {"sse", 25},
    {"sse2", 26},    {"ss", 27},  {"ht", 28},   {"tm", 29},  {"ia64", 30},  {"pbe", 31},
};

std::optional<long long> Field(const CpuInfoFields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::nullopt : ParseDecimal(found->second);
}

std::string TextField(const CpuInfoFields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

std::string Manufacturer(const std::string& vendor) {
  if (vendor == "GenuineIntel") return "Intel(R) Corporation";
  if (vendor == "AuthenticAMD") return "Advanced Micro Devices, Inc.";
  return vendor;
}

// CPUID leaf 1 EAX: stepping 3-0, model 7-4, family 11-8, extended model 19-16, extended family
// 27-20; the family field saturates at 0xF and the rest goes to the extended family.
std::optional<std::uint32_t> Signature(const CpuInfoFields& fields) {
  const auto family = Field(fields, "cpu family");
  const auto model = Field(fields, "model");
  const auto stepping = Field(fields, "stepping");
  if (!family || !model || !stepping || *family < 0 || *model < 0 || *stepping < 0) {
    return std::nullopt;
  }
  const auto baseFamily = static_cast<std::uint32_t>(std::min(*family, 0xFLL));
  const auto extendedFamily = static_cast<std::uint32_t>(*family - baseFamily) & 0xFFu;
  const auto modelBits = static_cast<std::uint32_t>(*model);
  return extendedFamily << 20 | ((modelBits >> 4) & 0xFu) << 16 | baseFamily << 8 |
         (modelBits & 0xFu) << 4 | (static_cast<std::uint32_t>(*stepping) & 0xFu);
}

std::optional<std::uint32_t> Features(const CpuInfoFields& fields) {
  const auto found = fields.find("flags");
  if (found == fields.end()) return std::nullopt;
  std::set<std::string> flags;
  std::istringstream words(found->second);
  for (std::string word; words >> word;) flags.insert(word);
  std::uint32_t edx = 0;
  for (const FeatureFlag& flag : kLeaf1EdxFlags) {
    if (flags.count(flag.name)) edx |= 1u << flag.bit;
  }
  return edx;
}

std::optional<std::uint16_t> ClampedMhz(double mhz) {
  if (!(mhz > 0)) return std::nullopt;
  return static_cast<std::uint16_t>(std::min(std::lround(mhz), 0xFFFFL));
}

// The rated speed: cpufreq's maximum where the kernel has a frequency driver, else cpuinfo's
// current speed.
std::optional<std::uint16_t> SpeedMhz(const HostFiles& files, int cpu,
                                      const CpuInfoFields& fields) {
  if (const auto khz = files.Number(CpuDirectory(cpu) + "/cpufreq/cpuinfo_max_freq")) {
    return ClampedMhz(static_cast<double>(*khz) / 1000.0);
  }
  const std::string mhz = TextField(fields, "cpu MHz");
  if (mhz.empty()) return std::nullopt;
  return ClampedMhz(std::strtod(mhz.c_str(), nullptr));
}

// sysfs writes cache sizes as "32K"; M and G are accepted too, a bare number is bytes.
std::optional<std::uint64_t> CacheKilobytes(const std::string& text) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  const std::string unit = end;
  if (unit == "K") return number;
  if (unit == "M") return number * 1024;
  if (unit == "G") return number * 1024 * 1024;
  if (unit.empty()) return number / 1024;
  return std::nullopt;
}

// Whether a sysfs processor list such as "0-3,8" names the processor; false for a malformed list.
bool InCpuList(const std::string& list, int cpu) {
  const char* item = list.c_str();
  while (*item != '\0') {
    char* end = nullptr;
    const long first = std::strtol(item, &end, 10);
    if (end == item) return false;
    long last = first;
    if (*end == '-') {
      item = end + 1;
      last = std::strtol(item, &end, 10);
      if (end == item) return false;
    }
    if (first <= cpu && cpu <= last) return true;
    if (*end != ',' && *end != '\0') return false;
    item = *end == ',' ? end + 1 : end;
  }
  return false;
}

// Per level, the size of the package's caches: every cache instance (told apart by the processors
// that share it) counted once, data and instruction caches of a level summed. The kernel lists,
// for each cache index of a processor, the processors whose same index is that very cache, so the
// files of a processor already listed at an index are not read again.
std::map<unsigned int, std::uint64_t> PackageCacheKilobytes(const HostFiles& files,
                                                            const std::vector<int>& cpus) {
  std::map<unsigned int, std::uint64_t> sizes;
  std::set<std::string> seen;
  std::map<int, std::set<int>> counted;  // by cache index, the processors whose cache is counted
  for (int cpu : cpus) {
    const std::string cacheRoot = CpuDirectory(cpu) + "/cache";
    for (int index : NumberedNames(files.List(cacheRoot), "index")) {
      if (counted[index].count(cpu)) continue;
      const std::string cache = cacheRoot + "/index" + std::to_string(index);
      const auto level = files.Number(cache + "/level");
      const auto size = CacheKilobytes(files.Line(cache + "/size").value_or(""));
      if (!level || *level < 1 || *level > kCacheLevels || !size) continue;
      const auto type = files.Line(cache + "/type");
      const auto shared = files.Line(cache + "/shared_cpu_list");
      const std::string instance =
          std::to_string(*level) + "/" + type.value_or("") + "/" + shared.value_or(cache);
      if (seen.insert(instance).second) sizes[static_cast<unsigned int>(*level)] += *size;
      if (!shared) continue;
      for (int other : cpus) {
        if (InCpuList(*shared, other)) counted[index].insert(other);
      }
    }
  }
  return sizes;
}

std::uint16_t CacheHandle(std::size_t packageIndex, unsigned int level) {
  return static_cast<std::uint16_t>(kFirstCacheHandle + packageIndex * kCacheLevels + level - 1);
}

void LinkCache(ProcessorRecord& processor, unsigned int level, std::uint16_t handle) {
  std::optional<std::uint16_t>* const links[] = {&processor.l1cache, &processor.l2cache,
                                                 &processor.l3cache};
  *links[level - 1] = handle;
}

ProcessorRecord Processor(const HostFiles& files, std::size_t packageIndex,
                          const std::vector<int>& cpus, const CpuInfoFields& fields) {
  ProcessorRecord record;
  record.handle = static_cast<std::uint16_t>(kFirstProcessorHandle + packageIndex);
  record.socket = strprintf("CPU %u", static_cast<unsigned>(packageIndex + 1));
  // The component falls back to the CPUID vendor text for this family.
  record.family = "Other";
  record.manufacturer = Manufacturer(TextField(fields, "vendor_id"));
  record.version = TextField(fields, "model name");
  record.signature = Signature(fields);
  record.features = Features(fields);
  record.currentSpeed = SpeedMhz(files, cpus.front(), fields);
  record.maxSpeed = record.currentSpeed;
  record.populated = true;
  record.status = "Enabled";
  const auto cores = Field(fields, "cpu cores");
  const auto coreCount =
      static_cast<std::uint16_t>(cores && *cores > 0 ? std::min(*cores, 0xFFFFLL) : cpus.size());
  record.coreCount = coreCount;
  record.coreEnabled = coreCount;
  record.threadCount = static_cast<std::uint16_t>(cpus.size());
  return record;
}

}  // namespace

XmlObject SynthesizeSmbios(const HostFiles& files) {
  const auto cpuInfo = ParseCpuInfo(files.Text("/proc/cpuinfo").value_or(""));
  XmlObject root = SmbiosRoot("synthesized", kSynthesizedLayoutVersion);
  std::vector<XmlObject> caches;
  std::size_t packageIndex = 0;
  for (const auto& [packageId, cpus] : ProcessorPackages(files)) {
    const auto fields = cpuInfo.find(cpus.front());
    ProcessorRecord processor = Processor(
        files, packageIndex, cpus, fields == cpuInfo.end() ? CpuInfoFields{} : fields->second);
    for (const auto& [level, kilobytes] : PackageCacheKilobytes(files, cpus)) {
      CacheRecord cache;
      cache.handle = CacheHandle(packageIndex, level);
      cache.designation = strprintf("L%u Cache", level);
      cache.level = level;
      cache.installedKilobytes = kilobytes;
      cache.maximumKilobytes = kilobytes;
      LinkCache(processor, level, cache.handle);
      caches.push_back(CacheStructure(cache));
    }
    root.AddObject(ProcessorStructure(processor));
    ++packageIndex;
  }
  for (const XmlObject& cache : caches) root.AddObject(cache);
  return root;
}

}  // namespace qvs
