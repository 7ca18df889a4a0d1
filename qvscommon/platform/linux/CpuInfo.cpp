/*
 * Builds the identity facts of each physical package from sysfs and /proc/cpuinfo. sysfs decides
 * which packages and processors exist, while cpuinfo only supplies descriptive text, looked up by
 * processor number. ReadPackageFacts joins the two: it walks the packages and takes the cpuinfo
 * block of each one's first processor.
 */
#include "qvscommon/platform/linux/CpuInfo.h"

#include <sstream>

namespace qvs {

namespace {

const char* const kCpuRoot = "/sys/devices/system/cpu";

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string TextOf(const CpuInfoFields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

// Nothing when the field is absent, negative or not a whole decimal number; an absent key becomes
// empty text, which ParseDecimal refuses.
std::optional<unsigned> NumberOf(const CpuInfoFields& fields, const char* key) {
  const auto number = ParseDecimal(TextOf(fields, key));
  if (!number || *number < 0) return std::nullopt;
  return static_cast<unsigned>(*number);
}

}  // namespace

std::string CpuDirectory(int cpu) { return std::string(kCpuRoot) + "/cpu" + std::to_string(cpu); }

std::map<int, CpuInfoFields> ParseCpuInfo(const std::string& text) {
  std::map<int, CpuInfoFields> blocks;
  CpuInfoFields* block = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first colon splits the line, so a value may itself contain colons.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "processor") {
      const auto number = ParseDecimal(value);
      // The pointer stays valid while std::map gains further blocks. After an unreadable number it
      // is null, so the fields that follow are dropped instead of landing in the previous block.
      block = number ? &blocks[static_cast<int>(*number)] : nullptr;
    } else if (block) {
      (*block)[key] = value;
    }
  }
  return blocks;
}

std::map<long long, std::vector<int>> ProcessorPackages(const HostFiles& files) {
  std::map<long long, std::vector<int>> packages;
  for (int cpu : NumberedNames(files.List(kCpuRoot), "cpu")) {
    // A missing or unparsable "online" file counts as online.
    if (files.Number(CpuDirectory(cpu) + "/online").value_or(1) == 0) continue;
    const auto package = files.Number(CpuDirectory(cpu) + "/topology/physical_package_id");
    // Recent kernels keep the topology of an offline processor with package -1.
    if (package && *package >= 0) packages[*package].push_back(cpu);
  }
  // A package comes into being only when a processor is added to it, so no list here is empty and
  // callers may use front().
  return packages;
}

std::vector<dvmPackageFacts> ReadPackageFacts(const HostFiles& files) {
  const auto cpuInfo = ParseCpuInfo(files.Text("/proc/cpuinfo").value_or(""));
  std::vector<dvmPackageFacts> facts;
  for (const auto& [packageId, cpus] : ProcessorPackages(files)) {
    dvmPackageFacts package;
    package.package = static_cast<int>(packageId);
    package.cpus = cpus;
    const auto block = cpuInfo.find(cpus.front());
    const CpuInfoFields fields = block == cpuInfo.end() ? CpuInfoFields{} : block->second;
    package.vendor = TextOf(fields, "vendor_id");
    package.family = NumberOf(fields, "cpu family");
    package.model = NumberOf(fields, "model");
    package.stepping = NumberOf(fields, "stepping");
    package.brand = TextOf(fields, "model name");
    package.microcode = TextOf(fields, "microcode");
    if (package.microcode.empty()) {
      package.microcode =
          files.Line(CpuDirectory(cpus.front()) + "/microcode/version").value_or("");
    }
    facts.push_back(package);
  }
  return facts;
}

}  // namespace qvs
