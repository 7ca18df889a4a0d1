/*
 * Answers the platform's hardware questions from a parsed platform script instead of from real
 * hardware. ScriptedPlatform forwards to State, which keeps the script unchanged and builds from
 * it the parts that change with use: a register map that writes update, port and clock sequences
 * that advance on each read, and the sensors. State's mutex guards registers, sequences, fault
 * counts and request records, while the sensors have a lock of their own. Simulated thread
 * affinity lives outside State, in thread-local maps keyed by the platform's serial number, so it
 * belongs to one thread and one platform together.
 */
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "hostapi/Utilities.h"
#include "qvscommon/platform/HardwareAccess.h"
#include "qvscommon/platform/scripted/PlatformScript.h"
#include "qvscommon/platform/smbios/SmbiosXml.h"

namespace qvs {

namespace {

// What the scripted machine's test would need, named as on a real machine: package N's processor
// is taken to be processor N.
std::string ScriptedNeeds(dvmHardware hardware, std::uint32_t package, bool present) {
  switch (hardware) {
    case dvmHardware::msr:
      return MsrDevice(package);
    case dvmHardware::ioPorts:
      return kPortDevice;
    case dvmHardware::cmosClock:
      return kClockDevices;
    case dvmHardware::cpufreq:
      // A directory that exists can only fall short on permission, so the governor file is named;
      // otherwise the directory itself is what is missing.
      return present ? "write access to " + CpufreqDirectory(0) + "/scaling_governor"
                     : CpufreqDirectory(0);
    case dvmHardware::healthSensors:
      break;
  }
  return "a temperature sensor of package " + std::to_string(package);
}

// Takes the next item on each call; past the end it starts again or keeps giving the last one.
template <typename Item>
class Sequence {
 public:
  Sequence() = default;
  Sequence(std::vector<Item> items, bool repeat) : items_(std::move(items)), repeat_(repeat) {}

  bool Empty() const { return items_.empty(); }

  // There must be at least one item, since items_[next_] is read unchecked; CmosTime and
  // ReadTemperature ask Empty first. Items 1, 2 come out as 1, 2, 1, 2 with repeat and as 1, 2, 2,
  // 2 without. The reference stays valid after next_ moves because the items themselves are not
  // touched.
  const Item& Next() {
    const Item& item = items_[next_];
    if (next_ + 1 < items_.size()) {
      ++next_;
    } else if (repeat_) {
      next_ = 0;
    }
    return item;
  }

 private:
  std::vector<Item> items_;
  bool repeat_ = false;
  std::size_t next_ = 0;
};

class ScriptedSensor : public TemperatureSensor {
 public:
  ScriptedSensor(std::uint32_t locationCode, std::vector<PropertyData> properties)
      : locationCode_(locationCode), properties_(std::move(properties)) {}

  std::uint32_t GetLocationCode() const override { return locationCode_; }

  // The pointers lead into properties_, which is not resized after construction, so they hold as
  // long as the sensor does.
  Enumeration<PropertyData*> GetProperties() override {
    std::vector<PropertyData*> elements;
    for (PropertyData& property : properties_) elements.push_back(&property);
    return Enumeration<PropertyData*>(std::move(elements));
  }

 private:
  const std::uint32_t locationCode_;
  std::vector<PropertyData> properties_;
};

class ScriptedSensors : public DataRepository {
 public:
  explicit ScriptedSensors(const std::vector<SensorScript>& sensors) {
    for (const SensorScript& script : sensors) {
      Slot slot;
      // A missing sensor still takes a slot, so that indexes follow the script's order and the
      // count includes it.
      if (!script.missing) {
        slot.sensor = std::make_unique<ScriptedSensor>(script.locationCode, script.properties);
      }
      slot.readings = Sequence<std::optional<SensorReading>>(script.readings, false);
      slots_.push_back(std::move(slot));
    }
  }

  unsigned int GetTemperatureSensorCount() override {
    return static_cast<unsigned int>(slots_.size());
  }

  // The slot keeps ownership. Null stands both for an index past the end and for a sensor scripted
  // as missing.
  TemperatureSensor* GetTemperatureSensor(unsigned int index) override {
    return index < slots_.size() ? slots_[index].sensor.get() : nullptr;
  }

  // On failure temperature and status keep the caller's values.
  bool ReadTemperature(unsigned int index, std::uint8_t& temperature,
                       std::uint8_t& status) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= slots_.size() || !slots_[index].sensor || slots_[index].readings.Empty()) {
      return false;
    }
    const std::optional<SensorReading>& reading = slots_[index].readings.Next();
    // An empty reading is a scripted failure that uses up its turn: 40, none, 42 gives a success,
    // a failure, then 42 on every later call.
    if (!reading) return false;
    temperature = reading->temperature;
    status = reading->status;
    return true;
  }

 private:
  struct Slot {
    std::unique_ptr<ScriptedSensor> sensor;  // none: the sensor cannot be had
    Sequence<std::optional<SensorReading>> readings;
  };

  // Guards the position inside each reading sequence. The slots themselves are fixed after
  // construction, so the count and the sensor pointers are read without it.
  std::mutex lock_;
  std::vector<Slot> slots_;
};

// Wildcards for an entry that names no processor or no address. Keys are signed 64-bit, so even
// processor or address 0xFFFFFFFF becomes 4294967295 and cannot collide with -1.
constexpr std::int64_t kAnyProcessor = -1;
constexpr std::int64_t kAnyAddress = -1;

// Without a value the entry only contributes its fail flags, and a read takes its value from a
// less specific entry if there is one.
struct MsrCell {
  std::optional<std::uint64_t> value;
  bool failRead = false;
  bool failWrite = false;
};

using MsrKey = std::pair<std::int64_t, std::int64_t>;  // processor, address

std::map<MsrKey, MsrCell> MsrCells(const std::vector<MsrScript>& msrs) {
  std::map<MsrKey, MsrCell> cells;
  for (const MsrScript& msr : msrs) {
    const MsrKey key{msr.processor ? std::int64_t{*msr.processor} : kAnyProcessor,
                     msr.address ? std::int64_t{*msr.address} : kAnyAddress};
    // A later entry with the same processor and address replaces the earlier one whole, flags
    // included.
    cells[key] = {msr.value, msr.failRead, msr.failWrite};
  }
  return cells;
}

std::map<std::uint16_t, Sequence<std::uint8_t>> PortSequences(
    const std::map<std::uint16_t, PortScript>& ports) {
  std::map<std::uint16_t, Sequence<std::uint8_t>> sequences;
  for (const auto& [address, port] : ports) sequences[address] = {port.values, port.repeat};
  return sequences;
}

// Each platform gets its own number, so a thread's simulated masks of an earlier platform (tests
// install several) are never mistaken for this one's.
std::atomic<unsigned long long> g_platformSerial{0};
// Being thread-local, these maps need no lock: a thread sees and changes just its own entries.
thread_local std::map<unsigned long long, std::uint32_t> t_taskMasks;
// A thread pinned to a processor above 31, which no mask holds, by platform.
thread_local std::map<unsigned long long, std::uint32_t> t_pinnedAbove31;

}  // namespace

class ScriptedPlatform::State {
 public:
  explicit State(PlatformScript script)
      : script_(std::move(script)),
        serial_(++g_platformSerial),
        msrs_(MsrCells(script_.msrs)),
        ports_(PortSequences(script_.ports)),
        cmos_(script_.cmosTimes, false),
        sensors_(script_.sensors) {}

  const PlatformScript& Script() const { return script_; }
  ScriptedSensors& Sensors() { return sensors_; }

  // Fails when a matching entry is flagged or when no matching entry has a value; value is then
  // left as it was.
  bool ReadMsr(std::uint32_t msr, std::uint64_t& value, std::uint32_t processor) {
    std::lock_guard<std::mutex> guard(lock_);
    const MsrCell cell = ResolveMsr(processor, msr);
    if (cell.failRead || !cell.value) return false;
    value = *cell.value;
    return true;
  }

  // A write succeeds unless scripted to fail, and the register then reads back what was written.
  bool WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high, std::uint32_t processor) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool succeeded = !ResolveMsr(processor, msr).failWrite;
    // The value goes into the cell of exactly this processor and register, created if needed, so a
    // register scripted for all processors changes only on the one written. Flags of wider entries
    // go on counting. The high half is widened before the shift because shifting a 32-bit number
    // by 32 is undefined; high 1 and low 2 store 0x100000002.
    if (succeeded) msrs_[{processor, msr}].value = std::uint64_t{high} << 32 | low;
    writes_.push_back({processor, msr, low, high, succeeded});
    // Logged while the lock is held, so the file's lines keep the order of writes_.
    AppendToLog(writes_.back());
    return succeeded;
  }

  // Counts the tries asking on the processor; every n-th one fails.
  bool RoutineFault(std::uint32_t processor) {
    // The script is constant, so this lookup needs no lock. The scripted number is used as a
    // divisor below and must not be zero.
    const auto scripted = script_.routineFaults.find(processor);
    if (scripted == script_.routineFaults.end()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // With 3 scripted, runs 1 and 2 pass and run 3 fails, then run 6, and so on, counted
    // separately for each processor.
    return ++routineRuns_[processor] % scripted->second == 0;
  }

  // Returns a copy taken under the lock, so the caller can walk it while other threads go on
  // writing.
  std::vector<MsrWrite> Writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
  }

  std::uint8_t PortIn(std::uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = ports_.find(port);
    // A port the script does not list reads 0xFF, as a bus with nothing answering does.
    return found == ports_.end() ? 0xFF : found->second.Next();
  }

  bool CmosTime(dvmCMOS::CMOSTime& time) {
    std::lock_guard<std::mutex> guard(lock_);
    if (cmos_.Empty()) return false;
    const std::optional<dvmCMOS::CMOSTime>& next = cmos_.Next();
    // An empty entry is a scripted failed read. It still uses up its turn, so the next call moves
    // on to the following time.
    if (!next) return false;
    time = *next;
    return true;
  }

  // The thread's simulated mask; a thread that never set one may run on every available processor.
  std::uint32_t ThreadMask() const {
    const auto found = t_taskMasks.find(serial_);
    return found == t_taskMasks.end() ? script_.affinity.mask : found->second;
  }

  // Like the kernel: the mask is cut down to the available processors and must keep at least one.
  bool SetThreadMask(std::uint32_t mask) {
    const AffinityScript& affinity = script_.affinity;
    // With processors 0x07 available, a request for 0x0C is cut to 0x04 and succeeds, while 0x08
    // leaves nothing and is refused.
    const std::uint32_t allowed = mask & affinity.mask;
    const bool succeeded = affinity.available && affinity.settable && allowed != 0;
    if (succeeded) {
      t_taskMasks[serial_] = allowed;
      // A new mask ends an earlier pin; otherwise CurrentCpu, which looks at the pin first, would
      // go on reporting the old processor.
      t_pinnedAbove31.erase(serial_);
    }
    // Records the mask as asked for, not as cut down, and refused requests as well.
    RecordAffinity({mask, succeeded, -1});
    return succeeded;
  }

  // A processor above 31 is available when a <package> lists it.
  bool PinAbove31(std::uint32_t processor) {
    const AffinityScript& affinity = script_.affinity;
    const bool succeeded =
        affinity.available && affinity.settable && script_.packageOf.count(processor) != 0;
    // The thread's mask is left alone, since it has no bit for such a processor.
    if (succeeded) t_pinnedAbove31[serial_] = processor;
    RecordAffinity({0, succeeded, static_cast<int>(processor)});
    return succeeded;
  }

  std::optional<std::uint32_t> PinnedAbove31() const {
    const auto found = t_pinnedAbove31.find(serial_);
    if (found == t_pinnedAbove31.end()) return std::nullopt;
    return found->second;
  }

  std::vector<AffinityRequest> AffinityRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return affinityRequests_;
  }

 private:
  // Every entry that matches counts: an access fails when any of them says so, and the value is
  // that of the most specific one with a value (this processor and register, this processor,
  // this register, then every register of every processor).
  MsrCell ResolveMsr(std::uint32_t processor, std::uint32_t msr) const {
    // Ordered from most to least specific, because the loop keeps the first value it meets. The
    // caller must hold lock_.
    const MsrKey keys[] = {{processor, msr},
                           {processor, kAnyAddress},
                           {kAnyProcessor, msr},
                           {kAnyProcessor, kAnyAddress}};
    MsrCell resolved;
    for (const MsrKey& key : keys) {
      const auto found = msrs_.find(key);
      if (found == msrs_.end()) continue;
      // Values stop at the first match while flags add up. If every processor has 7 in a register
      // and processor 1 has an entry with only failWrite, processor 1 reads 7 but cannot write it.
      if (!resolved.value) resolved.value = found->second.value;
      resolved.failRead |= found->second.failRead;
      resolved.failWrite |= found->second.failWrite;
    }
    return resolved;
  }

  // The file is opened for appending and closed again for each line, so earlier content stays and
  // finished lines do not wait in a buffer. A log that cannot be opened is skipped without
  // changing the write's result.
  void AppendToLog(const MsrWrite& write) const {
    if (script_.msrLog.empty()) return;
    std::FILE* log = std::fopen(script_.msrLog.c_str(), "a");
    if (log == nullptr) return;
    std::fprintf(log, "processor=%u msr=0x%08X low=0x%08X high=0x%08X result=%s\n",
                 static_cast<unsigned>(write.processor), static_cast<unsigned>(write.msr),
                 static_cast<unsigned>(write.low), static_cast<unsigned>(write.high),
                 write.succeeded ? "ok" : "failed");
    std::fclose(log);
  }

  // Takes lock_ itself, so callers must not hold it: the mutex is not recursive.
  void RecordAffinity(const AffinityRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    affinityRequests_.push_back(request);
    if (script_.affinityLog.empty()) return;
    std::FILE* log = std::fopen(script_.affinityLog.c_str(), "a");
    if (log == nullptr) return;
    // A request by number carries its processor here; a mask request carries -1 and is logged by
    // its mask.
    if (request.processor >= 0) {
      std::fprintf(log, "processor=%d result=%s\n", request.processor,
                   request.succeeded ? "ok" : "failed");
    } else {
      std::fprintf(log, "mask=0x%08X result=%s\n", static_cast<unsigned>(request.mask),
                   request.succeeded ? "ok" : "failed");
    }
    std::fclose(log);
  }

  // Declared first because members are initialised in declaration order and the registers, ports,
  // clock and sensors are built from it.
  const PlatformScript script_;
  const unsigned long long serial_;
  // Mutable so that the const getters can lock it too.
  mutable std::mutex lock_;
  std::map<MsrKey, MsrCell> msrs_;
  std::vector<MsrWrite> writes_;
  std::vector<AffinityRequest> affinityRequests_;
  std::map<std::uint32_t, std::uint32_t> routineRuns_;
  std::map<std::uint16_t, Sequence<std::uint8_t>> ports_;
  Sequence<std::optional<dvmCMOS::CMOSTime>> cmos_;
  ScriptedSensors sensors_;
};

ScriptedPlatform::ScriptedPlatform(PlatformScript script)
    : state_(std::make_unique<State>(std::move(script))) {}

// Defined here, where State is complete, as the unique_ptr in the header cannot delete an
// incomplete type.
ScriptedPlatform::~ScriptedPlatform() = default;

bool ScriptedPlatform::ReadMsr(std::uint32_t msr, std::uint32_t& low, std::uint32_t& high,
                               std::uint32_t processor) {
  std::uint64_t value = 0;
  if (!state_->ReadMsr(msr, value, processor)) return false;
  // A value of 0x0000000500000003 gives low 3 and high 5. After a failed read neither is touched.
  low = static_cast<std::uint32_t>(value);
  high = static_cast<std::uint32_t>(value >> 32);
  return true;
}

bool ScriptedPlatform::WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high,
                                std::uint32_t processor) {
  return state_->WriteMsr(msr, low, high, processor);
}

std::uint32_t ScriptedPlatform::PciConfigDword(std::uint8_t bus, std::uint8_t device,
                                               std::uint8_t function, std::uint8_t reg) {
  const auto& pci = state_->Script().pci;
  const auto found = pci.find(PciKey(bus, device, function, reg));
  // An unlisted register reads as all ones, which is what PCI configuration space returns for an
  // absent device.
  return found == pci.end() ? 0xFFFFFFFFu : found->second;
}

std::uint8_t ScriptedPlatform::PortIn(std::uint16_t port) { return state_->PortIn(port); }

bool ScriptedPlatform::CmosTime(dvmCMOS::CMOSTime& time) { return state_->CmosTime(time); }

std::string ScriptedPlatform::SmbiosXml() {
  const auto& smbios = state_->Script().smbiosXml;
  // A script without SMBIOS data still yields a document, just the root that SmbiosRoot builds.
  return smbios ? *smbios : SmbiosRoot("scripted", "").GetXmlString();
}

std::uint32_t ScriptedPlatform::CpuAvailMask() { return state_->Script().affinity.mask; }

std::uint32_t ScriptedPlatform::TaskAffinity() {
  // An affinity scripted as unreadable comes back as 0, a mask with no processor.
  return state_->Script().affinity.readable ? state_->ThreadMask() : 0;
}

bool ScriptedPlatform::SetTaskAffinity(std::uint32_t mask) { return state_->SetThreadMask(mask); }

// A scripted processor wins over everything, then a pin above 31, then the lowest processor of the
// thread's mask.
int ScriptedPlatform::CurrentCpu() {
  const auto& scripted = state_->Script().affinity.currentCpu;
  if (scripted) return *scripted;
  if (const auto above = state_->PinnedAbove31()) return static_cast<int>(*above);
  const std::uint32_t mask = state_->ThreadMask();
  // Mask 0x0C gives processor 2. Zero is caught first because __builtin_ctz is undefined for it.
  return mask == 0 ? -1 : __builtin_ctz(mask);
}

bool ScriptedPlatform::SetTaskAffinityToProcessor(std::uint32_t processor) {
  // Processors 0 to 31 have a bit in the mask and take the base class's way; higher ones need the
  // separate pin.
  if (processor < 32) return Platform::SetTaskAffinityToProcessor(processor);
  return state_->PinAbove31(processor);
}

bool ScriptedPlatform::AffinityAvailable() { return state_->Script().affinity.available; }

bool ScriptedPlatform::RoutineFault(std::uint32_t processor) {
  return state_->RoutineFault(processor);
}

// Without <package> elements every processor of the mask is a package of its own, numbered as the
// processor: the machine of single-core sockets that most platform files describe.
std::vector<dvmProcessorPackage> ScriptedPlatform::ProcessorPackages() {
  const PlatformScript& script = state_->Script();
  std::vector<dvmProcessorPackage> processors;
  if (script.packageOf.empty()) {
    for (std::uint32_t processor = 0; processor < 32; ++processor) {
      if (script.affinity.mask & (1u << processor)) {
        processors.push_back({processor, static_cast<std::int32_t>(processor)});
      }
    }
    return processors;
  }
  // The affinity mask is not consulted here, so processors above 31 are listed too.
  for (const auto& [processor, package] : script.packageOf)
    processors.push_back({processor, package});
  return processors;
}
bool ScriptedPlatform::HyperthreadingEnabled() { return state_->Script().hyperthreading; }
bool ScriptedPlatform::HealthAvailable() { return state_->Script().health; }
bool ScriptedPlatform::Factory() { return state_->Script().factory; }
bool ScriptedPlatform::DiagsCD() { return state_->Script().diagsCD; }
DataRepository& ScriptedPlatform::Sensors() { return state_->Sensors(); }

dvmHardwareAccess ScriptedPlatform::Access(dvmHardware hardware, std::uint32_t package) {
  const std::vector<AccessScript>& entries = state_->Script().access;
  // Searched from the back, so the last matching entry wins, and an entry without a package
  // matches them all. A general refusal followed by a permission for package 1 leaves only package
  // 1 reachable; in the opposite order the refusal covers package 1 as well.
  const auto entry = std::find_if(entries.rbegin(), entries.rend(), [&](const AccessScript& e) {
    return e.hardware == hardware && (!e.package || *e.package == package);
  });
  if (entry == entries.rend()) {
    // Unscripted device files are there, as the rest of the script's hardware is.
    if (hardware == dvmHardware::healthSensors) return Platform::Access(hardware, package);
    return Reachable(ScriptedNeeds(hardware, package, true));
  }
  const std::string needs = ScriptedNeeds(hardware, package, entry->present);
  // Tested before the other flags: an entry that cannot be checked says nothing about presence or
  // permission, whatever they are set to.
  if (!entry->checked) return Unchecked(needs, "the platform file says it cannot be checked");
  if (entry->present && entry->permitted) return Reachable(needs);
  return Unreachable(hardware, needs, entry->present, entry->permitted);
}

std::string ScriptedPlatform::Describe() const { return "scripted:" + state_->Script().file; }

std::vector<MsrWrite> ScriptedPlatform::MsrWrites() const { return state_->Writes(); }

std::vector<AffinityRequest> ScriptedPlatform::AffinityRequests() const {
  return state_->AffinityRequests();
}

std::unique_ptr<ScriptedPlatform> LoadScriptedPlatform(const std::string& path) {
  return std::make_unique<ScriptedPlatform>(ReadPlatformScript(path));
}

}  // namespace qvs
