/*
 * Builds a processor device from its name and CPUID, reports it to the host, copies and persists
 * it, and pins the calling thread to one of its processors. Two tables drive most of this: one
 * decides which identification rows are shown and how their text is made, the other names the
 * fields for both copying and the state file. DoID walks the first table and then leaves the
 * choice of tests to the virtual AddSupportedTests. Both pinning entry points end in PinTo, which
 * switches to PinByNumber for processors that a 32-bit mask cannot hold and records the outcome in
 * affinitySet and savedAffinityMask.
 */
#include "cpu/CPUDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <variant>

#include "cpu/CpuId.h"
#include "cpu/PackageTopology.h"
#include "cpu/cpuxml.h"
#include "framework/Test.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/Fields.h"

// Every slot starts at 0, which is itself a valid processor number, so the table has to be filled
// before a pinned test relies on it.
int LinearProcNumber[kLinearProcSlots] = {};

namespace {

// Takes the first run of digits in the name: "CPU12" gives 12 and "CPU 2.1" gives 2. A name
// without digits gives 0, the same as "CPU0", so the result cannot tell the two apart.
std::int32_t NumberInName(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast matters for names with non-ASCII bytes: isdigit is undefined for a negative char.
    if (std::isdigit(static_cast<unsigned char>(name[i]))) {
      return static_cast<std::int32_t>(std::strtol(name.c_str() + i, nullptr, 10));
    }
  }
  return 0;
}

std::string YesNo(bool yes) { return yes ? Translate("Yes") : Translate("No"); }

// What the identification rows are decided on.
struct IdentificationContext {
  // Holds a reference to the device, so a context must not outlive the call that builds it. The
  // vendor flags are found once there and shared by all rows.
  const CPUDevice& device;
  bool intel;
  bool amd;
};

// One property of the identification. The caption is stored untranslated and translated when the
// row is used; value is called only after shown has returned true, so a hidden row costs no query.
struct IdentificationRow {
  const char* name;
  const char* caption;
  bool techDetail;
  std::function<bool(const IdentificationContext&)> shown;
  std::function<std::string(const IdentificationContext&)> value;
};

bool Always(const IdentificationContext&) { return true; }
bool IntelOrAmd(const IdentificationContext& c) { return c.intel || c.amd; }

// The row is shown for Intel and AMD alone, so "Not Applicable" is what an AMD processor gets. For
// Intel, htSupported is asked before htEnabled: a device with support off reads "Not Supported"
// whatever htEnabled holds.
std::string HyperthreadingText(const IdentificationContext& c) {
  if (!c.intel) return Translate("Not Applicable");
  if (!c.device.htSupported) return Translate("Not Supported");
  return c.device.htEnabled ? Translate("Enabled") : Translate("Disabled");
}

const std::vector<IdentificationRow>& IdentificationRows() {
  // Built on the first call and then shared by all devices, so a row must take everything it needs
  // from the context and capture nothing of one device. The order here is the order of the
  // properties in the element.
  static const std::vector<IdentificationRow> rows = {
      {cpuxml::speed, N_("Speed"), false, Always,
       [](const IdentificationContext& c) { return c.device.speedText; }},
      {cpuxml::familyID, N_("Family ID"), true, Always,
       [](const IdentificationContext& c) { return strprintf("%x", c.device.family); }},
      {cpuxml::modelID, N_("Model ID"), true, Always,
       [](const IdentificationContext& c) { return strprintf("%x", c.device.model); }},
      {cpuxml::processorVersion, N_("Version"), false, Always,
       [](const IdentificationContext& c) { return c.device.processorVersion; }},
      {cpuxml::manufacturer, N_("Manufacturer"), false, Always,
       [](const IdentificationContext& c) { return c.device.manufacturer; }},
      {cpuxml::socket, N_("Socket Description"), false, Always,
       [](const IdentificationContext& c) { return c.device.socketDesignation; }},
      {cpuxml::externalClock, N_("External Clock"), false, Always,
       [](const IdentificationContext& c) {
         const std::string text = strprintf("%d MHz", c.device.externalClock);
         dbgprintf("cpudevice::ExternalClock=%d\n", c.device.externalClock);
         return text;
       }},
      {cpuxml::logicalProcessors, N_("Logical Processors"), false,
       [](const IdentificationContext&) { return dvmIsFactory(); },
       [](const IdentificationContext& c) { return strprintf("%d", c.device.logicalProcessors); }},
      {cpuxml::supportedProcessor, N_("Supported Processor"), false,
       [](const IdentificationContext&) { return dvmIsFactory(); },
       [](const IdentificationContext& c) { return YesNo(c.device.supportedProcessor); }},
      {cpuxml::numberOfCores, N_("Number of Cores"), true, Always,
       [](const IdentificationContext& c) { return strprintf("%d", c.device.numberOfCores); }},
      {cpuxml::virtualProcs, N_("Hyperthreading"), true,
       [](const IdentificationContext& c) { return !dvmIsDiagsCD() && IntelOrAmd(c); },
       HyperthreadingText},
      {cpuxml::steppingID, N_("Stepping ID"), true, Always,
       [](const IdentificationContext& c) { return strprintf("%04x", c.device.stepping); }},
      // The rows below ask CPUID again rather than trusting the stored family.
      {cpuxml::x8632bit, N_("x86 32-bit"), false, IntelOrAmd,
       [](const IdentificationContext& c) { return YesNo(c.amd || cpuUtilGetFamily() != 7); }},
      {cpuxml::x8664bit, N_("x86 64-bit"), false, IntelOrAmd,
       [](const IdentificationContext& c) {
         return YesNo(c.intel ? cpuUtilHasExtFeatureAA64() : cpuUtilGetFamily() == 0xF);
       }},
      {cpuxml::AMDextendedBrandID, N_("Extended BrandID"), false,
       [](const IdentificationContext& c) { return c.amd; },
       [](const IdentificationContext&) { return strprintf("%X", cpuUtilAmdGetExtBrandId()); }},
  };
  return rows;
}

using Member =
    std::variant<std::string CPUDevice::*, std::vector<XmlObject> CPUDevice::*,
                 std::int32_t CPUDevice::*, std::uint8_t CPUDevice::*, std::uint16_t CPUDevice::*,
                 std::uint32_t CPUDevice::*, bool CPUDevice::*>;

// A pointer to a member, not to a value, so one row serves any device. A field with persisted
// false is left out of the state file and is reset by assignment.
struct MemberRow {
  Member member;
  bool persisted;
};

// Every field of CPUDevice beyond Device, once. The state file carries the persisted ones in this
// order, and a copy carries the same; the others are what only discovery learns, so a copy or a
// restored device starts them from their defaults.
const MemberRow kMembers[] = {
    {&CPUDevice::speedText, true},
    {&CPUDevice::caches, true},
    {&CPUDevice::processorNumber, true},
    {&CPUDevice::family, true},
    {&CPUDevice::model, true},
    {&CPUDevice::stepping, true},
    {&CPUDevice::speedMHz, true},
    {&CPUDevice::affinityAvailable, true},
    {&CPUDevice::affinitySet, true},
    {&CPUDevice::installed, true},
    {&CPUDevice::savedAffinityMask, true},
    {&CPUDevice::affinityMask, true},
    {&CPUDevice::htEnabled, true},
    {&CPUDevice::processorVersion, true},
    {&CPUDevice::externalClock, true},
    {&CPUDevice::discovered, true},
    {&CPUDevice::logicalProcessors, true},
    {&CPUDevice::supportedProcessor, true},
    {&CPUDevice::numberOfCores, true},
    {&CPUDevice::htEnabled, true},  // the file carries it twice
    {&CPUDevice::socketDesignation, false},
    {&CPUDevice::manufacturer, false},
    {&CPUDevice::htSupported, false},
};

// The visitor is instantiated for each member type in the variant, so both sides always have the
// same type and no conversion takes place.
void CopyMember(const Member& member, CPUDevice& to, const CPUDevice& from) {
  std::visit([&](auto field) { to.*field = from.*field; }, member);
}

void PersistField(ptstream& stream, direction dir, std::string& field) {
  persist::Text(stream, dir, field);
}

void PersistField(ptstream& stream, direction dir, bool& field) {
  persist::Flag(stream, dir, field);
}

void PersistField(ptstream& stream, direction dir, std::vector<XmlObject>& field) {
  persist::ValueList(stream, dir, field);
}

// Serves the integer fields of each width. A bool would match this template too, but the plain
// overload above wins on an equal match, so flags still go through persist::Flag.
template <typename Integer>
void PersistField(ptstream& stream, direction dir, Integer& field) {
  persist::Number(stream, dir, field);
}

// The member's type picks the PersistField overload at compile time. A field of a new type needs
// an alternative in Member and, unless it is an integer, an overload of its own.
void PersistMember(const Member& member, CPUDevice& device, ptstream& stream, direction dir) {
  std::visit([&](auto field) { PersistField(stream, dir, device.*field); }, member);
}

}  // namespace

// Hands on the name held by the base, not the argument, so the processor number matches the name
// the device really carries.
CPUDevice::CPUDevice(const std::string& deviceName) : Device(deviceName, true) {
  InitPrivate(name);
}

// The fields that are not persisted need no reset here, because a new object already starts them
// from their default initialisers.
CPUDevice::CPUDevice(const CPUDevice& other) : Device(other) { CopyPersistedFields(other); }

CPUDevice& CPUDevice::operator=(const CPUDevice& other) {
  // Without this check a self-assignment would reset the socket description, manufacturer and
  // htSupported to their defaults.
  if (this == &other) return *this;
  Device::operator=(other);
  // Unlike a new copy, the target may still hold values from an earlier discovery; this blank
  // device supplies the defaults that replace them.
  const CPUDeviceLx32 defaults;
  for (const MemberRow& row : kMembers) {
    CopyMember(row.member, *this, row.persisted ? other : defaults);
  }
  return *this;
}

void CPUDevice::CopyPersistedFields(const CPUDevice& other) {
  for (const MemberRow& row : kMembers) {
    if (row.persisted) CopyMember(row.member, *this, other);
  }
}

// The CPUID values come from whichever processor the calling thread is on at this moment, not
// necessarily from the one the name stands for. A task affinity of 0 is taken to mean that
// affinity cannot be used, and PinTo later refuses on it.
void CPUDevice::InitPrivate(const std::string& deviceName) {
  processorNumber = NumberInName(deviceName);
  family = static_cast<std::uint8_t>(cpuUtilGetFamily());
  model = static_cast<std::uint8_t>(cpuUtilGetModel());
  stepping = cpuUtilGetStepping();
  affinitySet = false;
  affinityAvailable = dvmGetTaskAffinity() != 0;
}

// The base part comes first, then the table in its order, with no tags or version checks between
// the fields here. Moving, adding or removing a persisted row therefore changes the file layout.
// htEnabled stands in the table twice, so on reading the later value is the one that stays.
void CPUDevice::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Device::ReadAndWrite(stream, dir, version);
  for (const MemberRow& row : kMembers) {
    if (row.persisted) PersistMember(row.member, *this, stream, dir);
  }
}

std::string CPUDevice::GetClassName() const { return cpuxml::CPU; }

int CPUDevice::PinnedProcessor() const {
  // Numbers 0 to 31 have a slot; a device numbered 32 gets -1, which PinTo turns down where
  // affinity is supported.
  const bool inTable = processorNumber >= 0 && processorNumber < kLinearProcSlots;
  return inTable ? LinearProcNumber[processorNumber] : -1;
}

bool CPUDevice::SetAffinity() { return PinTo(PinnedProcessor(), false); }

bool CPUDevice::SetAffinityToProcessor(int processor) {
  // Membership is checked before any affinity is touched, so a refused processor leaves the
  // thread's mask and this device's fields as they were.
  const std::vector<int> package = LogicalProcessorsOfPackage(processorNumber);
  if (std::find(package.begin(), package.end(), processor) == package.end()) {
    dbgprintf("Processor %d is not one of package %d\n", processor, processorNumber);
    return false;
  }
  return PinTo(processor, true);
}

bool CPUDevice::PinTo(int linear, bool required) {
  if (!dvmCheckAffinityAvailability()) {
    dbgprintf("Affinity Settings Not supported \n");
    if (required) return false;
    // An unpinned run counts as success when pinning was not required, so affinitySet alone does
    // not prove that the thread was moved.
    affinitySet = true;
    return true;
  }
  if (!affinityAvailable) return false;
  const std::uint32_t available = dvmGetCpuAvailMask();
  if (available == 0) {
    dbgprintf("No CPUs available for scheduling\n");
    return false;
  }
  dbgprintf("CPU Available Mask = %08X\n", available);
  dbgprintf("asking for processor (SLOT) %d which is linear (no holes) %d\n", processorNumber,
            linear);
  if (linear < 0) return false;
  // Beyond the mask's 32 bits the host pins by the processor's number.
  if (linear > 31) return PinByNumber(linear);
  // Linear 5 gives 0x00000020. With an available mask of 0x0000000F the check below yields 0 and
  // refuses it; with 0x000000FF the pin goes ahead. The shift is defined only because linear is
  // between 0 and 31 here.
  affinityMask = 1u << linear;
  dbgprintf("New Affinity Mask = %08X\n", affinityMask);
  if ((affinityMask & available) == 0) {
    dbgprintf("Current CPU not available for scheduling\n");
    return false;
  }
  // Must be read before the new mask is set, since the failure path puts it back. After a
  // successful pin it stays in savedAffinityMask as the mask to return to.
  savedAffinityMask = dvmGetTaskAffinity();
  dbgprintf("Old Affinity Mask = %08X\n", savedAffinityMask);
  dvmSetTaskAffinity(affinityMask);
  dbgprintf("Affinity Mask after set attempt = %08X\n", dvmGetTaskAffinity());
  // Success is judged by where the thread actually runs, not by the set call, so a mask the system
  // accepted without moving the thread still counts as a failure.
  const int current = dvmGetCurrentCPU();
  if (current == linear) {
    affinitySet = true;
    return true;
  }
  dbgprintf("Unable to set current processor to %d\n", processorNumber);
  dbgprintf("Current processor is still %d\n", current);
  dbgprintf("linear Current processor is still %d\n", linear);
  dvmSetTaskAffinity(savedAffinityMask);
  return false;
}

// Leaves affinityMask alone, as no 32-bit value can describe the target; after success that field
// still holds whatever it held before.
bool CPUDevice::PinByNumber(int linear) {
  dbgprintf("New Affinity Processor = %d\n", linear);
  savedAffinityMask = dvmGetTaskAffinity();
  if (dvmSetTaskAffinityToProcessor(static_cast<std::uint32_t>(linear)) &&
      dvmGetCurrentCPU() == linear) {
    affinitySet = true;
    return true;
  }
  dbgprintf("Unable to set current processor to %d\n", linear);
  // A mask of 0 names no processor, so it is not set back.
  if (savedAffinityMask != 0) dvmSetTaskAffinity(savedAffinityMask);
  return false;
}

// A catalog gets the properties and the catalog's tests, even for a processor that is not
// installed, but no "Installed" property. Outside a catalog, an absent processor adds nothing, an
// installed one gets properties and "Installed", and its tests are attached only once it has been
// discovered.
void CPUDevice::DoID(XmlObject& element, bool catalog) {
  if (!installed && !catalog) return;
  if (installed || discovered || catalog) AddIdentificationProperties(element);
  if (catalog) {
    AddSupportedTests(element, true);
    return;
  }
  if (installed) {
    if (discovered) AddSupportedTests(element, false);
    element.AddProperty(cpuxml::installed, Translate("Installed"), Translate("Yes"), false);
  }
  dbgprintf("CPU device: ID completed\n");
}

void CPUDevice::AddIdentificationProperties(XmlObject& element) const {
  const IdentificationContext context{*this, cpuUtilIsIntel(), cpuUtilIsAmd()};
  for (const IdentificationRow& row : IdentificationRows()) {
    if (!row.shown(context)) continue;
    element.AddProperty(row.name, Translate(row.caption), row.value(context), row.techDetail);
  }
  // Each cache becomes one property under its own name and caption, with its installed size as the
  // value. The caption is used as it stands, without Translate.
  for (const XmlObject& cache : caches) {
    element.AddProperty(cache.GetAttributeValue(xmldef::name, ""),
                        cache.GetAttributeValue(xmldef::caption, ""),
                        cache.GetProperty(smbdef::installedCacheSize), false);
  }
}

// The base attaches no tests; DoID reaches the real list through the override in CPUDeviceLx32.
void CPUDevice::AddSupportedTests(XmlObject&, bool) {}

// Attaches the test to the device and also places its XML description under the element. A null
// test is ignored, leaving both unchanged.
void CPUDevice::AddNewTest(Test* test, XmlObject& element) {
  if (!test) return;
  AddTest(test);
  element.AddObject(XmlObject(test->GetXmlString()));
}

// The new device already has its number, CPUID values and affinityAvailable from InitPrivate,
// while installed and discovered are still false, so DoID reports nothing outside a catalog until
// they are set.
CPUDevice* CreateCPUDevice(const std::string& name) {
  dbgprintf("call CPUDeviceLx32()\n");
  return new CPUDeviceLx32(name);
}
