// Fuzzes the state file through Initialize. Decides: any file gives a component (restored or
// fresh); what was restored saves again, and that save restores to a component whose own save is
// the same bytes (nothing restored is lost or changed by a second round trip). A command on the
// restored component must answer in XML.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "boundary/Exports.h"

namespace {

const std::string fuzzed = fuzz::TemporaryPath(".state");
const std::string first = fuzz::TemporaryPath(".first");
const std::string second = fuzz::TemporaryPath(".second");

std::string Settings(const std::string& path) {
  XmlObject settings;
  settings.name = "init";
  settings.SetAttribute("persistentFilename", path);
  return settings.GetXmlString();
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Starts from `from`, sends one harmless command and saves to `to`.
void RoundTrip(const std::string& from, const std::string& to) {
  fuzz::StartComponent(Settings(from));
  fuzz::Send("<getDiagVersion/>");
  Uninitialize(Settings(to).c_str());
  if (IsInitialized()) fuzz::Finding("component left after Uninitialize");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallPlatformFile(QVS_FIXTURES_DIR "/platforms/two-sockets.xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile(fuzzed, data, size);
  RoundTrip(fuzzed, first);
  RoundTrip(first, second);
  if (Contents(first) != Contents(second)) {
    fuzz::Finding("a restored state file saves differently on its second round trip");
  }
  return 0;
}
