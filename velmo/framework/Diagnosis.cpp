/*
 * Runs a diagnosis and gathers what it finds in one result element. Run labels the element, passes
 * it to the derived class's Diagnose, and turns what Diagnose throws into an error child with the
 * failed state; only thread cancellation passes through. Diagnose reports through the Add methods,
 * which append children to that same result; those that name a device use the owning one unless
 * the caller passes another.
 */
#include "framework/Diagnosis.h"

#include "framework/ComponentContext.h"
#include "framework/Device.h"
#include "framework/ElapsedTime.h"
#include "framework/InternalError.h"
#include "hostapi/ForcedUnwind.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "persistence/Fields.h"

namespace {

// The static empty string outlives the call, so the returned reference stays valid when there is
// no component.
const std::string& ComponentName() {
  static const std::string none;
  ComponentContext* component = GetComponentContext();
  return component ? component->GetComponentName() : none;
}

}  // namespace

Diagnosis::Diagnosis(const std::string& diagnosisName, Device* owner)
    : name(diagnosisName), device(owner) {}

void Diagnosis::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  persist::Text(stream, dir, name);
  persist::Reference(stream, dir, device);
  persist::Text(stream, dir, caption);
  persist::Text(stream, dir, description);
}

LETS_FORCED_UNWIND_PASS XmlObject Diagnosis::Run(XmlObject& command) {
  const std::uint64_t start = TickTimer::GetCurrentTimeInTicks();
  XmlObject result;
  result.name = "diagnosisResult";
  result.SetAttribute(xmldef::component, GetComponentContext()
                                             ? ComponentName()
                                             : command.GetAttributeValue(xmldef::component, ""));
  result.SetAttribute(xmldef::device,
                      device ? device->name : command.GetAttributeValue(xmldef::device, ""));
  result.SetAttribute(xmldef::diagnosis, name);
  // Built before the try so that the handlers can use it: device "sda", diagnosis "surface" and a
  // thrown text "timeout" give the detail "sda, surface, timeout".
  const std::string prefix = device ? device->name + ", " + name : name;
  try {
    // Thrown inside the try, so a missing device ends as a failed result and not as an exception
    // out of Run.
    if (!device) throw QvsError("Device not found", "", "");
    Diagnose(command, result);
  } catch (QvsError& error) {
    if (device) {
      error.CrossReference(device->GetClassName(), name);
    } else {
      error.CrossReference("frontEnd", "frontEnd");
    }
    AddFailure(result, error);
  } catch (const char* text) {
    AddFailure(result, InternalError(prefix + ", " + (text ? text : "")));
  } catch (const std::string& text) {
    AddFailure(result, InternalError(prefix + ", " + text));
  } catch (const std::exception& error) {
    AddFailure(result, InternalError(prefix + ", " + error.what()));
  } catch (abi::__forced_unwind&) {
    // Thread cancellation has to unwind on, because glibc aborts the process when it is swallowed.
    // This handler must stay ahead of the catch-all.
    throw;
  } catch (...) {
    AddFailure(result, InternalError(prefix));
  }
  result.SetAttribute(xmldef::testTime, ElapsedTimeText(start));
  return result;
}

// Findings added before the exception stay in the result; the error joins them and the state
// becomes failed.
void Diagnosis::AddFailure(XmlObject& result, const QvsError& error) {
  result.AddObject(XmlObject(error.GetXml()));
  result.SetAttribute(xmldef::currentState, xmldef::failed);
}

// The explicit device wins over the owner. With neither it throws, which Run turns into a failed
// result when the call came from Diagnose.
Device& Diagnosis::Subject(Device* on) {
  Device* subject = on ? on : device;
  if (!subject) throw QvsError("Device not found", "", "");
  return *subject;
}

void Diagnosis::AddError(XmlObject& result, const std::string& text, const std::string& detail,
                         Device* on) {
  errorAdded = true;
  QvsError error(text, Translate(detail), "");
  error.CrossReference(Subject(on).GetClassName(), name);
  result.AddObject(XmlObject(error.GetXml()));
}

void Diagnosis::AddWarning(XmlObject& result, const std::string& text, const std::string& detail) {
  result.AddObject(XmlObject(QvsWarning(Translate(text), Translate(detail)).GetXml()));
}

void Diagnosis::AddInfo(XmlObject& result, const std::string& infoCaption, Device* on) {
  XmlObject& info = result.AddObject(XmlObject());
  info.name = xmldef::info;
  info.SetAttribute(xmldef::component, ComponentName());
  info.SetAttribute(xmldef::device, Subject(on).name);
  info.SetAttribute(xmldef::caption, infoCaption);
}

// Built apart and added last, so a missing device throws before the result gains a half-filled
// action.
void Diagnosis::AddAction(XmlObject& result, const std::string& action,
                          const std::string& actionCaption, Device* on, Device* subDevice) {
  XmlObject element;
  element.name = xmldef::deviceAction;
  element.SetAttribute(xmldef::caption, actionCaption);
  element.SetAttribute(xmldef::component, ComponentName());
  element.SetAttribute(xmldef::device, Subject(on).name);
  if (subDevice) element.SetAttribute(xmldef::subDevice, subDevice->name);
  element.AddObject(XmlObject()).name = action;
  result.AddObject(element);
}

void Diagnosis::AddFormattedTextFile(XmlObject& result, const std::string& fileName) {
  XmlObject& file = result.AddObject(XmlObject());
  file.name = xmldef::formattedTextFile;
  file.SetAttribute(xmldef::filename, fileName);
}
