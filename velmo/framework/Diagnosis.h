// A device-level check that reports findings (errors, warnings, information, suggested actions,
// text files) into a result element instead of passing or failing one operation.
#pragma once

#include <string>

#include "hostapi/Persistent.h"
#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"

// Declares the base of device checks: a derived class implements Diagnose, callers go through Run,
// and the Add methods write findings into the result that Run handed to Diagnose.
class Device;

class Diagnosis : public Persistent {
 public:
  Diagnosis() = default;
  Diagnosis(const std::string& name, Device* device);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  virtual void Diagnose(XmlObject& command, XmlObject& result) = 0;

  XmlObject Run(XmlObject& command);
  void AddError(XmlObject& result, const std::string& text, const std::string& detail,
                Device* on = nullptr);
  void AddWarning(XmlObject& result, const std::string& text, const std::string& detail);
  void AddInfo(XmlObject& result, const std::string& infoCaption, Device* on = nullptr);
  void AddAction(XmlObject& result, const std::string& action, const std::string& actionCaption,
                 Device* on = nullptr, Device* subDevice = nullptr);
  void AddFormattedTextFile(XmlObject& result, const std::string& fileName);

  std::string name;
  // Not deleted by this class. When null, Run reports a failed result without calling Diagnose.
  Device* device = nullptr;
  std::string caption;
  std::string description;
  // AddError sets this; the errors Run makes from exceptions go through AddFailure, which leaves
  // it alone.
  bool errorAdded = false;

 private:
  void AddFailure(XmlObject& result, const QvsError& error);
  Device& Subject(Device* on);
};
