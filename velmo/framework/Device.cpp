/*
 * Implements what devices have in common: naming, copying, storing, identification as XML, and
 * running their tests and diagnoses. Tests, diagnoses and properties are raw pointers that the
 * device owns and frees, so an object may be entered only once and in one device. Identification
 * and test runs put their work between Initialize and Uninitialize. The component registered
 * through SetComponentContext tells which names are taken and receives log entries and progress;
 * while none is registered, those events are dropped.
 */
#include "framework/Device.h"

#include <algorithm>
#include <cctype>

#include "Export.h"
#include "framework/ComponentContext.h"
#include "framework/Diagnosis.h"
#include "framework/ElapsedTime.h"
#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"

namespace {

// Gives the index where the trailing number begins: 11 for "PHYSICALCPU12", 0 for a name of digits
// only, and the full length when there is no number. The cast is needed because isdigit is
// undefined for negative char values.
std::size_t DigitsStart(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return end;
}

// `base` and the lowest number from `first` up that no device of the component carries yet.
std::string FirstFreeName(const ComponentContext& component, const std::string& base,
                          unsigned int first) {
  // Gaps are filled: if CPU0 and CPU2 are taken, the result is CPU1.
  for (unsigned int n = first;; ++n) {
    std::string candidate = base + strprintf("%u", n);
    if (!component.FindDevice(candidate)) return candidate;
  }
}

// Null for an unknown role makes AddInterfaceListToXml leave the attribute out.
const char* RoleText(std::int32_t role) {
  switch (role) {
    case parent:
      return xmldef::parent;
    case child:
      return xmldef::child;
    case sibling:
      return xmldef::sibling;
    default:
      return nullptr;
  }
}

// Removes and deletes the first element other than `replacement` that has its name.
template <typename T>
void ReplaceSameName(std::vector<T*>& list, const T* replacement) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it && *it != replacement && (*it)->name == replacement->name) {
      delete *it;
      list.erase(it);
      // The erase has invalidated the iterator, so the loop must not go on.
      return;
    }
  }
}

// The translated format's "%s" filled in without handing translated text to printf.
std::string WithArgument(std::string format, const std::string& argument) {
  const std::size_t at = format.find("%s");
  // Only the first "%s" is replaced; a translation without one is used unchanged.
  if (at != std::string::npos) format.replace(at, 2, argument);
  return format;
}

template <typename T>
T* FindByName(const std::vector<T*>& list, const std::string& name) {
  for (T* element : list) {
    // Null entries can occur, since CopyOwnedFrom carries them over.
    if (element && element->name == name) return element;
  }
  return nullptr;
}

}  // namespace

VELMO_EXPORT ClassRegistrar<SearchDevice> SearchDeviceClassRegistrar;

Device::Device() = default;

Device::Device(const std::string& deviceName, bool uniqueName)
    : name(deviceName), caption("Device"), description("Device") {
  if (uniqueName) MakeNameUnique();
}

// The number asked for is not kept: "PHYSICALCPU6" is cut to its base and gets the lowest free
// number, so it becomes PHYSICALCPU0 if that is free. While the catalogue is being built, or
// without a component, the base stays without a number.
void Device::MakeNameUnique() {
  const std::string requested = name;
  ComponentContext* component = GetComponentContext();
  const bool numbered = component && !component->IsBuildingCatalog();
  const std::size_t digits = DigitsStart(requested);
  if (digits == 0 && !requested.empty()) {
    // Only digits: no base name with a number, so it stays as it is, unless a device carries it
    // already and the set would drop this one as a duplicate.
    if (numbered && component->FindDevice(requested)) {
      name = FirstFreeName(*component, requested + "-", 1);
    }
  } else {
    name = requested.substr(0, digits);
    if (numbered) name = FirstFreeName(*component, name, 0);
  }
  if (name != requested) {
    dbgprintf("Device name changed from %s to %s\n", requested.c_str(), name.c_str());
  }
}

// className and properties are not taken over, which matches the assignment operator, where both
// are emptied.
Device::Device(const Device& other)
    : Persistent(other),
      name(other.name),
      locked(other.locked.load()),
      caption(other.caption),
      description(other.description),
      interfaces(other.interfaces) {
  CopyOwnedFrom(other);
}

Device& Device::operator=(const Device& other) {
  // Without this check, assigning a device to itself would free the very lists that are about to
  // be copied.
  if (this == &other) return *this;
  FreeList(tests);
  FreeList(diagnoses);
  FreeList(properties);
  name = other.name;
  locked = other.locked.load();
  caption = other.caption;
  description = other.description;
  className.clear();
  interfaces = other.interfaces;
  // CopyOwnedFrom appends, so the old lists have to be freed before this point.
  CopyOwnedFrom(other);
  return *this;
}

// The copies belong to this device: left pointing at the source, they would run and lock a device
// that may be gone.
void Device::CopyOwnedFrom(const Device& other) {
  for (const Test* test : other.tests) {
    Test* copy = test ? static_cast<Test*>(test->CreateCopy()) : nullptr;
    if (copy) copy->device = this;
    tests.push_back(copy);
  }
  for (const Diagnosis* diagnosis : other.diagnoses) {
    Diagnosis* copy = diagnosis ? static_cast<Diagnosis*>(diagnosis->CreateCopy()) : nullptr;
    if (copy) copy->device = this;
    diagnoses.push_back(copy);
  }
}

Device::~Device() {
  FreeList(tests);
  FreeList(diagnoses);
  FreeList(properties);
}

// The sequence of calls is the layout of the stream for reading and writing alike, so a reordered
// or inserted field makes existing streams unreadable. Properties and className are not stored.
void Device::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  persist::Text(stream, dir, name);
  persist::Flag(stream, dir, locked);
  persist::Text(stream, dir, caption);
  persist::Text(stream, dir, description);
  persist::OwnedList(stream, dir, tests, "Test");
  persist::ValueList(stream, dir, interfaces);
  persist::OwnedList(stream, dir, diagnoses, "Diagnosis");
}

std::string Device::GetClassName() const { return className.empty() ? xmldef::device : className; }

std::string Device::DisplayText() const { return caption.empty() ? name : caption; }

bool Device::operator<(const Device& other) const { return strnumcmp(name, other.name) < 0; }

std::string Device::ID(bool catalogOnly) {
  XmlObject element;
  element.name = xmldef::device;
  element.SetAttribute(xmldef::name, name);
  element.SetAttribute(xmldef::class_x, GetClassName());
  element.SetAttribute(xmldef::caption, caption);
  element.SetAttribute(xmldef::description, description);
  // A QvsError becomes a child of the element, so the caller still gets the name, class and texts
  // set above, along with the reason for the failure.
  try {
    IdentifyInto(element, catalogOnly);
  } catch (QvsError& error) {
    error.CrossReference("ID", GetClassName());
    element.AddObject(XmlObject(error.GetXml()));
  }
  return element.GetXmlString();
}

void Device::IdentifyInto(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly) Initialize();
  DoID(element, catalogOnly);
  // Follows DoID so that properties added during it are written too.
  AddPropertyListToXml(element);
  AddInterfaceListToXml(element);
  std::string logText = DisplayText();
  // Spares the log a repetition: with the default caption and description it reads "Device", not
  // "Device - Device".
  if (!description.empty() && logText.find(description) == std::string::npos) {
    logText += " - " + description;
  }
  element.SetAttribute(xmldef::diagnosable, diagnoses.empty() ? "0" : "1");
  WriteEventLog(Translate("Device Discovered"), logText);
  if (!catalogOnly) Uninitialize();
}

void Device::AddInterfaceListToXml(XmlObject& element) const {
  for (const Interface& item : interfaces) {
    XmlObject child;
    child.name = xmldef::interface_x;
    child.SetAttribute(xmldef::name, item.name);
    child.SetAttribute(xmldef::caption, item.caption);
    child.SetAttribute(xmldef::description, item.description);
    if (const char* role = RoleText(item.role)) child.SetAttribute(xmldef::role, role);
    element.AddObject(child);
  }
}

void Device::AddPropertyListToXml(XmlObject& element) const {
  for (const Property* property : properties) {
    if (property) element.AddProperty(property->first, property->second, property->third, false);
  }
}

// The device takes ownership and frees the property in its destructor. Unlike AddTest, this does
// not look for null or for an entry that is already there.
void Device::AddProperty(Property* property) { properties.push_back(property); }

void Device::AddInterface(const std::string& interfaceName, const std::string& interfaceCaption,
                          const std::string& interfaceDescription, InterfaceRole role) {
  interfaces.emplace_back(interfaceName, interfaceCaption, interfaceDescription, role);
}

void Device::AddTest(Test* test) {
  // The device owns its tests: a second entry of the same object would be deleted twice.
  if (!test || std::find(tests.begin(), tests.end(), test) != tests.end()) return;
  // Runs before the new test is added, so a name stays unique and FindTest has one answer. The
  // test replaced is deleted, and pointers to it become invalid.
  ReplaceSameName(tests, test);
  test->SetParameters();
  tests.push_back(test);
}

// The XML is taken after AddTest because SetParameters has run by then. A null test adds nothing
// to either side.
void Device::AddTestAndId(Test* test, XmlObject& parent) {
  AddTest(test);
  if (test) parent.AddObject(XmlObject(test->GetXmlString()));
}

Test* Device::FindTest(const std::string& testName) { return FindByName(tests, testName); }

const Test* Device::FindTest(const std::string& testName) const {
  return FindByName(tests, testName);
}

std::string Device::RunTest(XmlObject& command) {
  const std::string testName = command.GetAttributeValue(xmldef::test, "");
  Test* test = FindTest(testName);
  if (!test) {
    QvsError error("Test not found", testName, "");
    error.CrossReference("frontEnd", "frontEnd");
    throw error;
  }
  // From here a cancel of this test applies to this run, even one sent while the host hears of
  // its start.
  const Test::RunWindow window(*test);
  const std::string testText = test->caption.empty() ? test->name : test->caption;
  const std::string runText = DisplayText() + " - " + testText;
  WriteEventLog(Translate("Test Started"), runText);
  Initialize();
  const std::string result = test->Run(command);
  Uninitialize();
  // The test reports its outcome only within the XML it returns, so the text is parsed again to
  // get the state and content for the closing log entry.
  const XmlObject parsed(result);
  const std::string state = parsed.GetAttributeValue(xmldef::currentState, "");
  WriteEventLog(Translate("Test") + " " + Translate(state), runText + ";" + parsed.content);
  return result;
}

void Device::CancelTest(const XmlObject& command) {
  const std::string testName = command.GetAttributeValue(xmldef::test, "");
  Test* test = FindTest(testName);
  if (!test) throw QvsError("Test not found", testName, "");
  test->RequestCancel();
}

// Follows the ownership rules of AddTest: null and an object already listed are ignored, and
// another diagnosis of the same name is deleted.
void Device::AddDiagnosis(Diagnosis* diagnosis) {
  if (!diagnosis || std::find(diagnoses.begin(), diagnoses.end(), diagnosis) != diagnoses.end()) {
    return;
  }
  ReplaceSameName(diagnoses, diagnosis);
  diagnoses.push_back(diagnosis);
}

Diagnosis* Device::FindDiagnosis(const std::string& diagnosisName) {
  return FindByName(diagnoses, diagnosisName);
}

const Diagnosis* Device::FindDiagnosis(const std::string& diagnosisName) const {
  return FindByName(diagnoses, diagnosisName);
}

// Runs the diagnoses in list order and gathers their findings in one result. A failed diagnosis
// does not stop the ones after it.
std::string Device::RunDiagnosis(XmlObject& command) {
  XmlObject result;
  result.name = "diagnosisResult";
  result.SetAttribute(xmldef::device, name);
  result.SetAttribute(xmldef::caption,
                      WithArgument(Translate("Device Diagnosis for %s"), DisplayText()));
  const std::uint64_t start = TickTimer::GetCurrentTimeInTicks();
  // Starting from true means that a device without diagnoses reports "passed".
  bool allPassed = true;
  bool anyUnavailable = false;
  const std::size_t count = diagnoses.size();
  for (std::size_t i = 0; i < count; ++i) {
    Diagnosis* diagnosis = diagnoses[i];
    if (!diagnosis) continue;
    const std::string logText =
        DisplayText() + " - " + (diagnosis->caption.empty() ? diagnosis->name : diagnosis->caption);
    WriteEventLog(Translate("Diagnosis Started"), logText);
    const XmlObject found = diagnosis->Run(command);
    const std::string state = found.GetAttributeValue(xmldef::currentState, "");
    // Any state other than "passed" counts against the result, including a missing one.
    allPassed = allPassed && state == "passed";
    anyUnavailable = anyUnavailable || state == "unavailable";
    for (const XmlObject& finding : found.GetChildren()) result.AddObject(finding);
    WriteEventLog(Translate("Diagnosis Finished"), logText);
    if (ComponentContext* component = GetComponentContext()) {
      XmlObject update;
      update.name = "diagUpdate";
      update.SetAttribute(xmldef::device, name);
      // Three diagnoses report 33, 66 and 100 percent. Null entries count towards the total but
      // send no update, and `count` cannot be 0 inside the loop.
      update.SetAttribute(xmldef::percentComplete,
                          static_cast<unsigned int>((i * 100 + 100) / count));
      component->SendEventNotification(update.GetXmlString());
    }
  }
  // "unavailable" outranks the rest: the states passed, failed and unavailable together give
  // "unavailable".
  result.SetAttribute(xmldef::currentState,
                      anyUnavailable ? "unavailable" : (allPassed ? "passed" : "failed"));
  result.SetAttribute(xmldef::testTime, ElapsedTimeText(start));
  return result.GetXmlString();
}

void Device::WriteEventLog(const std::string& title, const std::string& text) const {
  if (ComponentContext* component = GetComponentContext()) component->WriteEventLog(title, text);
}
