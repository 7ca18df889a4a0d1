// The failure version file: in factory mode from the diagnostics boot medium, a failed run leaves
// the component's version beside the working directory for the factory's tooling.
#include <fstream>

#include "boundary/Exports.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "runtime/FileUtil.h"

namespace {

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

extern "C" void CreateTestComponentFailureLogFile(const std::string& libraryName) {
  const bool isLibrary = libraryName.find(".so") != std::string::npos;
  if (!dvmIsFactory() || !dvmIsDiagsCD() || !isLibrary) return;
  // The name comes from command input: only a plain file name in the working directory.
  if (!IsPlainFileName(libraryName)) {
    dbgprintf("Failure version file not written: \"%s\" is not a plain file name\n",
              libraryName.c_str());
    return;
  }
  const std::string path = "./" + libraryName + ".failure.version";
  if (FileExists(path)) return;
  std::ofstream file(path, std::ios::trunc);
  file << kDiagVersionElement << '\n';
}
