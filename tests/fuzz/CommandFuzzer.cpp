// Fuzzes the command text through ExecuteXMLCommand on an initialised component with a callback,
// after an identification of the two-socket fixture, so every command finds devices to act on.
// Decides: every reply and every event must parse as XML, and nothing may crash or leak (the
// sanitizers). A run the command starts is cancelled at its first update, so that a run command
// costs no test time and the fuzzer stays on the dispatcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "boundary/Exports.h"

namespace {

char* CancellingCallback(const char* eventXml) {
  fuzz::CheckingCallback(eventXml);
  XmlObject event(eventXml);
  if (event.name == "diagUpdate" && event.GetAttributeValue("currentState", "") == "running") {
    XmlObject cancel;
    cancel.name = "cancelTest";
    cancel.SetAttribute("device", event.GetAttributeValue("device", ""));
    cancel.SetAttribute("test", event.GetAttributeValue("test", ""));
    fuzz::Send(cancel.GetXmlString());
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallPlatformFile(QVS_FIXTURES_DIR "/platforms/two-sockets.xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::StartComponent();
  SetCallback(&CancellingCallback);
  FreeLastSetCallbackResult();
  fuzz::Send("<id/>");
  const std::string command(reinterpret_cast<const char*>(data), size);
  fuzz::Send(command.c_str());
  Uninitialize(nullptr);
  return 0;
}
