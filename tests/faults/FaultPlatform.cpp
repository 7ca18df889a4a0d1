/*
 * Wraps a scripted platform and makes a chosen operation fail at a chosen call, so that tests can
 * drive error paths. Each operation that can fail first asks Fails, which counts the call and
 * compares it with what Arm set; a failing call returns that operation's failure value and never
 * reaches the inner platform. Sensor access takes the same path through Repository. One mutex
 * guards the counters and the armed state, and is not held during calls to the inner platform.
 */
#include "FaultPlatform.h"

#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace faults {

const char* NameOf(Operation operation) {
  // Indexed by the enum's value, so the names must stay in the order of Operation.
  static const char* const names[kOperationCount] = {
      "msrRead",    "msrWrite",    "pciRead",      "portRead",  "cmosRead",   "sensorLookup",
      "sensorRead", "affinitySet", "affinityRead", "availMask", "currentCpu", "smbios"};
  return names[static_cast<std::size_t>(operation)];
}

class FaultPlatform::Repository : public DataRepository {
 public:
  explicit Repository(FaultPlatform& platform) : platform_(platform) {}
  unsigned int GetTemperatureSensorCount() override { return Inner().GetTemperatureSensorCount(); }
  TemperatureSensor* GetTemperatureSensor(unsigned int index) override {
    if (platform_.Fails(Operation::sensorLookup)) return nullptr;
    return Inner().GetTemperatureSensor(index);
  }
  bool ReadTemperature(unsigned int index, std::uint8_t& temperature,
                       std::uint8_t& status) override {
    if (platform_.Fails(Operation::sensorRead)) return false;
    return Inner().ReadTemperature(index, temperature, status);
  }

 private:
  // Looked up on each call because Restart replaces inner_; a stored reference would dangle
  // afterwards.
  DataRepository& Inner() { return platform_.inner_->Sensors(); }
  FaultPlatform& platform_;
};

FaultPlatform::FaultPlatform(std::string path)
    : path_(std::move(path)),
      inner_(qvs::LoadScriptedPlatform(path_)),
      sensors_(std::make_unique<Repository>(*this)) {}

// Defined here, where Repository is a complete type, as the unique_ptr needs for deleting it.
FaultPlatform::~FaultPlatform() = default;

// Loads a sibling of the original file: with path_ "a/b.xml", "c.xml" gives "a/c.xml". Without a
// slash, npos + 1 wraps to 0 and file is used alone. Counters and the armed fault are kept.
void FaultPlatform::Restart(const std::string& file) {
  inner_ = qvs::LoadScriptedPlatform(path_.substr(0, path_.rfind('/') + 1) + file);
}

// Counting restarts here, so call is relative to this moment and starts at 1. With call 3 only the
// third call fails, or the third and all later ones if persistent.
void FaultPlatform::Arm(Operation operation, unsigned int call, bool persistent) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.fill(0);
  armed_ = true;
  operation_ = operation;
  call_ = call;
  persistent_ = persistent;
}

// Calls are still counted after this, from zero, which lets a test measure how many an undisturbed
// run makes.
void FaultPlatform::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.fill(0);
  armed_ = false;
}

unsigned int FaultPlatform::Calls(Operation operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_[static_cast<std::size_t>(operation)];
}

void FaultPlatform::SetSmbiosFailure(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  smbiosFailure_ = text;
}

bool FaultPlatform::Fails(Operation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted whether or not anything is armed, and before the comparison, so the first call is
  // number 1.
  const unsigned int call = ++calls_[static_cast<std::size_t>(operation)];
  return armed_ && operation == operation_ && (call == call_ || (persistent_ && call > call_));
}

bool FaultPlatform::ReadMsr(std::uint32_t msr, std::uint32_t& low, std::uint32_t& high,
                            std::uint32_t processor) {
  // On a failure the short circuit leaves low and high untouched.
  return !Fails(Operation::msrRead) && inner_->ReadMsr(msr, low, high, processor);
}

bool FaultPlatform::WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high,
                             std::uint32_t processor) {
  return !Fails(Operation::msrWrite) && inner_->WriteMsr(msr, low, high, processor);
}

std::uint32_t FaultPlatform::PciConfigDword(std::uint8_t bus, std::uint8_t device,
                                            std::uint8_t function, std::uint8_t reg) {
  // All ones is what a PCI configuration read returns when no device responds.
  return Fails(Operation::pciRead) ? 0xFFFFFFFFu
                                   : inner_->PciConfigDword(bus, device, function, reg);
}

std::uint8_t FaultPlatform::PortIn(std::uint16_t port) {
  return Fails(Operation::portRead) ? 0xFF : inner_->PortIn(port);
}

bool FaultPlatform::CmosTime(dvmCMOS::CMOSTime& time) {
  return !Fails(Operation::cmosRead) && inner_->CmosTime(time);
}

std::string FaultPlatform::SmbiosXml() {
  if (!Fails(Operation::smbios)) return inner_->SmbiosXml();
  // Locked only after Fails has released the same non-recursive mutex; taking it earlier would
  // deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  return smbiosFailure_;
}

std::uint32_t FaultPlatform::CpuAvailMask() {
  return Fails(Operation::availMask) ? 0 : inner_->CpuAvailMask();
}

std::uint32_t FaultPlatform::TaskAffinity() {
  return Fails(Operation::affinityRead) ? 0 : inner_->TaskAffinity();
}

bool FaultPlatform::SetTaskAffinity(std::uint32_t mask) {
  return !Fails(Operation::affinitySet) && inner_->SetTaskAffinity(mask);
}

int FaultPlatform::CurrentCpu() { return Fails(Operation::currentCpu) ? -1 : inner_->CurrentCpu(); }

// This and the plain forwards below have no Operation, so they are neither counted nor made to
// fail.
bool FaultPlatform::AffinityAvailable() { return inner_->AffinityAvailable(); }
std::vector<dvmProcessorPackage> FaultPlatform::ProcessorPackages() {
  return inner_->ProcessorPackages();
}
bool FaultPlatform::HyperthreadingEnabled() { return inner_->HyperthreadingEnabled(); }
bool FaultPlatform::HealthAvailable() { return inner_->HealthAvailable(); }
bool FaultPlatform::Factory() { return inner_->Factory(); }
bool FaultPlatform::DiagsCD() { return inner_->DiagsCD(); }
DataRepository& FaultPlatform::Sensors() { return *sensors_; }

std::string FaultPlatform::Describe() const { return "faults over " + inner_->Describe(); }

FaultPlatform& InstallFaultPlatform(const std::string& path) {
  auto platform = std::make_unique<FaultPlatform>(path);
  // Taken before the move: ownership passes on but the object stays where it is, so the reference
  // holds for as long as the installed platform lives.
  FaultPlatform& installed = *platform;
  qvs::InstallPlatform(std::move(platform));
  return installed;
}

}  // namespace faults
