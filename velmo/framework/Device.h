// The base of everything the component can identify and test: its identity, the tests and
// diagnoses it owns, its interfaces and extra properties, its identification element, and the
// routing of run and cancel requests to its tests.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/Interface.h"
#include "hostapi/Persistent.h"
#include "hostapi/XmlObject.h"

class Test;
class Diagnosis;

// An extra identification property; AddPropertyListToXml hands its texts to XmlObject::AddProperty.
struct Property {
  Property(const std::string& name, const std::string& caption, const std::string& value)
      : first(name), second(caption), third(value) {}
  virtual ~Property() = default;
  std::string first;
  std::string second;
  std::string third;
};

class Device : public Persistent {
 public:
  Device();
  // With `uniqueName`, trailing digits are replaced by the lowest number no device of the component
  // carries yet; without it the name is taken as given.
  Device(const std::string& name, bool uniqueName);
  Device(const Device& other);
  Device& operator=(const Device& other);
  ~Device() override;

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  virtual std::string GetClassName() const;
  virtual void Initialize() {}
  virtual void Uninitialize() {}
  virtual void DeviceAction(XmlObject&) {}
  virtual void DoID(XmlObject& element, bool catalogOnly) = 0;

  std::string ID(bool catalogOnly);
  void AddInterfaceListToXml(XmlObject& element) const;
  void AddPropertyListToXml(XmlObject& element) const;
  void AddProperty(Property* property);
  void AddInterface(const std::string& interfaceName, const std::string& interfaceCaption,
                    const std::string& interfaceDescription, InterfaceRole role);

  void AddTest(Test* test);
  void AddTestAndId(Test* test, XmlObject& parent);
  Test* FindTest(const std::string& testName);
  const Test* FindTest(const std::string& testName) const;
  std::string RunTest(XmlObject& command);
  void CancelTest(const XmlObject& command);

  void AddDiagnosis(Diagnosis* diagnosis);
  Diagnosis* FindDiagnosis(const std::string& diagnosisName);
  const Diagnosis* FindDiagnosis(const std::string& diagnosisName) const;
  std::string RunDiagnosis(XmlObject& command);

  void WriteEventLog(const std::string& title, const std::string& text) const;

  template <typename T>
  static void FreeList(std::vector<T*>& list) {
    for (T* element : list) delete element;
    list.clear();
  }

  // The caption, or the name when there is none: how logs and texts name the device.
  std::string DisplayText() const;
  bool operator<(const Device& other) const;

  std::string name;
  std::atomic<bool> locked{false};
  std::string caption;
  std::string description;
  std::string className;
  std::vector<Test*> tests;
  std::vector<Interface> interfaces;
  std::vector<Diagnosis*> diagnoses;
  std::vector<Property*> properties;

 private:
  void MakeNameUnique();
  void CopyOwnedFrom(const Device& other);
  void IdentifyInto(XmlObject& element, bool catalogOnly);
};

// Orders pointers by what they point at; null pointers by address.
template <typename T, typename Less>
struct deref_compare {
  bool operator()(const T* a, const T* b) const {
    if (a && b) return Less()(*a, *b);
    return std::less<const T*>()(a, b);
  }
};

using DeviceSet = std::set<Device*, deref_compare<Device, std::less<Device>>>;

// Probe used only to look names up in a DeviceSet; never stored.
class SearchDevice : public Device {
 public:
  SearchDevice() = default;
  explicit SearchDevice(const std::string& searchName) : Device(searchName, false) {}
  void ReadAndWrite(ptstream&, direction, unsigned int) override {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "SearchDevice"; }
  Persistent* CreateCopy() const override { return new SearchDevice(*this); }
  void DoID(XmlObject&, bool) override {}
};
