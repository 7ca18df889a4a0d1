// A parameter a test declares for the host, and the list a test keeps them in. The list does not
// own its parameters.
#pragma once

#include <string>
#include <vector>

#include "hostapi/Persistent.h"
#include "hostapi/XmlObject.h"

class Parameter : public Persistent {
 public:
  Parameter() = default;
  Parameter(const std::string& name, const std::string& caption, const std::string& description);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  virtual XmlObject ToXml() const;
  virtual void SetValue(const std::string& value) = 0;
  virtual void Set(std::string name, std::string caption, std::string description);
  virtual std::string GetDefaultValue() const = 0;
  virtual std::string GetType() const = 0;

  std::string GetName() const { return name_; }
  std::string GetCaption() const { return caption_; }
  std::string GetDescription() const { return description_; }
  void SetName(const std::string& text) { name_ = text; }
  void SetCaption(const std::string& text) { caption_ = text; }
  void SetDescription(const std::string& text) { description_ = text; }

 private:
  std::string name_;
  std::string caption_;
  std::string description_;
};

class ParameterList : public Persistent {
 public:
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "ParameterList"; }
  Persistent* CreateCopy() const override { return new ParameterList(*this); }
  bool UnitTest() const { return true; }

  void Insert(Parameter* parameter) { parameters.push_back(parameter); }
  // An element without a name of its own holding every parameter's element.
  XmlObject ToXml() const;
  // Hands each parameter the command's attribute of its name (empty when missing).
  void Parse(XmlObject command);

  std::vector<Parameter*> parameters;
};
