/*
 * Reads the processor's identity straight from the hardware and the kernel: CPUID for vendor,
 * signature and brand, the sysfs topology files for counts, and the time-stamp counter for its
 * rate. The functions share no state and can be called in any order. A source that gives nothing
 * shows as an empty field or an empty optional.
 */
#include "Identity.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <set>
#include <thread>
#include <utility>

namespace qvsdiag {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kExtendedFamily = 0xF;

std::optional<int> ReadNumber(const fs::path& path) {
  std::ifstream file(path);
  int value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// Appends each register's bytes in memory order, lowest byte first on x86. The caller chooses the
// register order.
std::string Registers(std::initializer_list<unsigned> words) {
  std::string text;
  for (unsigned word : words) text.append(reinterpret_cast<const char*>(&word), sizeof word);
  return text;
}

std::string BrandString() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 returns the highest extended leaf. The brand needs three leaves of 16 bytes
  // each.
  if (__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004) return "";
  std::string brand;
  for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    __get_cpuid(leaf, &eax, &ebx, &ecx, &edx);
    brand += Registers({eax, ebx, ecx, edx});
  }
  brand = brand.c_str();  // ends at the first NUL
  const auto first = brand.find_first_not_of(' ');
  return first == std::string::npos ? ""
                                    : brand.substr(first, brand.find_last_not_of(' ') - first + 1);
}

}  // namespace

// For 0x00A20F12 the family is 0xF + 0xA = 0x19, the model 0x2 << 4 | 0x1 = 0x21 and the stepping
// 2.
Signature DecodeSignature(std::uint32_t eax) {
  Signature signature;
  const unsigned base = (eax >> 8) & 0xF;
  signature.family = base == kExtendedFamily ? base + ((eax >> 20) & 0xFF) : base;
  signature.model = (eax >> 4) & 0xF;
  if (base == 6 || base == kExtendedFamily) signature.model |= ((eax >> 16) & 0xF) << 4;
  signature.stepping = eax & 0xF;
  return signature;
}

CpuidIdentity ReadCpuid() {
  CpuidIdentity identity;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return identity;
  // The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel".
  identity.vendor = Registers({ebx, edx, ecx});
  if (eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) identity.signatureEax = eax;
  identity.brand = BrandString();
  return identity;
}

std::optional<Topology> ReadTopology(const std::string& cpuRoot) {
  static const std::regex kProcessor("cpu[0-9]+");
  std::set<int> packages;
  // Core numbers repeat across packages, so they are counted as pairs: two packages with cores 0
  // to 3 give 8, not 4.
  std::set<std::pair<int, int>> cores;
  int threads = 0;
  std::error_code error;
  // With the error code, a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(cpuRoot, error)) {
    if (!std::regex_match(entry.path().filename().string(), kProcessor)) continue;
    // Offline processors have no topology.
    const auto package = ReadNumber(entry.path() / "topology/physical_package_id");
    const auto core = ReadNumber(entry.path() / "topology/core_id");
    if (!package || !core) continue;
    packages.insert(*package);
    cores.emplace(*package, *core);
    ++threads;
  }
  if (threads == 0) return std::nullopt;
  return Topology{static_cast<int>(packages.size()), static_cast<int>(cores.size()), threads};
}

std::optional<double> MeasureTscMHz(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const unsigned long long startTicks = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  const unsigned long long endTicks = __rdtsc();
  const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
  if (endTicks <= startTicks || elapsed.count() <= 0) return std::nullopt;
  // Ticks per microsecond are MHz: 750,000,000 ticks in 250,000 µs give 3000. The measured time is
  // used because a sleep may overrun.
  return static_cast<double>(endTicks - startTicks) / elapsed.count();
}

}  // namespace qvsdiag
