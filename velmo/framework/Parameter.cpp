/*
 * Turns a test's declared parameters into elements for the host and feeds a command's values back
 * into them. ToXml describes each parameter with its type and default, which derived classes
 * supply; Parse later finds the value by the parameter's name. That name is therefore the link
 * between both directions.
 */
#include "framework/Parameter.h"

#include "Export.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"

VELMO_EXPORT ClassRegistrar<ParameterList> ParameterListClassRegistrar;

Parameter::Parameter(const std::string& name, const std::string& caption,
                     const std::string& description)
    : name_(name), caption_(caption), description_(description) {}

// Only the descriptive texts are stored here, in a fixed order; a current value is not among them.
void Parameter::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  persist::Text(stream, dir, name_);
  persist::Text(stream, dir, caption_);
  persist::Text(stream, dir, description_);
}

XmlObject Parameter::ToXml() const {
  XmlObject element;
  element.name = xmldef::parameter;
  element.SetAttribute(xmldef::name, name_);
  element.SetAttribute(xmldef::caption, caption_);
  element.SetAttribute(xmldef::description, description_);
  element.SetAttribute(xmldef::type, GetType());
  element.SetAttribute(xmldef::defaultValue, GetDefaultValue());
  return element;
}

void Parameter::Set(std::string name, std::string caption, std::string description) {
  name_ = std::move(name);
  caption_ = std::move(caption);
  description_ = std::move(description);
}

void ParameterList::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  persist::OwnedList(stream, dir, parameters, "Parameter");
}

// Copies the pointers, not the parameters: afterwards both lists refer to the same objects, and a
// value set through one shows in the other.
void ParameterList::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const ParameterList*>(other);
  if (source && source != this) parameters = source->parameters;
}

XmlObject ParameterList::ToXml() const {
  XmlObject container;
  for (const Parameter* parameter : parameters) {
    if (parameter) container.AddObject(parameter->ToXml());
  }
  return container;
}

// SetValue is called even when the attribute is missing, so each parameter decides what an empty
// value means. Null entries are skipped.
void ParameterList::Parse(XmlObject command) {
  for (Parameter* parameter : parameters) {
    if (parameter) parameter->SetValue(command.GetAttributeValue(parameter->GetName(), ""));
  }
}
